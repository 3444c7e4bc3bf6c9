// The 80x25 text screen as a model of cells, with the console operations
// both programs write through. Where the model is shown (a terminal, plain
// lines on a pipe, nowhere in tests) is a ScreenOutput's business.
#ifndef TROVEX_CORE_SCREEN_H_
#define TROVEX_CORE_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

// While the output is held (Screen::HoldOutput), an output sends what it
// has once it has grown to this many bytes.
inline constexpr std::size_t kHeldOutputSendAt = 1 << 14;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 7;
};

class Screen;

// Told of every change to the model; the terminal renderer and the plain
// line writer implement it.
class ScreenOutput {
 public:
  virtual ~ScreenOutput() = default;
  // Cells of one row changed (1-based, inclusive columns).
  virtual void CellsChanged(const Screen& s, int row, int left, int right) = 0;
  // Rows top..bottom of columns left..right moved up one row; the bottom row
  // of that block is blank in the current attribute.
  virtual void Scrolled(const Screen& s, int top, int bottom, int left, int right) = 0;
  // The console window was cleared.
  virtual void Cleared(const Screen&) {}
  // Console text written at the cursor, and a console line end.
  virtual void ConsoleText(const Screen& s, std::string_view cp437) = 0;
  virtual void ConsoleLineEnd(const Screen& s) = 0;
  // A text that a window shows (title or window line), for plain output.
  virtual void WindowLine(const Screen& s, std::string_view cp437) = 0;
  virtual void CursorChanged(const Screen& s) = 0;
  // A step of a growing box has been drawn: show it and pause briefly.
  virtual void AnimationStep(const Screen& s) = 0;
  // Make everything visible now.
  virtual void Flush(const Screen& s) = 0;
  // How far a long run has got, shown apart from the model where the output
  // has room for it; `as_line`: plain output writes it as a line too.
  virtual void Progress(const Screen&, std::string_view /*cp437*/, bool /*as_line*/) {}
  // The console text since the last clear is shown again when the program
  // leaves the terminal, below what the screen holds then.
  virtual void KeepConsoleText(const Screen&) {}
};

// Saved state of one open window of the window kit (see window.h).
struct SavedWindow {
  int row, column, height, width;                    // the frame, 1-based
  int save_top, save_left, save_bottom, save_right;  // cells saved, 1-based
  std::vector<Cell> cells;
  int cursor_row, cursor_col;    // absolute, before the open
  std::uint8_t frame_text_attr;  // this window's text attribute
};

class Screen {
 public:
  explicit Screen(ScreenOutput* out = nullptr);
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Console operations, relative to the current text window.
  void ClrScr();                       // window to spaces in the text attribute, cursor home
  void TextColor(int color);           // foreground 0-15, background kept
  void TextAttr(std::uint8_t attr);    // the whole attribute
  void Write(std::string_view cp437);  // at the cursor, wrapping and scrolling
  void WriteLn(std::string_view cp437 = {});
  // A control byte in the text is shown as its glyph, not obeyed. The
  // cursor wraps at the window's right edge; passing its bottom scrolls the
  // window up a row. WriteLn then goes to the start of the next row.
  void GotoXY(int col, int row);  // window-relative, 1-based; outside it: ignored
  int WhereX() const;             // window-relative column
  int WhereY() const;             // window-relative row
  // Absolute, 1-based; the cursor goes to the window's top-left. A window
  // that does not lie on the screen is ignored.
  void SetWindow(int left, int top, int right, int bottom);

  // Cursor shape, as the BIOS cursor-type lines.
  void SetCursorShape(std::uint8_t start, std::uint8_t end);
  // Start after end, or the BIOS's "no cursor" bit in the start line, hide it.
  bool CursorVisible() const { return cursor_start_ <= cursor_end_ && !(cursor_start_ & 0x20); }
  std::uint8_t cursor_start() const { return cursor_start_; }
  std::uint8_t cursor_end() const { return cursor_end_; }

  // Direct cell access for the window kit and tests (1-based). At needs a
  // cell on the screen; Put and PutAttr leave cells off the screen alone.
  const Cell& At(int row, int col) const { return cells_[row_at_[row - 1] * kCols + (col - 1)]; }
  void Put(int row, int col, Cell c);
  void PutAttr(int row, int col, std::uint8_t attr);
  // The 80 characters of a row; the view lives until the next call.
  std::string_view RowText(int row) const;

  // Absolute cursor position (1-based) and the console window.
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  void SetCursor(int row, int col);  // a cell off the screen is ignored
  int win_top() const { return win_top_; }
  int win_left() const { return win_left_; }
  int win_bottom() const { return win_bottom_; }
  int win_right() const { return win_right_; }
  std::uint8_t text_attr() const { return text_attr_; }

  // BIOS video mode: 7 for monochrome, 3 for colour.
  int video_mode() const { return video_mode_; }
  void set_video_mode(int mode) { video_mode_ = mode; }

  ScreenOutput* output() const { return out_; }
  // The output is told of changes from now on; what it shows already is
  // its own business (the host output draws the whole model when attached).
  void set_output(ScreenOutput* out) { out_ = out; }
  // Makes everything visible now: before a child program runs, before a wait.
  void Flush();
  // See ScreenOutput::Progress and KeepConsoleText.
  void ShowProgress(std::string_view cp437, bool as_line) {
    if (out_) out_->Progress(*this, cp437, as_line);
  }
  void KeepConsoleText() {
    if (out_) out_->KeepConsoleText(*this);
  }
  // While the output is held, a console line end does not make it send
  // what it has (unless that has grown large); the last release flushes.
  // For a burst of lines written at once, such as a child program's output
  // read a buffer at a time, which then goes out in a few writes instead of
  // one a line. Holds nest.
  void HoldOutput() { ++held_; }
  void ReleaseOutput();
  bool output_held() const { return held_ > 0; }

  // The window kit's stack and memory (see window.h).
  std::vector<SavedWindow> windows;
  std::size_t window_heap_used = 0;

 private:
  void NewLine();
  void ScrollUp();
  void Changed(int row, int left, int right);
  ScreenOutput* out_;
  Cell* RowCells(int row) { return &cells_[row_at_[row - 1] * kCols]; }
  std::vector<Cell> cells_;
  // Where each row's cells are kept: scrolling the whole width moves rows,
  // not their cells.
  int row_at_[kRows];
  mutable std::vector<char> row_text_;
  int cursor_row_ = 1, cursor_col_ = 1;
  int win_top_ = 1, win_left_ = 1, win_bottom_ = kRows, win_right_ = kCols;
  std::uint8_t text_attr_ = 7;
  std::uint8_t cursor_start_ = 6, cursor_end_ = 7;
  int video_mode_ = 3;
  int held_ = 0;
};

// The text video memory's segment as start-up finds it from the video mode:
// B000h for monochrome (mode 7), B800h for every other mode.
std::uint16_t VideoSegment(const Screen& s);

// Cursor shapes.
void SetCursorShape(Screen& s, std::uint8_t start, std::uint8_t end);
void NormalCursor(Screen& s);  // 12-13 when VideoSegment is B000h, else 6-7
void HiddenCursor(Screen& s);  // 14-0: no cursor shows

#endif  // TROVEX_CORE_SCREEN_H_
