#include "core/renderer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/cp437.h"
#include "core/utf8.h"

namespace {

// The PC numbers its colours blue-green-red, ANSI red-green-blue.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
// The console text kept for the end, in pieces (a line is one or two).
constexpr std::size_t kMostConsolePieces = 100000;

// Byte 0 shows as a blank too; 255 is a no-break space, a character of its own.
bool IsBlankGlyph(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// How many digits n (0 or more) has.
int Digits(int n) {
  int d = 1;
  for (; n >= 10; n /= 10) ++d;
  return d;
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  out.append(digits + i, sizeof digits - static_cast<std::size_t>(i));
}

// The length of what AppendCsi appends.
int CsiLength(int n) { return 3 + (n != 1 ? Digits(n) : 0); }

void AppendCsi(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// ---- Choosing the output ---------------------------------------------------

OutputKind ChooseOutput(bool stdout_is_tty, const char* term, const char* colorterm,
                        const char* no_color) {
  if (!stdout_is_tty || term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0)
    return OutputKind::kPlain;
  if (no_color != nullptr && *no_color != '\0') return OutputKind::kMonochrome;
  if (colorterm != nullptr && *colorterm != '\0') return OutputKind::kColour;
  std::string_view t(term);
  if (t.find("color") != std::string_view::npos) return OutputKind::kColour;
  static constexpr std::string_view kColourFamilies[] = {
      "xterm", "screen", "tmux",   "rxvt",   "linux",  "konsole", "gnome",   "alacritty",
      "kitty", "foot",   "putty",  "cygwin", "ansi",   "vte",     "wezterm", "mintty",
      "st",    "eterm",  "mlterm", "iterm",  "iterm2", "contour", "ghostty", "terminology"};
  for (std::string_view family : kColourFamilies) {
    if (t == family) return OutputKind::kColour;
    if (t.size() > family.size() && t.substr(0, family.size()) == family && t[family.size()] == '-')
      return OutputKind::kColour;
  }
  return OutputKind::kMonochrome;
}

// ---- The terminal renderer ---------------------------------------------------

bool TermTakesTitles(const char* term) {
  if (term == nullptr) return false;
  const std::string_view t = term;
  for (std::string_view family : {"xterm", "rxvt", "screen", "tmux", "gnome", "konsole", "vte",
                                  "alacritty", "foot", "kitty", "wezterm"})
    if (t.substr(0, family.size()) == family) return true;
  return false;
}

TerminalView ChooseView(int rows, int cols) {
  if (cols < kCols || rows < kRowsViewMinRows) return TerminalView::kLines;
  return rows < kRows ? TerminalView::kRowsAround : TerminalView::kFull;
}

TerminalRenderer::TerminalRenderer(ByteWriter write, Options options)
    : write_(std::move(write)),
      options_(options),
      term_rows_(std::max(1, options.rows)),
      term_cols_(std::max(1, options.cols)),
      charset_(options.charset != nullptr ? options.charset : &Utf8Charset()) {
  plain_code_ = Code(Look{});
  for (int a = 0; a < 256; ++a) {
    looks_[a] = LookOf(static_cast<std::uint8_t>(a));
    look_code_[a] = Code(looks_[a]);
    Look blank;
    blank.bg = looks_[a].bg;
    blank.reverse = looks_[a].reverse;
    blank_code_[a] = Code(blank);
  }
  std::fill_n(plain_row_, kCols, Shown{' ', plain_code_});
  std::fill_n(unknown_row_, kCols, Shown{' ', kUnknown});
  // Autowrap stays as it is: nothing is written past the last column
  // without a cursor move or a line end first (and some terminals slow down
  // without it).
  out_.reserve(kHeldOutputSendAt + 4096);
  view_ = ChooseView(term_rows_, term_cols_);
  view_rows_ = view_ == TerminalView::kLines ? 0 : std::min(kRows, term_rows_);
  top_ = 1;
  ClearTerminal();
  MarkView();
  MakeSignalRestore();
}

TerminalRenderer::Look TerminalRenderer::LookOf(std::uint8_t attr) const {
  int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  bool blink = (attr & 0x80) != 0;
  Look l;
  l.blink = blink;
  if (options_.monochrome) {
    // As a monochrome adapter shows colour attributes: a dark character on a
    // lit background is reverse video, the bright colours are bold, dark
    // grey is dim.
    l.reverse = bg != 0 && (fg & 7) == 0;
    l.bold = fg >= 9;
    l.dim = fg == 8;
    return l;
  }
  // Light grey on black is the terminal's own colours, so plain console
  // lines look like the terminal's and blank lines match a cleared screen.
  int ansi = kAnsiColour[fg & 7];
  l.fg = static_cast<std::uint8_t>(fg == 7 && bg == 0 ? 39 : fg < 8 ? 30 + ansi : 90 + ansi);
  l.bg = static_cast<std::uint8_t>(bg == 0 ? 49 : 40 + kAnsiColour[bg]);
  return l;
}

TerminalRenderer::LookCode TerminalRenderer::Code(const Look& l) {
  return static_cast<LookCode>(l.fg) | static_cast<LookCode>(l.bg) << 8 |
         static_cast<LookCode>(l.bold) << 16 | static_cast<LookCode>(l.dim) << 17 |
         static_cast<LookCode>(l.blink) << 18 | static_cast<LookCode>(l.reverse) << 19;
}

TerminalRenderer::LookCode TerminalRenderer::CellCode(const Cell& c) const {
  return IsBlankGlyph(c.ch) ? blank_code_[c.attr] : look_code_[c.attr];
}

bool TerminalRenderer::PlainBlank(const Cell& c) const {
  return IsBlankGlyph(c.ch) && blank_code_[c.attr] == plain_code_;
}

int TerminalRenderer::TermRow(int model_row) const {
  int t = model_row - top_ + 1;
  return t >= 1 && t <= view_rows_ ? t : 0;
}

void TerminalRenderer::Mark(int row, int left, int right) {
  int& l = dirty_left_[row - 1];
  int& r = dirty_right_[row - 1];
  if (l == 0) {
    l = left;
    r = right;
  } else {
    l = std::min(l, left);
    r = std::max(r, right);
  }
}

// Every model row the terminal shows is drawn again, as far as it differs.
void TerminalRenderer::MarkView() {
  for (int r = 0; r < kRows; ++r) dirty_left_[r] = dirty_right_[r] = 0;
  for (int t = 1; t <= view_rows_; ++t) Mark(top_ + t - 1, 1, kCols);
}

void TerminalRenderer::SwitchSet(const Glyph& g, std::string& out) {
  if (g.alternate == alternate_) return;
  out += g.alternate ? charset_->enter_alternate : charset_->leave_alternate;
  alternate_ = g.alternate;
}

void TerminalRenderer::ClearTerminal() {
  // Whatever set the terminal was left in (a stop, a resize), it starts in
  // its own.
  out_ += charset_->leave_alternate;
  alternate_ = false;
  out_ += "\x1b[0m";
  if (region_top_ != 0) out_ += "\x1b[r";
  out_ += "\x1b[H\x1b[2J";
  ForgetShown();
  cur_row_ = cur_col_ = 1;
}

void TerminalRenderer::ForgetShown() {
  look_known_ = true;
  look_ = Look{};
  look_now_ = Code(look_);
  region_top_ = region_bottom_ = 0;
  cur_row_ = cur_col_ = 0;
  cursor_visible_ = -1;
  for (auto& row : shown_)
    for (Shown& sh : row) sh = {' ', plain_code_};
  for (int r = 0; r < kRows; ++r) shown_row_[r] = r;
  line_col_ = 0;
  mid_line_ = false;
}

void TerminalRenderer::CellsChanged(const Screen&, int row, int left, int right) {
  if (row < 1 || row > kRows || view_ == TerminalView::kLines) return;
  Mark(row, std::max(1, left), std::min(kCols, right));
}

void TerminalRenderer::Scrolled(const Screen& s, int top, int bottom, int left, int right) {
  if (view_ == TerminalView::kLines) return;
  if (left != 1 || right != kCols) {
    for (int r = top; r <= bottom; ++r) Mark(r, left, right);
    return;
  }
  // The part of the scrolled rows the terminal shows.
  const int vt = std::max(top, top_), vb = std::min(bottom, top_ + view_rows_ - 1);
  if (vt > vb) return;
  // The model has scrolled already; what is still to be drawn belongs to the
  // rows as they were, so row r's pending cells come from the model's row
  // r - 1. Drawing them first lets the terminal scroll what the model did.
  for (int r = vt + 1; r <= vb; ++r) {
    if (dirty_left_[r - 1] == 0) continue;
    DrawRow(s, TermRow(r), r - 1, dirty_left_[r - 1], dirty_right_[r - 1]);
    dirty_left_[r - 1] = dirty_right_[r - 1] = 0;
  }
  dirty_left_[vt - 1] = dirty_right_[vt - 1] = 0;
  const int t_top = TermRow(vt), t_bottom = TermRow(vb);
  if (t_top == t_bottom) {
    // One row shows: it now shows the row below it.
    Mark(vt, 1, kCols);
    return;
  }
  SetRegion(t_top, t_bottom);
  MoveTo(t_bottom, 1);
  // The new line takes the background in effect (or the default, on
  // terminals that do not erase in the current colour): make it the default
  // when the model's blank line has a black background. Below the rows
  // shown, the row that comes up is no blank line.
  const bool new_blank = vb == bottom;
  const bool plain_blank = new_blank && PlainBlank(s.At(bottom, 1));
  if (plain_blank && (!look_known_ || look_.bg != 49 || look_.reverse)) SetLook(Look{});
  out_ += '\n';
  cur_col_ = 1;
  // The terminal's rows move up: so do the rows of what it shows.
  int gone = shown_row_[t_top - 1];
  for (int r = t_top; r < t_bottom; ++r) shown_row_[r - 1] = shown_row_[r];
  shown_row_[t_bottom - 1] = gone;
  std::copy_n(plain_blank ? plain_row_ : unknown_row_, kCols, &ShownAt(t_bottom, 1));
  // The new line shows the model's blank row already, unless it is coloured.
  if (!plain_blank) Mark(vb, 1, kCols);
}

void TerminalRenderer::SetRegion(int top, int bottom) {
  if (region_top_ == top && region_bottom_ == bottom) return;
  out_ += "\x1b[";
  AppendNumber(out_, top);
  out_ += ';';
  AppendNumber(out_, bottom);
  out_ += 'r';
  region_top_ = top;
  region_bottom_ = bottom;
  // Setting the margins homes the cursor.
  cur_row_ = cur_col_ = 1;
}

void TerminalRenderer::MoveTo(int row, int col) {
  if (cur_row_ == row && cur_col_ == col) return;
  // The shortest of the moves that get there; the first of equals wins.
  enum Move { kAbsolute, kReturn, kRight, kLeft, kReturnRight, kVertical };
  Move best = kAbsolute;
  int best_size = 3 + (row != 1 || col != 1 ? Digits(row) + (col != 1 ? 1 + Digits(col) : 0) : 0);
  auto consider = [&](Move m, int size) {
    if (size < best_size) {
      best = m;
      best_size = size;
    }
  };
  if (cur_row_ == row) {
    if (col == 1) consider(kReturn, 1);
    if (cur_col_ != 0 && col > cur_col_) consider(kRight, CsiLength(col - cur_col_));
    if (cur_col_ != 0 && col < cur_col_) consider(kLeft, CsiLength(cur_col_ - col));
    if (col > 1) consider(kReturnRight, 1 + CsiLength(col - 1));
  } else if (cur_row_ != 0 && cur_col_ == col) {
    consider(kVertical, CsiLength(std::abs(row - cur_row_)));
  }
  switch (best) {
    case kAbsolute:
      out_ += "\x1b[";
      if (row != 1 || col != 1) {
        AppendNumber(out_, row);
        if (col != 1) {
          out_ += ';';
          AppendNumber(out_, col);
        }
      }
      out_ += 'H';
      break;
    case kReturn:
      out_ += '\r';
      break;
    case kRight:
      AppendCsi(out_, col - cur_col_, 'C');
      break;
    case kLeft:
      AppendCsi(out_, cur_col_ - col, 'D');
      break;
    case kReturnRight:
      out_ += '\r';
      AppendCsi(out_, col - 1, 'C');
      break;
    case kVertical:
      AppendCsi(out_, std::abs(row - cur_row_), row > cur_row_ ? 'B' : 'A');
      break;
  }
  cur_row_ = row;
  cur_col_ = col;
}

void TerminalRenderer::SetLook(const Look& to) {
  if (look_known_ && look_ == to) return;
  auto codes = [](std::string& s, std::initializer_list<int> list) {
    for (int n : list) {
      if (s.size() > 2) s += ';';
      AppendNumber(s, n);
    }
  };
  // From scratch: reset, then what differs from the defaults.
  std::string reset = "\x1b[0";
  if (to.fg != 39) codes(reset, {to.fg});
  if (to.bg != 49) codes(reset, {to.bg});
  if (to.bold) codes(reset, {1});
  if (to.dim) codes(reset, {2});
  if (to.blink) codes(reset, {5});
  if (to.reverse) codes(reset, {7});
  reset += 'm';
  std::string best = std::move(reset);
  if (look_known_) {
    const Look& from = look_;
    std::string diff = "\x1b[";
    if (from.fg != to.fg) codes(diff, {to.fg});
    if (from.bg != to.bg) codes(diff, {to.bg});
    if ((from.bold && !to.bold) || (from.dim && !to.dim)) {
      codes(diff, {22});
      if (to.bold) codes(diff, {1});
      if (to.dim) codes(diff, {2});
    } else {
      if (to.bold && !from.bold) codes(diff, {1});
      if (to.dim && !from.dim) codes(diff, {2});
    }
    if (from.blink != to.blink) codes(diff, {to.blink ? 5 : 25});
    if (from.reverse != to.reverse) codes(diff, {to.reverse ? 7 : 27});
    diff += 'm';
    if (diff.size() < best.size()) best = std::move(diff);
  }
  out_ += best;
  look_ = to;
  look_now_ = Code(to);
  look_known_ = true;
}

int TerminalRenderer::EmitCells(Shown* shown, const Cell* row, int from, int right) {
  // The glyphs are gathered here and go out between changes of look.
  std::string& glyphs = glyph_run_;
  glyphs.clear();
  int col = from, gap_end = from;
  for (; col <= right; ++col) {
    const Cell& c = row[col - 1];
    const bool blank = IsBlankGlyph(c.ch);
    if (col >= gap_end && shown[col - 1].ch == c.ch &&
        shown[col - 1].code == (blank ? blank_code_[c.attr] : look_code_[c.attr])) {
      // A short gap of cells that already show right costs less to write
      // again than to move over, if it needs no change of colour.
      int e = col;
      while (e <= right && shown[e - 1].ch == row[e - 1].ch &&
             shown[e - 1].code == CellCode(row[e - 1]))
        ++e;
      if (e > right || e - col > 3) break;
      bool cheap = look_known_;
      for (int k = col; k < e && cheap; ++k) {
        const Look& l = looks_[row[k - 1].attr];
        cheap = l == look_ ||
                (IsBlankGlyph(row[k - 1].ch) && l.bg == look_.bg && l.reverse == look_.reverse);
      }
      if (!cheap) break;
      gap_end = e;
    }
    const LookCode code = look_code_[c.attr];
    if (!look_known_ || code != look_now_) {
      // A blank needs only its background; keeping the look in effect saves
      // switching colours back and forth between words.
      const Look& want = looks_[c.attr];
      bool keep = blank && look_known_ && look_.bg == want.bg && look_.reverse == want.reverse;
      if (!keep) {
        out_ += glyphs;
        glyphs.clear();
        SetLook(want);
      }
    }
    const Glyph& g = charset_->glyphs[c.ch];
    SwitchSet(g, glyphs);
    glyphs.append(g.bytes, g.size);
    shown[col - 1] = {c.ch, blank ? blank_code_[c.attr] : code};
  }
  out_ += glyphs;
  // Past the last column the cursor waits to wrap, or goes on on a wider
  // terminal: no longer known, and the next move puts it right.
  cur_col_ = col <= kCols ? col : 0;
  return col;
}

void TerminalRenderer::DrawRow(const Screen& s, int term_row, int model_row, int left, int right) {
  const Cell* row = &s.At(model_row, 1);
  Shown* shown = shown_[shown_row_[term_row - 1]];
  int c = left;
  while (c <= right) {
    const Cell& m = row[c - 1];
    if (shown[c - 1].ch == m.ch && shown[c - 1].code == CellCode(m)) {
      ++c;
      continue;
    }
    // Blanks on black from here to the end of the row: erase to the end of
    // the line instead of writing them.
    if (kCols - c + 1 >= 4 && PlainBlank(m)) {
      int e = c;
      while (e <= kCols && PlainBlank(row[e - 1])) ++e;
      if (e > kCols) {
        MoveTo(term_row, c);
        if (!look_known_ || look_.bg != 49 || look_.reverse) SetLook(Look{});
        out_ += "\x1b[K";
        for (int k = c; k <= kCols; ++k) shown[k - 1] = {' ', plain_code_};
        return;
      }
    }
    MoveTo(term_row, c);
    c = EmitCells(shown, row, c, right);
  }
}

void TerminalRenderer::FollowCursor(const Screen& s) {
  if (view_ != TerminalView::kRowsAround) return;
  const int last_top = kRows - view_rows_ + 1;
  int want = top_;
  if (s.cursor_row() < want) want = s.cursor_row();
  if (s.cursor_row() > want + view_rows_ - 1) want = s.cursor_row() - view_rows_ + 1;
  want = std::clamp(want, 1, last_top);
  if (want == top_) return;
  const int k = want - top_;
  if (k < 0 || k >= view_rows_) {
    // Up, or further than a screen: drawn again where it differs.
    top_ = want;
    MarkView();
    return;
  }
  // Down: the terminal scrolls, so that the rows going off its top go into
  // its history as they were drawn.
  DrawDirty(s);
  SetRegion(1, view_rows_);
  MoveTo(view_rows_, 1);
  if (!look_known_ || look_.bg != 49 || look_.reverse) SetLook(Look{});
  out_.append(static_cast<std::size_t>(k), '\n');
  cur_col_ = 1;
  std::rotate(shown_row_, shown_row_ + k, shown_row_ + view_rows_);
  for (int t = view_rows_ - k + 1; t <= view_rows_; ++t)
    std::copy_n(plain_row_, kCols, &ShownAt(t, 1));
  top_ = want;
  for (int t = view_rows_ - k + 1; t <= view_rows_; ++t) Mark(top_ + t - 1, 1, kCols);
}

void TerminalRenderer::DrawDirty(const Screen& s) {
  for (int t = 1; t <= view_rows_; ++t) {
    const int r = top_ + t - 1;
    if (dirty_left_[r - 1] == 0) continue;
    DrawRow(s, t, r, dirty_left_[r - 1], dirty_right_[r - 1]);
    dirty_left_[r - 1] = dirty_right_[r - 1] = 0;
  }
}

void TerminalRenderer::ShowCursor(const Screen& s) {
  int visible = s.CursorVisible() ? 1 : 0;
  // The lines view has no cursor of the model's: it stands after the text.
  if (visible && view_ != TerminalView::kLines) {
    const int t = TermRow(s.cursor_row());
    if (t == 0)
      visible = 0;
    else
      MoveTo(t, s.cursor_col());
  }
  if (visible != cursor_visible_) {
    out_ += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursor_visible_ = visible;
  }
}

// ---- The lines view ------------------------------------------------------------

void TerminalRenderer::EmitLineText(std::string_view cp437, std::uint8_t attr) {
  const Look& want = looks_[attr];
  for (char ch : cp437) {
    const auto c = static_cast<std::uint8_t>(ch);
    if (line_col_ >= term_cols_) {
      // Folded here, never wrapped by the terminal.
      if (!look_known_ || look_.bg != 49 || look_.reverse) SetLook(Look{});
      out_ += "\r\n";
      line_col_ = 0;
    }
    const bool keep =
        IsBlankGlyph(c) && look_known_ && look_.bg == want.bg && look_.reverse == want.reverse;
    if (!keep) SetLook(want);
    const Glyph& g = charset_->glyphs[c];
    SwitchSet(g, out_);
    out_.append(g.bytes, g.size);
    ++line_col_;
  }
}

void TerminalRenderer::EndLine() {
  // A new line scrolled in takes the background in effect on some terminals.
  if (!look_known_ || look_.bg != 49 || look_.reverse) SetLook(Look{});
  out_ += "\r\n";
  line_col_ = 0;
  mid_line_ = false;
}

// The model's rows, from the first to the last that shows anything, each
// as a line without its trailing blanks. A row wider than the terminal
// loses as many of its leading blanks as it must, so that a window at the
// right keeps its shape.
void TerminalRenderer::WriteModelAsLines(const Screen& s) {
  int last = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (!PlainBlank(s.At(r, c))) last = r;
  for (int r = 1; r <= last; ++r) {
    int end = kCols;
    while (end > 0 && PlainBlank(s.At(r, end))) --end;
    int first = 1;
    while (first < end && end - first + 1 > term_cols_ && PlainBlank(s.At(r, first))) ++first;
    for (int c = first; c <= end; ++c) {
      const Cell& cell = s.At(r, c);
      EmitLineText(std::string_view(reinterpret_cast<const char*>(&cell.ch), 1), cell.attr);
    }
    EndLine();
  }
}

void TerminalRenderer::Cleared(const Screen&) {
  // Text left without a line end does not run on into what follows a clear.
  if (view_ == TerminalView::kLines && mid_line_) EndLine();
  console_.clear();
}

void TerminalRenderer::ConsoleText(const Screen& s, std::string_view cp437) {
  if (cp437.empty()) return;
  if (view_ != TerminalView::kLines) {
    KeepPiece({std::string(cp437), s.text_attr(), false});
    return;
  }
  EmitLineText(cp437, s.text_attr());
  mid_line_ = true;
}

void TerminalRenderer::WindowLine(const Screen& s, std::string_view cp437) {
  if (view_ != TerminalView::kLines) return;
  if (mid_line_) EndLine();
  EmitLineText(cp437, s.text_attr());
  EndLine();
}

// ---- Drawing, the terminal's size and the end -----------------------------------

void TerminalRenderer::Send() {
  if (out_.empty()) return;
  write_(out_);
  out_.clear();
}

void TerminalRenderer::Flush(const Screen& s) {
  if (restored_) return;
  FollowCursor(s);
  DrawDirty(s);
  ShowCursor(s);
  Send();
}

void TerminalRenderer::KeepPiece(Piece piece) {
  // Where the model's rows fill the terminal only the rows shown at the end
  // are wanted; else a very long run keeps its later half.
  const std::size_t most = term_rows_ <= kRows ? 200 * kRows : kMostConsolePieces;
  if (console_.size() >= most)
    console_.erase(console_.begin(), console_.begin() + static_cast<std::ptrdiff_t>(most / 2));
  Piece* last = console_.empty() ? nullptr : &console_.back();
  if (!piece.line_end && last && !last->line_end && last->attr == piece.attr)
    last->text += piece.text;
  else
    console_.push_back(std::move(piece));
}

void TerminalRenderer::ConsoleLineEnd(const Screen& s) {
  if (view_ == TerminalView::kLines)
    EndLine();
  else
    KeepPiece({{}, 7, true});
  if (!s.output_held() || out_.size() >= kHeldOutputSendAt) Flush(s);
}

void TerminalRenderer::AnimationStep(const Screen& s) {
  Flush(s);
  // In the lines view the box is not drawn: nothing to wait for.
  if (view_ != TerminalView::kLines) SleepMs(options_.step_delay_ms);
}

void TerminalRenderer::Redraw(const Screen& s) {
  if (restored_) return;
  region_top_ = -1;  // whatever the terminal has: set back
  ClearTerminal();
  if (view_ == TerminalView::kLines) {
    WriteModelAsLines(s);
  } else if (view_ == TerminalView::kRowsAround) {
    // As low as the cursor needs, and no lower.
    top_ = std::clamp(s.cursor_row() - view_rows_ + 1, 1, kRows - view_rows_ + 1);
  }
  MarkView();
  if (progress_row_ && (view_ != TerminalView::kFull || term_rows_ <= kRows))
    progress_row_ = false;
  else if (progress_row_)
    DrawProgressRow();
  Flush(s);
}

void TerminalRenderer::Resize(const Screen& s, int rows, int cols) {
  term_rows_ = std::max(1, rows);
  term_cols_ = std::max(1, cols);
  view_ = ChooseView(term_rows_, term_cols_);
  view_rows_ = view_ == TerminalView::kLines ? 0 : std::min(kRows, term_rows_);
  top_ = 1;
  MakeSignalRestore();
  Redraw(s);
}

void TerminalRenderer::MakeSignalRestore() {
  // Attributes off, whole-screen scrolling (which homes the cursor), the
  // cursor back on, then the start of the line below the model's rows. The
  // lines view sets no scrolling region and ends below its last line.
  std::string seq = charset_->leave_alternate + "\x1b[0m\x1b[?25h";
  // The title the terminal had comes back; the progress row goes.
  if (title_pushed_) seq += "\x1b[23;2t";
  if (view_ != TerminalView::kLines) {
    seq += "\x1b[r\x1b[";
    AppendNumber(seq, view_rows_);
    seq += 'H';
  }
  seq += "\r\n";
  if (progress_row_) seq += "\x1b[K";
  signal_restore_size_ = std::min(seq.size(), sizeof signal_restore_);
  std::memcpy(signal_restore_, seq.data(), signal_restore_size_);
}

void TerminalRenderer::Restore(const Screen& s) {
  if (restored_) return;
  const Glyph plain;
  if (title_pushed_) out_ += "\x1b[23;2t";
  if (view_ == TerminalView::kLines) {
    if (mid_line_) EndLine();
    SwitchSet(plain, out_);
    out_ += "\x1b[0m\x1b[?25h";
  } else {
    FollowCursor(s);
    DrawDirty(s);
    if (progress_row_) {
      progress_.clear();
      DrawProgressRow();
    }
    // The last row that shows anything; the prompt goes below it.
    int last = 0;
    for (int t = 1; t <= view_rows_; ++t)
      for (int c = 1; c <= kCols; ++c) {
        const Shown& sh = ShownAt(t, c);
        if (sh.ch != ' ' || sh.code != plain_code_) last = t;
      }
    SwitchSet(plain, out_);
    out_ += "\x1b[0m";
    if (region_top_ != 0) out_ += "\x1b[r";
    out_ += "\x1b[?25h";
    if (last < term_rows_) {
      out_ += "\x1b[";
      AppendNumber(out_, last + 1);
      out_ += 'H';
    } else {
      out_ += "\x1b[";
      AppendNumber(out_, last);
      out_ += "H\r\n";
    }
  }
  Send();
  restored_ = true;
}

void TerminalRenderer::KeepConsoleText(const Screen&) {
  if (view_ == TerminalView::kLines || restored_) return;
  std::size_t from = 0;
  if (term_rows_ <= kRows) {
    // The model's rows fill the terminal, so what scrolled off its top went
    // into the terminal's history: only the rows shown now go after it.
    int lines = 1;  // the cursor's row, empty or not
    for (std::size_t i = console_.size(); i-- > 0;) {
      if (console_[i].line_end && ++lines > view_rows_) {
        from = i + 1;
        break;
      }
    }
  }
  // The text written over the screen from its top as lines, the rows below
  // it blanked, then scrolled up off the terminal's bottom into its history.
  SwitchSet(Glyph{}, out_);
  out_ += "\x1b[0m";
  if (region_top_ != 0) out_ += "\x1b[r";
  out_ += "\x1b[H";
  look_known_ = true;
  look_ = Look{};
  const std::size_t start = out_.size();
  line_col_ = 0;
  for (std::size_t i = from; i < console_.size(); ++i) {
    if (!console_[i].line_end) {
      EmitLineText(console_[i].text, console_[i].attr);
      continue;
    }
    out_ += "\x1b[K";
    EndLine();
  }
  if (line_col_ > 0) {
    out_ += "\x1b[K";
    EndLine();
  }
  const int rows = static_cast<int>(
      std::count(out_.begin() + static_cast<std::ptrdiff_t>(start), out_.end(), '\n'));
  SetLook(Look{});
  for (int r = rows + 1; r <= term_rows_; ++r) {
    out_ += "\x1b[";
    AppendNumber(out_, r);
    out_ += "H\x1b[K";
  }
  out_ += "\x1b[";
  AppendNumber(out_, term_rows_);
  out_ += 'H';
  out_.append(static_cast<std::size_t>(std::min(rows, term_rows_)), '\n');
  // The screen is blank now: all of the model is drawn afresh.
  ForgetShown();
  MarkView();
  if (progress_row_) DrawProgressRow();
  Send();
}

void TerminalRenderer::Progress(const Screen& s, std::string_view cp437, bool) {
  if (restored_) return;
  if (view_ == TerminalView::kFull && term_rows_ > kRows) {
    progress_.assign(cp437.substr(0, static_cast<std::size_t>(term_cols_ - 1)));
    if (!progress_row_) {
      progress_row_ = true;
      MakeSignalRestore();
    }
    DrawProgressRow();
    Flush(s);
    return;
  }
  if (!options_.titles) return;
  // The title the terminal had is kept, for Restore to put back.
  if (!title_pushed_) {
    out_ += "\x1b[22;2t";
    title_pushed_ = true;
    MakeSignalRestore();
  }
  out_ += "\x1b]2;";
  for (char ch : cp437.substr(0, 200)) {
    const auto c = static_cast<unsigned char>(ch);
    out_ += c >= 32 && c < 127 ? ch : '?';
  }
  out_ += '\a';
  Send();
}

void TerminalRenderer::DrawProgressRow() {
  MoveTo(kRows + 1, 1);
  SetLook(Look{});
  for (char ch : progress_) {
    const Glyph& g = charset_->glyphs[static_cast<std::uint8_t>(ch)];
    SwitchSet(g, out_);
    out_.append(g.bytes, g.size);
  }
  SwitchSet(Glyph{}, out_);
  out_ += "\x1b[K";
  cur_col_ = 1 + static_cast<int>(progress_.size());
}
