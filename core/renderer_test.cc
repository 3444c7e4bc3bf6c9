#include "core/renderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/cp437.h"
#include "core/window.h"
#include "host/textfile.h"

namespace {

// A small VT terminal with a dark palette (default colours light grey on
// black), enough to replay what the renderer sends and read the result.
class Vt {
 public:
  struct Cell {
    std::uint8_t ch = ' ';
    int fg = 7, bg = 0;
    bool bold = false, dim = false, blink = false, reverse = false;
  };
  static constexpr int kVtRows = 30;

  Vt() {
    for (int b = 0; b < 256; ++b) glyph_byte_[cp437::kGlyph[b]] = static_cast<std::uint8_t>(b);
  }

  void Feed(std::string_view bytes) {
    for (char ch : bytes) Byte(static_cast<unsigned char>(ch));
  }

  const Cell& At(int r, int c) const { return grid_[r - 1][c - 1]; }
  int row = 1, col = 1;
  bool cursor_visible = true, autowrap = true;
  int top = 1, bottom = kVtRows;
  Cell pen;
  std::vector<std::string> oddities;  // what a well-behaved renderer never sends
  std::vector<int> sgr_codes;         // every SGR parameter seen

 private:
  void Byte(unsigned char b) {
    if (state_ == kEsc) {
      if (b == '[') {
        state_ = kCsi;
        params_.clear();
      } else {
        oddities.push_back("ESC " + std::string(1, static_cast<char>(b)));
        state_ = kGround;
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
    if (utf8_left_ > 0) {
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--utf8_left_ == 0) Print(cp_);
      return;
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
    } else if ((b & 0xE0) == 0xC0) {
      cp_ = b & 0x1F;
      utf8_left_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp_ = b & 0x0F;
      utf8_left_ = 2;
    } else {
      oddities.push_back("utf-8 " + std::to_string(b));
    }
  }

  void Print(char32_t cp) {
    auto it = glyph_byte_.find(cp);
    if (it == glyph_byte_.end()) oddities.push_back("unmapped " + std::to_string(cp));
    if (wrap_pending_) {
      col = 1;
      LineFeed();
      wrap_pending_ = false;
    }
    Cell c = pen;
    c.ch = it == glyph_byte_.end() ? '?' : it->second;
    grid_[row - 1][col - 1] = c;
    if (col < kCols)
      ++col;
    else if (autowrap)
      wrap_pending_ = true;
  }

  void LineFeed() {
    if (row == bottom) {
      for (int r = top; r < bottom; ++r) grid_[r - 1] = grid_[r];
      for (Cell& c : grid_[bottom - 1]) c = Blank();
    } else if (row < kVtRows) {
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
        row = std::clamp(p0, 1, kVtRows);
        col = std::clamp(n.size() > 1 && n[1] ? n[1] : 1, 1, kCols);
        break;
      case 'A':
        row = std::max(1, row - p0);
        break;
      case 'B':
        row = std::min(kVtRows, row + p0);
        break;
      case 'C':
        col = std::min(kCols, col + p0);
        break;
      case 'D':
        col = std::max(1, col - p0);
        break;
      case 'K':
        if (n[0] != 0) oddities.push_back("EL " + params_);
        for (int c = col; c <= kCols; ++c) grid_[row - 1][c - 1] = Blank();
        break;
      case 'J':
        if (n[0] != 2) oddities.push_back("ED " + params_);
        for (auto& r : grid_)
          for (Cell& c : r) c = Blank();
        break;
      case 'r':
        top = p0;
        bottom = n.size() > 1 && n[1] ? n[1] : kVtRows;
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
  enum { kGround, kEsc, kCsi } state_ = kGround;
  std::string params_;
  int utf8_left_ = 0;
  char32_t cp_ = 0;
  bool wrap_pending_ = false;
  std::map<char32_t, std::uint8_t> glyph_byte_;
  std::array<std::array<Cell, kCols>, kVtRows> grid_{};
};

bool Blank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// The terminal shows the model: every character, and for colour every
// attribute (a blank only by its background).
::testing::AssertionResult ShowsModel(const Vt& vt, const Screen& s) {
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const Cell& m = s.At(r, c);
      const Vt::Cell& v = vt.At(r, c);
      std::uint8_t want_ch = m.ch == 0 ? ' ' : m.ch;
      int fg = m.attr & 15, bg = (m.attr >> 4) & 7;
      bool blink = (m.attr & 128) != 0;
      bool ok = v.ch == want_ch && v.bg == bg && !v.bold && !v.dim && !v.reverse;
      if (!Blank(m.ch)) ok = ok && v.fg == fg && v.blink == blink;
      if (!ok)
        return ::testing::AssertionFailure()
               << "cell " << r << "," << c << ": model " << int(m.ch) << "/" << int(m.attr)
               << ", terminal " << int(v.ch) << " fg " << v.fg << " bg " << v.bg << " blink "
               << v.blink;
    }
  }
  if (s.CursorVisible() != vt.cursor_visible)
    return ::testing::AssertionFailure() << "cursor visibility";
  if (s.CursorVisible() && (vt.row != s.cursor_row() || vt.col != s.cursor_col()))
    return ::testing::AssertionFailure() << "cursor at " << vt.row << "," << vt.col << ", model "
                                         << s.cursor_row() << "," << s.cursor_col();
  if (!vt.oddities.empty()) return ::testing::AssertionFailure() << "sent " << vt.oddities[0];
  return ::testing::AssertionSuccess();
}

// A screen drawn by a renderer into a string and a Vt.
struct Rig {
  explicit Rig(bool mono = false)
      : renderer([this](std::string_view b) { bytes.append(b); }, {mono, 0}) {
    s.set_output(&renderer);
    if (mono) s.set_video_mode(7);
    KitStartup(s);
    Sync();
  }
  // Replays what was sent and starts a new capture.
  std::string Sync() {
    s.Flush();
    vt.Feed(bytes);
    std::string b = std::move(bytes);
    bytes.clear();
    return b;
  }
  Screen s;
  TerminalRenderer renderer;
  std::string bytes;
  Vt vt;
};

TEST(TerminalRenderer, StartsByClearingTheTerminal) {
  Screen s;
  std::string bytes;
  TerminalRenderer r([&](std::string_view b) { bytes.append(b); }, {});
  s.set_output(&r);
  s.Flush();
  EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
}

TEST(TerminalRenderer, SendsOnlyTheCellsThatChanged) {
  Rig rig;
  HiddenCursor(rig.s);
  rig.Sync();
  struct {
    const char* name;
    int row, col;
    Cell cell;
    const char* bytes;
  } steps[] = {
      {"one cell: a move and the character", 5, 10, {'A', 7}, "\x1b[5;10HA"},
      {"the next cell needs no move", 5, 11, {'B', 7}, "B"},
      {"the same cell again sends nothing", 5, 11, {'B', 7}, ""},
      {"a new colour, then back", 5, 12, {'C', 0x1E}, "\x1b[93;44mC"},
      {"a cell two columns on in the same colour", 5, 14, {'D', 0x1E}, "\x1b[CD"},
      {"the first column of the row below", 6, 1, {'E', 0x1E}, "\x1b[6HE"},
      {"blinking light red: a reset is shorter", 6, 2, {'F', 0x8C}, "\x1b[0;91;5mF"},
      {"blue on red", 6, 3, {'G', 0x41}, "\x1b[0;34;41mG"},
  };
  for (const auto& st : steps) {
    rig.s.Put(st.row, st.col, st.cell);
    EXPECT_EQ(rig.Sync(), st.bytes) << st.name;
  }
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
}

TEST(TerminalRenderer, ShowsCodePage437AsUnicode) {
  Rig rig;
  const std::uint8_t bytes[] = {0xC9, 0xCD, 0xBB, 0x01, 0x0D, 0xE1, 0x7F, 0xB0, 0xFB};
  const char* utf8 = "╔═╗☺♪ß⌂░√";
  for (int i = 0; i < 9; ++i) rig.s.Put(3, 1 + i, {bytes[i], 7});
  std::string sent = rig.Sync();
  EXPECT_NE(sent.find(utf8), std::string::npos) << sent;
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
}

TEST(TerminalRenderer, ConsoleLinesScrollWithALineFeed) {
  Rig rig;
  for (int i = 1; i <= 25; ++i) rig.s.WriteLn("line " + std::to_string(i));
  rig.Sync();
  rig.s.WriteLn("line 26");
  rig.Sync();
  rig.s.WriteLn("line 27");
  // Like the text itself on a plain terminal: nothing else.
  EXPECT_EQ(rig.Sync(), "line 27\r\n");
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
}

TEST(TerminalRenderer, ClearingAFullScreenErasesLines) {
  Rig rig;
  for (int i = 1; i <= 25; ++i) rig.s.WriteLn(std::string(79, 'x'));
  rig.Sync();
  rig.s.ClrScr();
  std::string sent = rig.Sync();
  EXPECT_LT(sent.size(), 25u * 12) << "a clear costs about a line erase a row";
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
}

// Many random operations: after each flush the terminal shows the model.
TEST(TerminalRenderer, TerminalAlwaysShowsTheModel) {
  Rig rig;
  Screen& s = rig.s;
  std::mt19937 rng(20240607);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto text = [&] {
    std::string t;
    int n = pick(0, 120);
    for (int i = 0; i < n; ++i) {
      int kind = pick(0, 9);
      t += static_cast<char>(kind < 6 ? pick('a', 'z') : kind < 7 ? ' ' : pick(0, 255));
    }
    return t;
  };
  for (int step = 0; step < 3000; ++step) {
    switch (pick(0, 13)) {
      case 0:
      case 1:
        s.Write(text());
        break;
      case 2:
      case 3:
      case 4:
        s.WriteLn(text());
        break;
      case 5:
        s.TextColor(pick(0, 15) + (pick(0, 5) == 0 ? 128 : 0));
        break;
      case 6:
        s.TextAttr(static_cast<std::uint8_t>(pick(0, 255)));
        break;
      case 7: {
        int kind = pick(0, 2);
        int top = pick(1, 25), bottom = pick(top, 25);
        if (kind == 0)
          s.SetWindow(1, 1, kCols, kRows);
        else if (kind == 1)
          s.SetWindow(1, top, kCols, bottom);
        else {
          int left = pick(1, 80);
          s.SetWindow(left, top, pick(left, 80), bottom);
        }
        break;
      }
      case 8:
        s.GotoXY(pick(1, 80), pick(1, 25));
        break;
      case 9:
        s.ClrScr();
        break;
      case 10: {
        int h = pick(3, 12), w = pick(3, 40);
        OpenWindow(s, pick(1, 26 - h), pick(1, 81 - w), h, w, pick(0, 255), pick(0, 255),
                   pick(0, 4), pick(0, 255), pick(0, 2), pick(0, 1));
        break;
      }
      case 11:
        if (!s.windows.empty()) CloseWindow(s);
        break;
      case 12:
        ColorSpan(s, pick(1, 25), pick(1, 80), pick(1, 5), pick(1, 30), pick(0, 255));
        break;
      case 13:
        if (pick(0, 1))
          HiddenCursor(s);
        else
          NormalCursor(s);
        break;
    }
    if (pick(0, 2) == 0 || step == 2999) {
      rig.Sync();
      ASSERT_TRUE(ShowsModel(rig.vt, s)) << "after step " << step;
    }
  }
}

TEST(TerminalRenderer, MonochromeDrawsWithoutColours) {
  Rig rig(true);
  rig.s.TextColor(12);
  rig.s.WriteLn("light red");
  OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(rig.s, 2, 23, "═╗rev a╔═"_cp);
  WindowText(rig.s, 2, "╔══FILOMEND══╗"_cp);
  ColorSpan(rig.s, 12, 60, 1, 9, 14);
  ColorSpan(rig.s, 12, 57, 1, 3, 140);
  rig.s.Put(3, 1, {'r', 0x70});
  rig.s.Put(3, 2, {'g', 8});
  rig.Sync();
  for (int code : rig.vt.sgr_codes)
    EXPECT_TRUE(code < 30 || code == 39 || code == 49) << "colour code " << code;
  struct {
    int row, col;
    bool bold, dim, blink, reverse;
  } cells[] = {
      {12, 60, true, false, false, false},   // yellow: bright
      {12, 57, true, false, true, false},    // blinking light red
      {12, 71, false, false, false, false},  // light grey on blue: plain
      {3, 1, false, false, false, true},     // black on light grey: reverse
      {3, 2, false, true, false, false},     // dark grey: dim
      {1, 1, true, false, false, false},     // the console's light red
  };
  for (const auto& c : cells) {
    const Vt::Cell& v = rig.vt.At(c.row, c.col);
    EXPECT_EQ(v.bold, c.bold) << c.row << "," << c.col;
    EXPECT_EQ(v.dim, c.dim) << c.row << "," << c.col;
    EXPECT_EQ(v.blink, c.blink) << c.row << "," << c.col;
    EXPECT_EQ(v.reverse, c.reverse) << c.row << "," << c.col;
  }
  EXPECT_EQ(rig.vt.At(12, 57).ch, 0xC9);
}

TEST(TerminalRenderer, RestoreLeavesTheCursorBelowTheScreen) {
  Rig rig;
  HiddenCursor(rig.s);
  rig.s.TextColor(14);
  for (int i = 0; i < 30; ++i) rig.s.WriteLn("scrolling");
  OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  rig.Sync();
  rig.renderer.Restore(rig.s);
  rig.vt.Feed(rig.bytes);
  EXPECT_EQ(rig.vt.row, 26);
  EXPECT_EQ(rig.vt.col, 1);
  EXPECT_TRUE(rig.vt.cursor_visible);
  EXPECT_TRUE(rig.vt.autowrap);
  EXPECT_EQ(rig.vt.top, 1);
  EXPECT_EQ(rig.vt.bottom, Vt::kVtRows);
  EXPECT_EQ(rig.vt.pen.fg, 7);
  EXPECT_EQ(rig.vt.pen.bg, 0);
  EXPECT_EQ(rig.vt.At(10, 54).ch, 0xD5);  // the banner stays
  // Nothing is drawn after the restore.
  rig.bytes.clear();
  rig.s.WriteLn("late");
  EXPECT_EQ(rig.bytes, "");
}

TEST(PlainOutput, ConsoleAndWindowTextsAsPlainLines) {
  std::string out;
  PlainOutput plain([&](std::string_view b) { out.append(b); });
  Screen s(&plain);
  KitStartup(s);
  s.TextColor(14);
  s.Write("╔══════════ "_cp);
  s.TextColor(15);
  s.WriteLn(" no file specified on command line. "_cp);
  s.Write("════════════found═════════════"_cp);
  OpenWindow(s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(s, 2, 23, "═╗rev a╔═"_cp);
  WindowText(s, 2, "╔══FILOMEND══╗"_cp);
  ColorSpan(s, 12, 60, 1, 9, 14);
  s.WriteLn("tab\there");
  s.Write("cleared");
  s.ClrScr();  // what was left without a line end ends there
  s.Write("open");
  plain.Finish();
  EXPECT_EQ(out,
            "╔══════════  no file specified on command line. \n"
            "════════════found═════════════\n"
            "═╗rev a╔═\n"
            "╔══FILOMEND══╗\n"
            "tab○here\n"
            "cleared\n"
            "open\n");
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
}

TEST(PlainOutput, EachConsoleLineGoesOutWhenItEnds) {
  std::vector<std::string> writes;
  PlainOutput plain([&](std::string_view b) { writes.emplace_back(b); });
  Screen s(&plain);
  s.Write("a");
  EXPECT_TRUE(writes.empty());
  s.WriteLn("b");
  s.WriteLn("c");
  EXPECT_EQ(writes, (std::vector<std::string>{"ab\n", "c\n"}));
}

// While the output is held, line ends send nothing; the last release does.
TEST(HeldOutput, TerminalSendsAtTheLastRelease) {
  Rig rig;
  rig.s.HoldOutput();
  rig.s.HoldOutput();
  for (int i = 1; i <= 40; ++i) rig.s.WriteLn("held line " + std::to_string(i));
  EXPECT_EQ(rig.bytes, "");
  rig.s.ReleaseOutput();
  EXPECT_EQ(rig.bytes, "") << "an inner release sends nothing";
  rig.s.ReleaseOutput();
  EXPECT_NE(rig.bytes, "");
  rig.Sync();
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
  rig.s.WriteLn("not held");
  EXPECT_NE(rig.bytes, "") << "a line end sends again once the hold is over";
}

TEST(HeldOutput, ALongBurstGoesOutInPieces) {
  std::vector<std::size_t> terminal_writes, plain_writes;
  Screen s;
  TerminalRenderer r([&](std::string_view b) { terminal_writes.push_back(b.size()); }, {});
  s.set_output(&r);
  PlainOutput plain([&](std::string_view b) { plain_writes.push_back(b.size()); });
  Screen p(&plain);
  s.HoldOutput();
  p.HoldOutput();
  const std::string line(70, 'x');
  for (int i = 0; i < 5000; ++i) {
    s.WriteLn(line);
    p.WriteLn(line);
  }
  // What is held does not grow without end: it goes out a piece at a time.
  for (const auto* writes : {&terminal_writes, &plain_writes}) {
    EXPECT_GT(writes->size(), 1u);
    EXPECT_LT(writes->size(), 100u);
    for (std::size_t n : *writes) EXPECT_LT(n, 1u << 17);
  }
  s.ReleaseOutput();
  p.ReleaseOutput();
}

TEST(HeldOutput, PlainLinesGoOutTogether) {
  std::vector<std::string> writes;
  PlainOutput plain([&](std::string_view b) { writes.emplace_back(b); });
  Screen s(&plain);
  s.HoldOutput();
  s.WriteLn("a");
  s.Write("b");
  s.WriteLn("c");
  EXPECT_TRUE(writes.empty());
  s.ReleaseOutput();
  EXPECT_EQ(writes, (std::vector<std::string>{"a\nbc\n"}));
}

TEST(ChooseOutput, FromTerminalAndEnvironment) {
  struct {
    bool tty;
    const char *term, *colorterm, *no_color;
    OutputKind want;
  } cases[] = {
      {false, "xterm-256color", nullptr, nullptr, OutputKind::kPlain},
      {true, "dumb", nullptr, nullptr, OutputKind::kPlain},
      {true, nullptr, nullptr, nullptr, OutputKind::kPlain},
      {true, "", "truecolor", nullptr, OutputKind::kPlain},
      {true, "xterm", nullptr, nullptr, OutputKind::kColour},
      {true, "xterm-256color", nullptr, nullptr, OutputKind::kColour},
      {true, "screen.xterm-256color", nullptr, nullptr, OutputKind::kColour},
      {true, "tmux-256color", nullptr, nullptr, OutputKind::kColour},
      {true, "linux", nullptr, nullptr, OutputKind::kColour},
      {true, "rxvt-unicode", nullptr, nullptr, OutputKind::kColour},
      {true, "vt100", nullptr, nullptr, OutputKind::kMonochrome},
      {true, "vt220", nullptr, nullptr, OutputKind::kMonochrome},
      {true, "stv52", nullptr, nullptr, OutputKind::kMonochrome},
      {true, "vt220", "truecolor", nullptr, OutputKind::kColour},
      {true, "xterm-256color", nullptr, "1", OutputKind::kMonochrome},
      {true, "xterm-256color", "truecolor", "", OutputKind::kColour},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseOutput(c.tty, c.term, c.colorterm, c.no_color), c.want)
        << c.tty << " TERM=" << (c.term ? c.term : "(unset)")
        << " COLORTERM=" << (c.colorterm ? c.colorterm : "(unset)")
        << " NO_COLOR=" << (c.no_color ? c.no_color : "(unset)");
  }
}

// The host output in a child process whose standard output is a
// pseudo-terminal (or a pipe), as a program has it.
struct HostRun {
  int status = 0;
  std::string bytes;
};

template <typename F>
HostRun RunWithOutput(bool on_terminal, const char* term, const char* no_color, F body) {
  int reader = -1, writer = -1;
  if (on_terminal) {
    reader = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(grantpt(reader), 0);
    EXPECT_EQ(unlockpt(reader), 0);
    writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
  } else {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    reader = fds[0];
    writer = fds[1];
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(writer, STDOUT_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (term)
      setenv("TERM", term, 1);
    else
      unsetenv("TERM");
    unsetenv("COLORTERM");
    if (no_color)
      setenv("NO_COLOR", no_color, 1);
    else
      unsetenv("NO_COLOR");
    _exit(body());
  }
  close(writer);
  HostRun run;
  char buf[4096];
  for (;;) {
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    ssize_t n = read(reader, buf, sizeof buf);
    if (n <= 0) break;  // the pipe's end, or EIO once the terminal's last writer is gone
    run.bytes.append(buf, static_cast<std::size_t>(n));
  }
  waitpid(pid, &run.status, 0);
  close(reader);
  return run;
}

// A program's run in short; `then` ends it. Returns the video mode.
int DrawBannerAfterLines(void (*then)(Screen&) = nullptr) {
  Screen s;
  auto out = MakeHostOutput(s);
  KitStartup(s);
  HiddenCursor(s);
  s.TextColor(11);
  for (int i = 0; i < 3; ++i) s.WriteLn("converting");
  OpenWindow(s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(s, 2, 23, "═╗rev g╔═"_cp);
  if (then) then(s);
  return s.video_mode();
}

TEST(HostOutput, TerminalRestoredByTheHaltHooks) {
  HostRun run = RunWithOutput(true, "xterm-256color", nullptr, [] {
    DrawBannerAfterLines([](Screen&) { Halt(0); });
    return 1;
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  Vt vt;
  vt.Feed(run.bytes);
  EXPECT_NE(run.bytes.find("\x1b[?25l"), std::string::npos) << "the cursor was hidden";
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_EQ(vt.row, 26);
  EXPECT_EQ(vt.col, 1);
  EXPECT_EQ(vt.At(10, 60).ch, 0xCD);  // the banner's title stays on the screen
  EXPECT_EQ(vt.At(10, 61).ch, 0xBB);
  EXPECT_EQ(vt.At(1, 1).ch, 'c');
  EXPECT_EQ(vt.At(1, 1).fg, 11);
}

TEST(HostOutput, TerminalRestoredWhenASignalEndsTheRun) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    static int signal_to_send;
    signal_to_send = sig;
    HostRun run = RunWithOutput(true, "xterm", nullptr, [] {
      DrawBannerAfterLines([](Screen&) { kill(getpid(), signal_to_send); });
      return 1;
    });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(run.status), sig);
    Vt vt;
    vt.Feed(run.bytes);
    EXPECT_TRUE(vt.cursor_visible) << "signal " << sig;
    EXPECT_EQ(vt.row, 26) << "signal " << sig;
    EXPECT_EQ(vt.pen.fg, 7) << "signal " << sig;
    EXPECT_EQ(vt.top, 1) << "signal " << sig;
  }
}

TEST(HostOutput, MonochromeWithNoColorOrAColourlessTerminal) {
  struct {
    const char* term;
    const char* no_color;
    int mode;
  } cases[] = {{"xterm", nullptr, 3}, {"xterm", "1", 7}, {"vt100", nullptr, 7}};
  for (const auto& c : cases) {
    HostRun run = RunWithOutput(true, c.term, c.no_color, [] { return DrawBannerAfterLines(); });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), c.mode)
        << c.term << " NO_COLOR=" << (c.no_color ? c.no_color : "");
    Vt vt;
    vt.Feed(run.bytes);
    bool colour = false;
    for (int code : vt.sgr_codes) colour = colour || (code >= 30 && code != 39 && code != 49);
    EXPECT_EQ(colour, c.mode == 3) << c.term;
  }
}

TEST(HostOutput, PlainLinesWithoutATerminal) {
  struct {
    bool tty;
    const char* term;
  } cases[] = {{false, "xterm"}, {true, "dumb"}, {true, nullptr}};
  for (const auto& c : cases) {
    HostRun run = RunWithOutput(c.tty, c.term, nullptr, [] {
      DrawBannerAfterLines([](Screen& s) {
        s.Write("no line end");
        Halt(0);
      });
      return 1;
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    std::string text = run.bytes;
    for (std::size_t p; (p = text.find('\r')) != std::string::npos;) text.erase(p, 1);
    EXPECT_EQ(text, "converting\nconverting\nconverting\n═╗rev g╔═\nno line end\n")
        << (c.tty ? "terminal " : "pipe ") << (c.term ? c.term : "(no TERM)");
  }
}

// Not a test of speed but a way to measure it:
//   trovex_tests --gtest_also_run_disabled_tests --gtest_filter='*Benchmark*'
// 100,000 console lines through the renderer into a pseudo-terminal that is
// read as fast as it fills, against the same text written as cat writes it:
// the program's own cost, a write per console line included. (A terminal
// emulator's own work comes on top of both.)
TEST(TerminalRenderer, DISABLED_Benchmark100000ConsoleLines) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_WRONLY | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::thread drain([master] {
    char buf[65536];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  auto write_all = [slave](std::string_view b) {
    while (!b.empty()) {
      ssize_t n = write(slave, b.data(), b.size());
      if (n <= 0) return;
      b.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 100000; ++i)
    lines.push_back("lower/lower/FILE" + std::to_string(i) + ".ARC  inflating: some/member.txt");

  auto t0 = std::chrono::steady_clock::now();
  std::string all;
  for (const std::string& l : lines) {
    all += l;
    all += '\n';
    if (all.size() >= 131072) {
      write_all(all);
      all.clear();
    }
  }
  write_all(all);
  auto t1 = std::chrono::steady_clock::now();
  {
    Screen s;
    TerminalRenderer r(write_all, {});
    s.set_output(&r);
    KitStartup(s);
    s.TextColor(11);
    for (const std::string& l : lines) s.WriteLn(l);
    s.Flush();
  }
  auto t2 = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  std::printf("cat-like: %lld ms, renderer: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<ms>(t1 - t0).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(t2 - t1).count()));
  close(slave);
  close(master);
  drain.join();
}

}  // namespace
