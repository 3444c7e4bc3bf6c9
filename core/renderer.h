// The screen model drawn on a VT/ANSI terminal, and the choice between a
// terminal and plain lines. The only code that knows escape sequences.
#ifndef TROVEX_CORE_RENDERER_H_
#define TROVEX_CORE_RENDERER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/charset.h"
#include "core/screen.h"

enum class OutputKind { kPlain, kColour, kMonochrome };

// A terminal is a tty standard output with TERM set and not "dumb" (as
// ninja decides). It has colour when COLORTERM is set, TERM holds "color",
// or TERM names a colour terminal family (xterm, screen, tmux, rxvt, linux,
// konsole, ... and their "-variant" forms); vt100-style and unknown
// terminals are monochrome. A non-empty NO_COLOR makes any terminal
// monochrome. Arguments may be null (unset).
OutputKind ChooseOutput(bool stdout_is_tty, const char* term, const char* colorterm,
                        const char* no_color);

// Whether the terminal TERM names takes a window title and keeps a stack
// of them: the xterm family and the terminals that follow it (null: no).
bool TermTakesTitles(const char* term);

// Where the renderers' bytes go.
using ByteWriter = std::function<void(std::string_view)>;

// How the 80x25 model is shown on a terminal of a given size.
enum class TerminalView {
  kFull,        // 80 columns and 25 rows at least: the whole model, top-left
  kRowsAround,  // 80 columns, 18 to 24 rows: the model's rows around the cursor
  kLines,       // narrower, or fewer rows: the screen's text as plain lines
};
// Rows a terminal of 80 columns needs for the rows view: the closing
// banners (rows 10 to 18 with their shadow) then show whole below a
// cleared screen.
inline constexpr int kRowsViewMinRows = 18;
TerminalView ChooseView(int rows, int cols);

// Draws the model on a VT/ANSI terminal: code page 437 as Unicode,
// attributes as the 16 colours and blink (monochrome: bold, dim, blink and
// reverse only). Nothing is ever written where the terminal would wrap it.
//
// On a terminal of 80x25 or more the model is drawn in its top-left 80x25.
// On one of 80 columns and fewer rows it shows the rows around the
// cursor: they follow it down by scrolling the terminal, so that the rows
// going off the top go into the terminal's history (80x24 loses at most
// the top row of a full screen). On a narrower one (or one too short for
// the rows) it writes the screen's text as plain lines, as where output is
// no terminal, but in colour and folded at the terminal's width: console
// text and every text a window shows.
//
// It keeps what the terminal shows and sends only cells that differ, with
// the shortest cursor moves; a full-width window scroll is a scroll region
// and a line feed. Bytes go out at each console line end (while the output
// is held, only once they are many), Flush and growing-box step.
class TerminalRenderer : public ScreenOutput {
 public:
  struct Options {
    bool monochrome = false;
    int step_delay_ms = 0;           // pause after each step of a growing box
    int rows = kRows, cols = kCols;  // the terminal's size
    // How glyphs are sent; null: UTF-8. It must outlive the renderer.
    const TerminalCharset* charset = nullptr;
    // The terminal takes a window title (OSC 2) and keeps a stack of them
    // (xterm's CSI 22 t and 23 t); others would show the sequence.
    bool titles = false;
  };
  // The terminal is cleared (light grey on black is its default colours);
  // the first flush sends that and whatever the model holds.
  TerminalRenderer(ByteWriter write, Options options);

  void CellsChanged(const Screen& s, int row, int left, int right) override;
  void Scrolled(const Screen& s, int top, int bottom, int left, int right) override;
  void Cleared(const Screen& s) override;
  void ConsoleText(const Screen& s, std::string_view cp437) override;
  void ConsoleLineEnd(const Screen& s) override;
  void WindowLine(const Screen& s, std::string_view cp437) override;
  void CursorChanged(const Screen&) override {}
  void AnimationStep(const Screen& s) override;
  void Flush(const Screen& s) override;
  // On the row below the model where the terminal has one and shows the
  // whole model, else in the window title where it takes one; never in
  // the model or among the lines.
  void Progress(const Screen& s, std::string_view cp437, bool as_line) override;
  // The console text since the last clear goes into the terminal's
  // history now, as lines, so that the clear that follows loses none of it:
  // the model is drawn in place, and only where its rows fill the terminal
  // (80x25, the rows view) did the rows that scrolled off go there already,
  // so that then only the rows shown now follow them. The model is drawn
  // afresh on the blank terminal.
  void KeepConsoleText(const Screen& s) override;

  // The terminal now has this size: the view is chosen again and drawn
  // afresh.
  void Resize(const Screen& s, int rows, int cols);
  // What the terminal shows is no longer known (the program was stopped and
  // the shell had the terminal): it is cleared and drawn afresh.
  void Redraw(const Screen& s);
  TerminalView view() const { return view_; }

  // Draws what is pending, then leaves the terminal as a shell expects it:
  // default attributes, cursor shown, whole-screen scrolling, and the
  // cursor at the start of the line below the last one that shows
  // anything, so that the prompt comes right after the program's screen.
  void Restore(const Screen& s);
  // The same without drawing, for a signal handler: the cursor goes to the
  // start of the line below the rows the model uses. The bytes stay valid
  // until the next resize.
  std::string_view SignalRestoreSequence() const {
    return std::string_view(signal_restore_, signal_restore_size_);
  }

  // How a cell looks on the terminal.
  struct Look {
    std::uint8_t fg = 39, bg = 49;  // SGR codes; 39 and 49 are the defaults
    bool bold = false, dim = false, blink = false, reverse = false;
    friend bool operator==(const Look&, const Look&) = default;
  };

 private:
  // A look packed for quick comparison; a blank's look keeps only what a
  // blank shows (its background).
  using LookCode = std::uint32_t;
  static constexpr LookCode kUnknown = 0xFFFFFFFF;
  struct Shown {
    std::uint8_t ch = ' ';
    LookCode code = 0;
  };
  static LookCode Code(const Look& l);
  LookCode CellCode(const Cell& c) const;
  // By terminal row.
  Shown& ShownAt(int row, int col) { return shown_[shown_row_[row - 1]][col - 1]; }
  const Shown& ShownAt(int row, int col) const { return shown_[shown_row_[row - 1]][col - 1]; }
  // A blank on the default background: what erasing leaves.
  bool PlainBlank(const Cell& c) const;
  Look LookOf(std::uint8_t attr) const;
  // The terminal row that shows a model row; 0 when none does.
  int TermRow(int model_row) const;
  void Mark(int row, int left, int right);
  void MarkView();
  void ChooseLayout(const Screen& s);
  void FollowCursor(const Screen& s);
  void ClearTerminal();
  void DrawDirty(const Screen& s);
  void DrawRow(const Screen& s, int term_row, int model_row, int left, int right);
  // Writes the cells of a model row from `from`, where the cursor stands,
  // as far as they differ from `shown` (that row's cells on the terminal,
  // kept up to date) or a short gap makes it worth going on, up to `right`.
  // Returns the column after the last one written.
  int EmitCells(Shown* shown, const Cell* row, int from, int right);
  // Enters or leaves the line-drawing set as glyph `g` needs, appending to
  // `out`.
  void SwitchSet(const Glyph& g, std::string& out);
  // The lines view: text in the look of `attr`, folded at the terminal's
  // width, and the end of a line.
  void EmitLineText(std::string_view cp437, std::uint8_t attr);
  void EndLine();
  void WriteModelAsLines(const Screen& s);
  void MoveTo(int row, int col);
  void SetLook(const Look& look);
  void SetRegion(int top, int bottom);
  void ShowCursor(const Screen& s);
  void MakeSignalRestore();
  void Send();
  // The progress row drawn afresh, or cleared when `progress_` is empty.
  void DrawProgressRow();
  // What the terminal shows is taken to be blank, in its own colours, with
  // the cursor not known.
  void ForgetShown();
  struct Piece;
  // Console text (or a line end) kept for KeepConsoleText.
  void KeepPiece(Piece piece);

  ByteWriter write_;
  Options options_;
  Look looks_[256];
  LookCode look_code_[256], blank_code_[256];
  LookCode plain_code_;
  // The terminal and what part of the model it shows.
  int term_rows_, term_cols_;
  TerminalView view_ = TerminalView::kFull;
  int view_rows_ = kRows;  // terminal rows that show model rows (none in the lines view)
  int top_ = 1;            // the model row shown on the terminal's first row
  // What the terminal shows of the model, by terminal row.
  Shown shown_[kRows][kCols];
  Shown plain_row_[kCols], unknown_row_[kCols];  // a new line's row, blank or not known
  int shown_row_[kRows];                         // where each terminal row's cells are kept
  int dirty_left_[kRows], dirty_right_[kRows];   // by model row; 0: row clean
  // The lines view: glyphs on the terminal's current line, and whether
  // console text left it open.
  int line_col_ = 0;
  bool mid_line_ = false;
  std::string out_;
  int cur_row_ = 0, cur_col_ = 0;  // 0: not known
  bool look_known_ = false;
  Look look_;
  LookCode look_now_ = 0;                   // look_'s code
  int region_top_ = 0, region_bottom_ = 0;  // 0: as the terminal had it
  int cursor_visible_ = -1;                 // -1: not known
  bool restored_ = false;
  // The glyphs as this terminal takes them, and whether it is in its
  // line-drawing set now.
  const TerminalCharset* charset_;
  bool alternate_ = false;
  std::string glyph_run_;  // EmitCells' glyphs between changes of look
  // The progress text, and whether it is on the row below the model or
  // the title (pushed, to be popped by Restore).
  std::string progress_;
  bool progress_row_ = false, title_pushed_ = false;
  // Console text since the last clear, a piece of text with its
  // attribute each, or a line end.
  struct Piece {
    std::string text;
    std::uint8_t attr = 7;
    bool line_end = false;
  };
  std::vector<Piece> console_;
  char signal_restore_[56];
  std::size_t signal_restore_size_ = 0;
};

#endif  // TROVEX_CORE_RENDERER_H_
