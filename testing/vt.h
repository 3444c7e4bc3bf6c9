// A small VT terminal for tests: it replays what a renderer sent and tells
// what the screen then shows, and anything a well-behaved renderer never
// sends.
#ifndef TROVEX_TESTING_VT_H_
#define TROVEX_TESTING_VT_H_

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/cp437.h"
#include "core/screen.h"
#include "core/utf8.h"

// A small VT terminal with a dark palette (default colours light grey on
// black), enough to replay what the renderer sends and read the result. It
// has a size of its own (30x80 unless told), keeps the lines that scroll
// off its top as a terminal's history does, and counts a character that it
// had to wrap onto the next line as an oddity.
class Vt {
 public:
  struct Cell {
    std::uint8_t ch = ' ';
    int fg = 7, bg = 0;
    bool bold = false, dim = false, blink = false, reverse = false;
  };
  static constexpr int kVtRows = 30;

  explicit Vt(int rows = kVtRows, int cols = kCols)
      : rows_(rows), cols_(cols), bottom(rows), grid_(rows, std::vector<Cell>(cols)) {
    for (int b = 0; b < 256; ++b) glyph_byte_[cp437::kGlyph[b]] = static_cast<std::uint8_t>(b);
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

  void Feed(std::string_view bytes) {
    for (char ch : bytes) Byte(static_cast<unsigned char>(ch));
  }

  const Cell& At(int r, int c) const { return grid_[r - 1][c - 1]; }
  // A row's characters (code page 437), without its trailing blanks.
  std::string Text(int r) const {
    std::string t;
    for (const Cell& c : grid_[r - 1]) t += static_cast<char>(c.ch);
    return t.substr(0, t.find_last_not_of(' ') + 1);
  }
  // Every line: the history, then the screen's rows, without trailing
  // blanks and without the blank rows at the end.
  std::vector<std::string> AllText() const {
    std::vector<std::string> out = history;
    for (int r = 1; r <= rows_; ++r) out.push_back(Text(r));
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
  }

 private:
  int rows_, cols_;

 public:
  int row = 1, col = 1;
  bool cursor_visible = true, autowrap = true;
  int top = 1, bottom;
  Cell pen;
  std::vector<std::string> oddities;  // what a well-behaved renderer never sends
  std::vector<int> sgr_codes;         // every SGR parameter seen
  std::vector<std::string> history;   // rows scrolled off the top, as Text gives them
  std::string title;                  // the window title
  std::vector<std::string> titles_kept;

 private:
  void Byte(unsigned char b) {
    if (state_ == kEsc) {
      if (b == '[') {
        state_ = kCsi;
        params_.clear();
      } else if (b == ']') {
        state_ = kOsc;
        params_.clear();
      } else {
        oddities.push_back("ESC " + std::string(1, static_cast<char>(b)));
        state_ = kGround;
      }
      return;
    }
    if (state_ == kOsc) {
      // Only a window title, ended by BEL.
      if (b == 0x07) {
        if (params_.rfind("2;", 0) == 0)
          title = params_.substr(2);
        else
          oddities.push_back("OSC " + params_);
        state_ = kGround;
      } else {
        params_ += static_cast<char>(b);
      }
      return;
    }
    if (state_ == kCsi) {
      if (b == 0x1b) {
        state_ = kEsc;
      } else if (b >= 0x40 && b <= 0x7E) {
        Csi(static_cast<char>(b));
        state_ = kGround;
      } else {
        params_ += static_cast<char>(b);
      }
      return;
    }
    if (utf8_.pending()) {
      utf8::Decoder::Result r = utf8_.Feed(b);
      if (r == utf8::Decoder::kDone) Print(utf8_.code_point());
      if (r != utf8::Decoder::kBroken) return;
      oddities.push_back("utf-8 broken before " + std::to_string(b));
    }
    if (b == 0x1b) {
      state_ = kEsc;
    } else if (b == '\r') {
      col = 1;
      wrap_pending_ = false;
    } else if (b == '\n') {
      LineFeed();
    } else if (b < 0x20 || b == 0x7F) {
      oddities.push_back("control " + std::to_string(b));
    } else if (b < 0x80) {
      Print(b);
    } else if (utf8_.Feed(b) == utf8::Decoder::kBad) {
      oddities.push_back("utf-8 " + std::to_string(b));
    }
  }

  void Print(char32_t cp) {
    auto it = glyph_byte_.find(cp);
    if (it == glyph_byte_.end()) oddities.push_back("unmapped " + std::to_string(cp));
    if (wrap_pending_) {
      oddities.push_back("wrapped at row " + std::to_string(row));
      col = 1;
      LineFeed();
      wrap_pending_ = false;
    }
    Cell c = pen;
    c.ch = it == glyph_byte_.end() ? '?' : it->second;
    grid_[row - 1][col - 1] = c;
    if (col < cols_)
      ++col;
    else if (autowrap)
      wrap_pending_ = true;
  }

  void LineFeed() {
    if (row == bottom) {
      // As xterm and tmux do: a line scrolled off the whole screen's top is
      // kept.
      if (top == 1 && bottom == rows_) history.push_back(Text(1));
      for (int r = top; r < bottom; ++r) grid_[r - 1] = grid_[r];
      for (Cell& c : grid_[bottom - 1]) c = Blank();
    } else if (row < rows_) {
      ++row;
    }
  }

  Cell Blank() const {
    Cell c;
    c.bg = pen.bg;  // erasing takes the background in effect
    return c;
  }

  std::vector<int> Numbers(std::string_view p) const {
    std::vector<int> n{0};
    for (char c : p) {
      if (c == ';')
        n.push_back(0);
      else if (c >= '0' && c <= '9')
        n.back() = n.back() * 10 + (c - '0');
    }
    return n;
  }

  void Csi(char final) {
    bool priv = !params_.empty() && params_[0] == '?';
    std::vector<int> n = Numbers(priv ? std::string_view(params_).substr(1) : params_);
    int p0 = n[0] == 0 ? 1 : n[0];
    wrap_pending_ = false;
    switch (final) {
      case 'H':
        row = std::clamp(p0, 1, rows_);
        col = std::clamp(n.size() > 1 && n[1] ? n[1] : 1, 1, cols_);
        break;
      case 'A':
        row = std::max(1, row - p0);
        break;
      case 'B':
        row = std::min(rows_, row + p0);
        break;
      case 'C':
        col = std::min(cols_, col + p0);
        break;
      case 'D':
        col = std::max(1, col - p0);
        break;
      case 'K':
        if (n[0] != 0) oddities.push_back("EL " + params_);
        for (int c = col; c <= cols_; ++c) grid_[row - 1][c - 1] = Blank();
        break;
      case 'J':
        if (n[0] != 2) oddities.push_back("ED " + params_);
        for (auto& r : grid_)
          for (Cell& c : r) c = Blank();
        break;
      case 'r':
        top = p0;
        bottom = n.size() > 1 && n[1] ? std::min(n[1], rows_) : rows_;
        row = col = 1;
        break;
      case 'h':
      case 'l':
        if (priv && n[0] == 25)
          cursor_visible = final == 'h';
        else if (priv && n[0] == 7)
          autowrap = final == 'h';
        else
          oddities.push_back("mode " + params_ + final);
        break;
      case 'm':
        for (int code : n) Sgr(code);
        break;
      case 't':
        // xterm's title stack: 22;2 keeps the title, 23;2 puts it back.
        if (params_ == "22;2") {
          titles_kept.push_back(title);
        } else if (params_ == "23;2" && !titles_kept.empty()) {
          title = titles_kept.back();
          titles_kept.pop_back();
        } else {
          oddities.push_back("CSI " + params_ + final);
        }
        break;
      default:
        oddities.push_back("CSI " + params_ + final);
    }
  }

  void Sgr(int code) {
    sgr_codes.push_back(code);
    if (code == 0) {
      pen = Cell{};
    } else if (code == 1) {
      pen.bold = true;
    } else if (code == 2) {
      pen.dim = true;
    } else if (code == 22) {
      pen.bold = pen.dim = false;
    } else if (code == 5 || code == 25) {
      pen.blink = code == 5;
    } else if (code == 7 || code == 27) {
      pen.reverse = code == 7;
    } else if (code >= 30 && code <= 37) {
      pen.fg = kPcColour[code - 30];
    } else if (code >= 90 && code <= 97) {
      pen.fg = kPcColour[code - 90] + 8;
    } else if (code == 39) {
      pen.fg = 7;
    } else if (code >= 40 && code <= 47) {
      pen.bg = kPcColour[code - 40];
    } else if (code == 49) {
      pen.bg = 0;
    } else {
      oddities.push_back("SGR " + std::to_string(code));
    }
  }

  // ANSI's colour order (red, green, yellow, blue, ...) as PC colour numbers.
  static constexpr int kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  enum { kGround, kEsc, kCsi, kOsc } state_ = kGround;
  std::string params_;
  utf8::Decoder utf8_;
  bool wrap_pending_ = false;
  std::map<char32_t, std::uint8_t> glyph_byte_;
  std::vector<std::vector<Cell>> grid_;
};

#endif  // TROVEX_TESTING_VT_H_
