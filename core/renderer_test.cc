#include "core/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "core/plain_output.h"
#include "core/window.h"
#include "testing/vt.h"

namespace {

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

}  // namespace
