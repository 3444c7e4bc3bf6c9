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

// Code 0 counts as a blank beside the space, since ShowsModel expects the terminal to show a space
// for it.
bool Blank(std::uint8_t ch) { return ch == ' ' || ch == 0; }

// The terminal shows the model: every character, and for colour every
// attribute (a blank only by its background). With `top`, the terminal's
// rows show the model's from that row on, as many as the terminal has.
::testing::AssertionResult ShowsModel(const Vt& vt, const Screen& s, int top = 1) {
  // Rows beyond either side are not compared: a 43-row terminal with top 1 is checked on its first
  // 25 rows, a 24-row one with top 2 against model rows 2 to 25.
  const int shown = std::min(kRows - top + 1, vt.rows());
  for (int r = top; r < top + shown; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const Cell& m = s.At(r, c);
      const Vt::Cell& v = vt.At(r - top + 1, c);
      std::uint8_t want_ch = m.ch == 0 ? ' ' : m.ch;
      // Bits 0-3 are the foreground, 4-6 the background and 7 blink: 0x8C is foreground 12 on
      // background 0, blinking.
      int fg = m.attr & 15, bg = (m.attr >> 4) & 7;
      bool blink = (m.attr & 128) != 0;
      // Bold, dim and reverse must be off, so this check suits colour output only; the monochrome
      // test looks at its cells itself.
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
  // A hidden cursor may stand anywhere. A visible one is shifted by the view: with top 2, model
  // row 25 must be terminal row 24.
  if (s.CursorVisible() && (vt.row != s.cursor_row() - top + 1 || vt.col != s.cursor_col()))
    return ::testing::AssertionFailure() << "cursor at " << vt.row << "," << vt.col << ", model "
                                         << s.cursor_row() << "," << s.cursor_col();
  if (!vt.oddities.empty()) return ::testing::AssertionFailure() << "sent " << vt.oddities[0];
  return ::testing::AssertionSuccess();
}

// A screen drawn by a renderer into a string and a Vt, of 80x25 unless
// told (the Vt then has the same size).
struct Rig {
  explicit Rig(bool mono = false, int rows = 0, int cols = kCols, bool titles = false)
      : renderer([this](std::string_view b) { bytes.append(b); },
                 {mono, 0, rows ? rows : kRows, cols, nullptr, titles}),
        vt(rows ? rows : Vt::kVtRows, cols) {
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

// Nothing is written to the screen here: attaching the renderer and flushing once must be enough
// to produce the erase.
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
  // With a visible cursor each flush would also have to bring it back to the model's position, and
  // the exact byte strings below would not hold.
  HiddenCursor(rig.s);
  rig.Sync();
  // The steps depend on their order, as each starts from the position and colours the last one
  // left. After C in column 12 the terminal stands in column 13, so D in column 14 needs one step
  // right. Going from 0x1E to 0x8C, a reset with 91 and 5 takes 9 bytes, while 91;49;5 would take
  // 10.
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
  // The cells are neighbours in one attribute, so no escape sequence may come between them and the
  // UTF-8 text can be searched for as one piece. The codes 0x01 and 0x0D must come out as glyphs,
  // not as control bytes.
  for (int i = 0; i < 9; ++i) rig.s.Put(3, 1 + i, {bytes[i], 7});
  std::string sent = rig.Sync();
  EXPECT_NE(sent.find(utf8), std::string::npos) << sent;
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
}

TEST(TerminalRenderer, ConsoleLinesScrollWithALineFeed) {
  Rig rig;
  // Started from the top row, the 25th line end already scrolls and leaves the cursor at the start
  // of row 25. Each later line is then written on the bottom row and scrolls once.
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
  // One character short of the width: 80 would wrap by themselves, and WriteLn would then add an
  // empty row.
  for (int i = 1; i <= 25; ++i) rig.s.WriteLn(std::string(79, 'x'));
  rig.Sync();
  rig.s.ClrScr();
  std::string sent = rig.Sync();
  // The limit is 300 bytes, whereas overwriting the 24 rows of text with spaces would take 24 * 79
  // = 1896.
  EXPECT_LT(sent.size(), 25u * 12) << "a clear costs about a line erase a row";
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
}

// Many random operations: after each flush the terminal shows the model.
// One of the things a program does to its screen, picked at random.
void RandomStep(Screen& s, std::mt19937& rng) {
  // One seed repeats a run within one build only. The distribution's algorithm and the order in
  // which picks inside an argument list are evaluated are left to the library and compiler, so a
  // failing step number may mean another step elsewhere.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto text = [&] {
    std::string t;
    // Up to 120 characters, so a text can run past the 80 columns and wrap at least once; zero
    // gives the empty write.
    int n = pick(0, 120);
    for (int i = 0; i < n; ++i) {
      int kind = pick(0, 9);
      // Of ten kinds, six give a letter, one a space and three any byte at all, including control
      // codes and 0.
      t += static_cast<char>(kind < 6 ? pick('a', 'z') : kind < 7 ? ' ' : pick(0, 255));
    }
    return t;
  };
  // Five of the fourteen cases write text, which keeps the screen filling and scrolling between
  // the other operations.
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
      // One time in six the blink bit, 128, is added.
      s.TextColor(pick(0, 15) + (pick(0, 5) == 0 ? 128 : 0));
      break;
    case 6:
      s.TextAttr(static_cast<std::uint8_t>(pick(0, 255)));
      break;
    case 7: {
      int kind = pick(0, 2);
      // The bottom is picked from the top downwards, and right from left onwards, because
      // SetWindow ignores a window with its edges crossed. A band of full width scrolls by moving
      // rows, a narrower window by copying cells, so both ways get exercised.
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
      // The position is relative to the window, so in a small window many of these moves fall
      // outside and do nothing.
      s.GotoXY(pick(1, 80), pick(1, 25));
      break;
    case 9:
      s.ClrScr();
      break;
    case 10: {
      // The ranges keep the frame on the screen: with h = 12 the top row is at most 14 and the
      // last row 25; with w = 40 the left column is at most 41 and the last 80.
      int h = pick(3, 12), w = pick(3, 40);
      OpenWindow(s, pick(1, 26 - h), pick(1, 81 - w), h, w, pick(0, 255), pick(0, 255), pick(0, 4),
                 pick(0, 255), pick(0, 2), pick(0, 1));
      break;
    }
    case 11:
      if (!s.windows.empty()) CloseWindow(s);
      break;
    case 12:
      // The span may reach past the screen's edges, for instance five rows starting from row 25.
      ColorSpan(s, pick(1, 25), pick(1, 80), pick(1, 5), pick(1, 30), pick(0, 255));
      break;
    case 13:
      if (pick(0, 1))
        HiddenCursor(s);
      else
        NormalCursor(s);
      break;
  }
}

TEST(TerminalRenderer, TerminalAlwaysShowsTheModel) {
  Rig rig;
  std::mt19937 rng(20240607);
  for (int step = 0; step < 3000; ++step) {
    RandomStep(rig.s, rng);
    // Comparing after about one step in three lets several operations pile up before a flush. The
    // last step is compared in any case.
    if (rng() % 3 == 0 || step == 2999) {
      rig.Sync();
      ASSERT_TRUE(ShowsModel(rig.vt, rig.s)) << "after step " << step;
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
  // SGR codes from 30 up set colours, apart from 39 and 49, which go back to the default
  // foreground and background.
  for (int code : rig.vt.sgr_codes)
    EXPECT_TRUE(code < 30 || code == 39 || code == 49) << "colour code " << code;
  // Attribute 140 is 128 + 12, so it must come out as bold and blinking. The window's 23 is light
  // grey on blue, and of that nothing is left without colours.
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
  // The window's left edge is column 54 and the 14 characters of text take columns 57 to 70.
  // Column 57 holds its corner, and column 71, tested above, is the first cell after it.
  EXPECT_EQ(rig.vt.At(12, 57).ch, 0xC9);
}

TEST(TerminalRenderer, RestoreLeavesTheTerminalAsAShellExpectsIt) {
  Rig rig;
  HiddenCursor(rig.s);
  rig.s.TextColor(14);
  for (int i = 0; i < 30; ++i) rig.s.WriteLn("scrolling");
  OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  rig.Sync();
  rig.renderer.Restore(rig.s);
  // Fed by hand rather than with Sync, so the checks below see the result of Restore alone,
  // without another flush.
  rig.vt.Feed(rig.bytes);
  EXPECT_EQ(rig.vt.row, 25);  // below the last line written
  EXPECT_EQ(rig.vt.col, 1);
  EXPECT_TRUE(rig.vt.cursor_visible);
  EXPECT_TRUE(rig.vt.autowrap);
  // The scroll region must span the whole terminal again and the pen be back at light grey on
  // black, or the shell's own output would inherit them.
  EXPECT_EQ(rig.vt.top, 1);
  EXPECT_EQ(rig.vt.bottom, Vt::kVtRows);
  EXPECT_EQ(rig.vt.pen.fg, 7);
  EXPECT_EQ(rig.vt.pen.bg, 0);
  EXPECT_EQ(rig.vt.At(10, 54).ch, 0xD5);  // the banner stays
  // Nothing is drawn after the restore.
  rig.bytes.clear();
  // The renderer is still attached to the Screen, so it is told of this line and has to keep
  // silent by itself.
  rig.s.WriteLn("late");
  EXPECT_EQ(rig.bytes, "");
}

// Where the prompt comes after the run: the start of the line below the
// last that shows anything; at the terminal's bottom, a line end scrolls.
TEST(TerminalRenderer, RestorePutsThePromptBelowWhatIsShown) {
  // Forty line ends on 25 rows leave 24 lines and an empty bottom row, so 40 - 24 = 16 lines are
  // in the history; on 24 rows it is 40 - 23 = 17. With 43 rows the model's 25 rows scroll without
  // adding to the history. The banner covers rows 10 to 17, which puts the prompt on row 18.
  struct Case {
    const char* name;
    int rows, cols;
    int lines;    // console lines written
    bool banner;  // then a cleared screen and a banner
    int row;      // where the cursor ends
    std::size_t history;
  } const cases[] = {
      {"five lines on 80x25", 25, 80, 5, false, 6, 0},
      {"a full screen on 80x25", 25, 80, 40, false, 25, 16},
      {"a banner on 80x25", 25, 80, 3, true, 18, 0},
      {"a banner on 132x43", 43, 132, 3, true, 18, 0},
      {"a full screen on 132x43", 43, 132, 40, false, 25, 0},
      {"a full screen on 80x24", 24, 80, 40, false, 24, 17},
      {"five lines on 60x20", 20, 60, 5, false, 6, 0},
  };
  for (const Case& c : cases) {
    Rig rig(false, c.rows, c.cols);
    HiddenCursor(rig.s);
    for (int i = 1; i <= c.lines; ++i) rig.s.WriteLn("line " + std::to_string(i));
    if (c.banner) {
      rig.s.ClrScr();
      OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
    }
    rig.Sync();
    rig.renderer.Restore(rig.s);
    rig.vt.Feed(rig.bytes);
    EXPECT_EQ(rig.vt.row, c.row) << c.name;
    EXPECT_EQ(rig.vt.col, 1) << c.name;
    EXPECT_TRUE(rig.vt.cursor_visible) << c.name;
    EXPECT_EQ(rig.vt.history.size(), c.history) << c.name;
    // The message is evaluated only when the check fails, so oddities[0] is not read from an empty
    // list.
    EXPECT_TRUE(rig.vt.oddities.empty()) << c.name << ": " << rig.vt.oddities[0];
  }
}

// Progress shows on the row below the model where there is one and the
// whole model is shown, else in the title where the terminal takes one;
// never in the model, and never among the lines of the lines view.
TEST(TerminalRenderer, ProgressBelowTheModelOrInTheTitle) {
  struct Case {
    const char* name;
    int rows, cols;
    bool titles;
    bool on_row;  // row 26 shows it
    bool in_title;
  } const cases[] = {
      {"80x30", 30, 80, true, true, false},
      {"132x43", 43, 132, false, true, false},
      {"80x25 with titles", 25, 80, true, false, true},
      {"80x25 without", 25, 80, false, false, false},
      {"80x24, rows around", 24, 80, true, false, true},
      {"60x20, lines", 20, 60, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(false, c.rows, c.cols, c.titles);
    rig.vt.title = "the shell's";
    HiddenCursor(rig.s);
    for (int i = 1; i <= 3; ++i) rig.s.WriteLn("line " + std::to_string(i));
    rig.Sync();
    const std::vector<std::string> lines = rig.vt.AllText();
    rig.s.ShowProgress("[1/12] files/first.zip", false);
    rig.s.ShowProgress("[2/12] b.zip", false);
    const std::string sent = rig.Sync();
    if (!c.on_row && !c.in_title) {
      EXPECT_EQ(sent, "");
    }
    EXPECT_TRUE(rig.vt.oddities.empty()) << rig.vt.oddities[0];
    if (c.rows >= 25 && c.cols >= 80) {
      EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
    }
    if (c.on_row) {
      EXPECT_EQ(rig.vt.Text(26), "[2/12] b.zip");
    }
    EXPECT_EQ(rig.vt.title, c.in_title ? "[2/12] b.zip" : "the shell's");
    if (!c.on_row) {
      EXPECT_EQ(rig.vt.AllText(), lines);
    }
    // A signal's end puts the title back and clears the row too.
    Vt cut = rig.vt;
    cut.Feed(rig.renderer.SignalRestoreSequence());
    EXPECT_EQ(cut.title, "the shell's");
    if (c.on_row) {
      EXPECT_EQ(cut.Text(26), "");
    }
    rig.renderer.Restore(rig.s);
    rig.vt.Feed(rig.bytes);
    EXPECT_EQ(rig.vt.title, "the shell's");
    if (c.on_row) {
      EXPECT_EQ(rig.vt.Text(26), "");
    }
    EXPECT_TRUE(rig.vt.oddities.empty()) << rig.vt.oddities[0];
  }
}

// The run's text, which the cleared screen of the banner would wipe, goes
// into the terminal's history first: every line once, whether it had gone
// there already as it scrolled or not, and the banner shows as always.
TEST(TerminalRenderer, KeptConsoleTextGoesIntoTheHistory) {
  const struct {
    const char* name;
    int rows;
  } cases[] = {{"80x25", 25}, {"80x43", 43}, {"80x24, rows around", 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(false, c.rows, kCols);
    HiddenCursor(rig.s);
    for (int i = 1; i <= 40; ++i) {
      rig.s.TextColor(i % 2 ? 14 : 11);
      rig.s.WriteLn("line " + std::to_string(i));
    }
    rig.s.Write("summary");
    rig.Sync();
    rig.s.KeepConsoleText();
    rig.s.ClrScr();
    OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
    WindowText(rig.s, 3, "CLEANS UP ZIPS"_cp);
    rig.Sync();
    EXPECT_TRUE(ShowsModel(rig.vt, rig.s));
    std::vector<std::string> history = rig.vt.history;
    while (!history.empty() && history.back().empty()) history.pop_back();
    for (int i = 1; i <= 40; ++i) {
      const std::string line = "line " + std::to_string(i);
      EXPECT_EQ(std::count(history.begin(), history.end(), line), 1) << line;
    }
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back(), "summary");
    EXPECT_EQ(std::count(history.begin(), history.end(), "line 40"), 1);
    rig.renderer.Restore(rig.s);
    rig.vt.Feed(rig.bytes);
    EXPECT_EQ(rig.vt.col, 1);
    EXPECT_TRUE(rig.vt.oddities.empty()) << rig.vt.oddities[0];
  }
}

// The table holds the edges: 80 columns with 25 rows give the full view, 24 down to 18 rows the
// rows around the cursor, and 17 the lines. One column short of 80 gives lines however tall the
// terminal is.
TEST(TerminalView, ChosenByTheTerminalsSize) {
  struct {
    int rows, cols;
    TerminalView view;
  } const cases[] = {
      {25, 80, TerminalView::kFull},       {43, 132, TerminalView::kFull},
      {24, 80, TerminalView::kRowsAround}, {18, 132, TerminalView::kRowsAround},
      {17, 80, TerminalView::kLines},      {25, 79, TerminalView::kLines},
      {20, 60, TerminalView::kLines},      {60, 40, TerminalView::kLines},
      {1, 1, TerminalView::kLines},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseView(c.rows, c.cols), c.view) << c.rows << "x" << c.cols;
}

// 80x24: the rows around the cursor. A full screen loses only its top row,
// which has gone into the terminal's history like every row before it.
TEST(TerminalView, RowsAroundTheCursorScrollIntoTheHistory) {
  Rig rig(false, 24, 80);
  std::vector<std::string> written;
  for (int i = 1; i <= 40; ++i) {
    written.push_back("line " + std::to_string(i));
    rig.s.WriteLn(written.back());
    if (i % 3 == 0) rig.Sync();
  }
  rig.Sync();
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s, 2));
  EXPECT_EQ(rig.vt.AllText(), written);

  // A cleared screen and a banner: the rows from the top again.
  rig.s.ClrScr();
  OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(rig.s, 2, 23, "═╗rev g╔═"_cp);
  WindowText(rig.s, 3, "CLEANS UP ZIPS"_cp);
  rig.Sync();
  EXPECT_TRUE(ShowsModel(rig.vt, rig.s, 1));
  // Window row 3 of a frame at row 10 is screen row 13, and offset 56 is column 57, where the
  // centred text starts.
  EXPECT_EQ(rig.vt.Text(13).substr(56, 14), "CLEANS UP ZIPS");
}

// Whatever the program does, the terminal shows rows of the model that
// hold the cursor, and nothing ever wraps.
TEST(TerminalView, RowsAroundTheCursorAlwaysShowTheModel) {
  // The tallest and the shortest terminal that get this view, each with its own seed.
  for (int rows : {24, 18}) {
    Rig rig(false, rows, 80);
    std::mt19937 rng(static_cast<unsigned>(rows) * 7919u);
    for (int step = 0; step < 3000; ++step) {
      RandomStep(rig.s, rng);
      if (rng() % 3 != 0 && step != 2999) continue;
      rig.Sync();
      bool shown = false;
      // The renderer picks which rows to show, so any top that fits is accepted: 1 or 2 for 24
      // rows, 1 to 8 for 18. Tops that leave out the cursor's row are skipped here, because
      // ShowsModel does not look at the position of a hidden cursor.
      for (int top = 1; top <= kRows - rows + 1 && !shown; ++top) {
        if (rig.s.cursor_row() < top || rig.s.cursor_row() >= top + rows) continue;
        shown = ShowsModel(rig.vt, rig.s, top);
      }
      ASSERT_TRUE(shown) << rows << " rows, after step " << step;
    }
  }
}

// 60x20: the screen's text as lines, in its colours, folded at the width
// and never wrapped by the terminal; the windows' texts too.
TEST(TerminalView, NarrowTerminalsGetTheTextAsLines) {
  Rig rig(false, 20, 60);
  HiddenCursor(rig.s);
  rig.s.TextColor(12);
  rig.s.WriteLn("short");
  // Exactly 60 characters must not leave an empty line behind them; 62 fold into 60 and 2, and 130
  // into 60, 60 and 10. The model itself breaks the last one at column 80, but the fold follows
  // the text as written.
  const std::string sixty(60, 'a'), long_one = std::string(62, 'b'), longer(130, 'c');
  rig.s.WriteLn(sixty);
  rig.s.WriteLn(long_one);
  rig.s.TextColor(14);
  rig.s.Write("════════════found═════════════"_cp);
  // The text before this has no line end, so the clear must end its line; otherwise the next text
  // would run on from it.
  rig.s.ClrScr();
  rig.s.WriteLn(longer);
  OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(rig.s, 2, 23, "═╗rev g╔═"_cp);
  WindowText(rig.s, 2, "╔══CLEANER!══╗"_cp);
  WindowText(rig.s, 3, "CLEANS UP ZIPS"_cp);
  rig.Sync();
  const std::vector<std::string> want = {
      "short",
      sixty,
      std::string(60, 'b'),
      "bb",
      std::string("════════════found═════════════"_cp),
      std::string(60, 'c'),
      std::string(60, 'c'),
      std::string(10, 'c'),
      std::string("═╗rev g╔═"_cp),
      std::string("╔══CLEANER!══╗"_cp),
      "CLEANS UP ZIPS",
  };
  EXPECT_EQ(rig.vt.AllText(), want);
  EXPECT_TRUE(rig.vt.oddities.empty()) << rig.vt.oddities[0];
  EXPECT_FALSE(rig.vt.cursor_visible);
  // The eleven lines fit on 20 rows and nothing has scrolled, so terminal row 5 is the fifth entry
  // of the list above.
  EXPECT_EQ(rig.vt.At(1, 1).fg, 12);  // in its colour, light red
  EXPECT_EQ(rig.vt.At(5, 1).fg, 14);
}

// A resize draws the screen afresh for the new size: as lines when it is
// too narrow, the whole model again when there is room.
TEST(TerminalView, AResizeDrawsAfresh) {
  Rig rig(false, 25, 80);
  rig.s.TextColor(11);
  for (int i = 1; i <= 3; ++i) rig.s.WriteLn("converting " + std::to_string(i));
  OpenWindow(rig.s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowText(rig.s, 3, "CLEANS UP ZIPS"_cp);
  rig.Sync();

  rig.renderer.Resize(rig.s, 20, 60);
  EXPECT_EQ(rig.renderer.view(), TerminalView::kLines);
  // A fresh Vt gets only the bytes sent since the resize, so they must draw the screen without
  // relying on anything shown before.
  Vt narrow(20, 60);
  narrow.Feed(rig.bytes);
  rig.bytes.clear();
  std::vector<std::string> shown = narrow.AllText();
  ASSERT_GE(shown.size(), 13u);
  EXPECT_EQ(shown[0], "converting 1");
  EXPECT_EQ(shown[2], "converting 3");
  std::string all;
  for (const std::string& l : shown) all += l + "|\n";
  // Index 12 is model row 13, window row 3. Its text stands in columns 57 to 70 of the model, past
  // the 60 columns here, and still has to arrive whole.
  EXPECT_NE(shown[12].find("CLEANS UP ZIPS"), std::string::npos) << all;
  EXPECT_TRUE(narrow.oddities.empty()) << narrow.oddities[0];

  rig.renderer.Resize(rig.s, 43, 132);
  EXPECT_EQ(rig.renderer.view(), TerminalView::kFull);
  Vt wide(43, 132);
  wide.Feed(rig.bytes);
  rig.bytes.clear();
  EXPECT_TRUE(ShowsModel(wide, rig.s));
}

// After a stop from the terminal, what it shows is the shell's: a redraw
// clears it and draws the model whole, with the cursor as the model has it.
TEST(TerminalView, ARedrawAfterAStopDrawsEverything) {
  // One size for each of the three views.
  for (auto [rows, cols] : {std::pair{25, 80}, std::pair{24, 80}, std::pair{20, 60}}) {
    Rig rig(false, rows, cols);
    HiddenCursor(rig.s);
    rig.s.TextColor(10);
    for (int i = 1; i <= 30; ++i) rig.s.WriteLn("line " + std::to_string(i));
    rig.Sync();
    // What the signal handler sends, then the shell's own lines.
    rig.vt.Feed(rig.renderer.SignalRestoreSequence());
    // These lines overwrite and scroll what the renderer last drew, so a redraw that sent only
    // differences would leave them standing.
    rig.vt.Feed("[1]+  Stopped   cleaner\r\n$ fg\r\ncleaner\r\n");
    EXPECT_TRUE(rig.vt.cursor_visible);
    rig.renderer.Redraw(rig.s);
    rig.Sync();
    EXPECT_FALSE(rig.vt.cursor_visible) << rows << "x" << cols;
    if (cols >= 80) {
      // After 30 lines the cursor is on model row 25, so 24 rows can hold it only by starting from
      // row 2.
      EXPECT_TRUE(ShowsModel(rig.vt, rig.s, rows >= 25 ? 1 : 2)) << rows << "x" << cols;
    } else {
      // The screen's rows as lines, from its top: line 7 to line 30.
      std::vector<std::string> screen;
      for (int r = 1; r <= rows; ++r) screen.push_back(rig.vt.Text(r));
      EXPECT_EQ(screen.front(), "line 12");
      EXPECT_EQ(screen[rows - 2], "line 30");
    }
  }
}

TEST(TerminalView, TheSignalRestoreGoesBelowTheRowsShown) {
  struct {
    int rows, cols;
    // The move goes to the last row that shows the model, the lower of 25 and the terminal's
    // height, so 43 rows still give 25. The line end then steps below it, or scrolls at the
    // bottom.
    std::string_view ends;
  } const cases[] = {{25, 80, "\x1b[25H\r\n"}, {43, 132, "\x1b[25H\r\n"}, {24, 80, "\x1b[24H\r\n"}};
  for (const auto& c : cases) {
    TerminalRenderer r([](std::string_view) {}, {false, 0, c.rows, c.cols});
    std::string_view seq = r.SignalRestoreSequence();
    EXPECT_EQ(seq.substr(seq.size() - c.ends.size()), c.ends) << c.rows << "x" << c.cols;
    EXPECT_NE(seq.find("\x1b[?25h"), std::string_view::npos);
  }
  TerminalRenderer lines([](std::string_view) {}, {false, 0, 20, 60});
  // No move: the prompt goes on below the last line.
  EXPECT_EQ(lines.SignalRestoreSequence(), "\x1b[0m\x1b[?25h\r\n");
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
  // Left without a line end: the window's title below must start a line of its own instead of
  // joining this one.
  s.Write("════════════found═════════════"_cp);
  OpenWindow(s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(s, 2, 23, "═╗rev a╔═"_cp);
  WindowText(s, 2, "╔══FILOMEND══╗"_cp);
  // Only attributes change here, so the plain text must show no trace of it.
  ColorSpan(s, 12, 60, 1, 9, 14);
  s.WriteLn("tab\there");
  s.Write("cleared");
  s.ClrScr();  // what was left without a line end ends there
  s.Write("open");
  // Sends the last text, which no line end has completed, and ends its line.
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

TEST(PlainOutput, ProgressOnlyWhenAskedFor) {
  std::string out;
  PlainOutput plain([&](std::string_view b) { out.append(b); });
  Screen s(&plain);
  s.Write("open");
  s.ShowProgress("[1/2] a.zip", false);
  s.ShowProgress("[2/2] b.zip", true);
  s.WriteLn("next");
  plain.Finish();
  EXPECT_EQ(out, "open\n[2/2] b.zip\nnext\n");
}

TEST(PlainOutput, EachConsoleLineGoesOutWhenItEnds) {
  std::vector<std::string> writes;
  PlainOutput plain([&](std::string_view b) { writes.emplace_back(b); });
  Screen s(&plain);
  s.Write("a");
  // An unfinished line stays back, so that it goes out in one write with the rest of it.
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
  // The lines come to some 470 characters, far below kHeldOutputSendAt, so size alone must not
  // cause a send here.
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
    // The text alone is 5000 * 70 = 350000 bytes, which at 16384 a piece makes a little over 21
    // writes. Both holds are still open, so the final flush is not among the writes counted.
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
  // One write for both lines, with the separate pieces b and c joined in the second.
  EXPECT_EQ(writes, (std::vector<std::string>{"a\nbc\n"}));
}

TEST(ChooseOutput, FromTerminalAndEnvironment) {
  // Without a terminal, or with TERM unset, empty or dumb, the output is plain, and COLORTERM does
  // not change that for the empty one. COLORTERM lifts vt220 to colour. NO_COLOR takes colour away
  // only when it is not empty.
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
