/*
 * Checks the window kit by drawing on a Screen in memory and reading its cells back. Characters
 * are compared as UTF-8 rows and attributes as rows of letters, so an expected window can be
 * written as a picture. The tests call KitStartup before they open a window, since the kit counts
 * on an empty stack and a cleared screen. StepLog stands in as the screen's output where a test
 * needs to see the steps of a growing box or the lines reported for titles and texts.
 */
#include "core/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "core/utf8.h"

namespace {

// Code page 437 bytes for UTF-8 test text.
std::string Cp(std::string_view text) {
  std::string out;
  for (char32_t cp : utf8::Decode(text)) {
    int b = cp437::FromUnicode(cp);
    // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    // The test goes on after a failure here.
    EXPECT_GE(b, 0) << "not in code page 437: " << text;
    out += static_cast<char>(b);
  }
  return out;
}

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

std::string Utf8Row(const Screen& s, int row, int left, int right) {
  // Rows are cut while a cell is still one byte and converted afterwards. Columns count from 1 and
  // both ends are included: 10 to 69 takes 60 characters from offset 9.
  return cp437::ToUtf8(s.RowText(row).substr(left - 1, right - left + 1));
}

// One letter per attribute in the pictures below.
char AttrLetter(std::uint8_t a) {
  switch (a) {
    case 7:
      return '.';
    case 8:
      return 's';
    case 11:
      return 't';
    case 23:
      return 'F';
    case 14:
      return 'y';
    case 15:
      return 'w';
    case 140:
      return 'R';
    case 143:
      return 'b';
    case 94:
      return 'M';
    // No expected picture contains "?", so an attribute without a letter fails the comparison with
    // it.
    default:
      return '?';
  }
}

std::string AttrRow(const Screen& s, int row, int left, int right) {
  std::string out;
  for (int c = left; c <= right; ++c) out += AttrLetter(s.At(row, c).attr);
  return out;
}

struct Span {
  // In the order ColorSpan takes them.
  int row, column, rows, columns, attr;
};

struct BannerCase {
  const char* name;
  const char* title;
  const char* lines[4];
  // Applied in order, and a later span wins where two overlap. In row 12 the first covers columns
  // 60-68 and the third 68-70, so column 68 ends up as "R", not "y".
  std::vector<Span> spans;
  const char* chars[9];  // rows 10-18, columns 54-76
  // Letters for the attributes: see AttrLetter.
  const char* attrs[9];
};

// The two closing banners, as they stand on the screen when the programs end.
TEST(WindowKit, ClosingBannersCellByCell) {
  const BannerCase cases[] = {
      {"FILOMEND",
       "═╗rev a╔═",
       {"╔══FILOMEND══╗", "arcs sunk boss", "║  quorvin's ║", "╚════════════╝"},
       {{12, 60, 1, 9, 14},
        {12, 57, 1, 3, 140},
        {12, 68, 1, 3, 140},
        {14, 57, 1, 1, 140},
        {15, 57, 1, 14, 140},
        {14, 70, 1, 1, 140},
        {14, 60, 1, 9, 15}},
       {"╒══════╗rev a╔══════╕  ", "│                   │  ", "│  ╔══FILOMEND══╗   │  ",
        "│  arcs sunk boss   │  ", "│  ║  quorvin's ║   │  ", "│  ╚════════════╝   │  ",
        "│                   │  ", "╘═══════════════════╛  ", "                       "},
       {"FFFFFFFFFFFFFFFFFFFFF..", "FtttttttttttttttttttFss", "FttRRRyyyyyyyyRRRtttFss",
        "FtttttttttttttttttttFss", "FttRttwwwwwwwwwtRtttFss", "FttRRRRRRRRRRRRRRtttFss",
        "FtttttttttttttttttttFss", "FFFFFFFFFFFFFFFFFFFFFss", "..sssssssssssssssssssss"}},
      {"cleaner",
       "═╗rev g╔═",
       {"╔══CLEANER!══╗", "CLEANS UP ZIPS", "║  quorvin's ║", "╚════════════╝"},
       {{12, 60, 1, 9, 14},
        {12, 57, 1, 3, 140},
        {12, 68, 1, 3, 140},
        {14, 57, 1, 1, 140},
        {15, 57, 1, 14, 140},
        {14, 70, 1, 1, 140},
        {14, 60, 1, 9, 15},
        {13, 67, 1, 4, 15}},
       {"╒══════╗rev g╔══════╕  ", "│                   │  ", "│  ╔══CLEANER!══╗   │  ",
        "│  CLEANS UP ZIPS   │  ", "│  ║  quorvin's ║   │  ", "│  ╚════════════╝   │  ",
        "│                   │  ", "╘═══════════════════╛  ", "                       "},
       {"FFFFFFFFFFFFFFFFFFFFF..", "FtttttttttttttttttttFss", "FttRRRyyyyyyyyRRRtttFss",
        "FttttttttttttwwwwtttFss", "FttRttwwwwwwwwwtRtttFss", "FttRRRRRRRRRRRRRRtttFss",
        "FtttttttttttttttttttFss", "FFFFFFFFFFFFFFFFFFFFFss", "..sssssssssssssssssssss"}},
  };
  for (const BannerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    KitStartup(s);
    // The frame covers rows 10-17 and columns 54-74. The shadow adds row 18 and columns 75-76,
    // which is why the pictures are 9 rows of 23 characters.
    OpenWindow(s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
    // Centred: 54 + 21 / 2 - 9 / 2 = 60, so the 9 characters of the title take columns 60-68 of
    // the top line.
    WindowTitle(s, 2, 23, Cp(c.title));
    for (int i = 0; i < 4; ++i) WindowText(s, i + 2, Cp(c.lines[i]));
    for (const Span& sp : c.spans) ColorSpan(s, sp.row, sp.column, sp.rows, sp.columns, sp.attr);
    for (int r = 10; r <= 18; ++r) {
      EXPECT_EQ(Utf8Row(s, r, 54, 76), c.chars[r - 10]) << "row " << r;
      EXPECT_EQ(AttrRow(s, r, 54, 76), c.attrs[r - 10]) << "row " << r;
    }
    // Nothing else on the screen changed.
    for (int r = 1; r <= kRows; ++r) {
      // In the window's rows the check stops at column 53, left of the frame; other rows are
      // checked across all 80 columns.
      int left = r >= 10 && r <= 18 ? 54 : 81;
      EXPECT_EQ(AttrRow(s, r, 1, left - 1), std::string(left - 1, '.')) << "row " << r;
    }
    // The interior is the console window now, in the text attribute.
    EXPECT_EQ(s.win_top(), 11);
    EXPECT_EQ(s.win_left(), 55);
    EXPECT_EQ(s.win_bottom(), 16);
    EXPECT_EQ(s.win_right(), 73);
    EXPECT_EQ(s.text_attr(), 11);
    EXPECT_EQ(s.cursor_row(), 11);
    EXPECT_EQ(s.cursor_col(), 55);
  }
}

// The cleaner's missing-directory message over a screen of earlier lines;
// closing it brings back every cell, the cursor, and the whole screen as
// console window in colour 7.
TEST(WindowKit, MissingDirectoryWindowOpensAndClosesCleanly) {
  Screen s;
  KitStartup(s);
  s.TextColor(11);
  // More lines than the screen has rows, so the window opens over text that fills it. Attribute 11
  // also tells these cells from the base colour 7.
  for (int i = 0; i < 30; ++i) s.WriteLn("lower/lower/some file name " + std::to_string(i));
  s.Write("partial");
  // Row by row from the top left, so the cell at (r, c) is at index (r - 1) * kCols + c - 1.
  std::vector<Cell> before;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) before.push_back(s.At(r, c));
  int row = s.cursor_row(), col = s.cursor_col();

  OpenWindow(s, 9, 10, 3, 60, 143, 94, 3, 8, 2, 1);
  // The text has 40 characters and starts at (2 * 10 + 60) / 2 - 20 = column 20, which leaves 9
  // blanks on each side within the frame.
  WindowText(s, 1, "the sons of bits don't exist gizmonut..!"_cp);
  EXPECT_EQ(Utf8Row(s, 9, 10, 69), "╒" + Repeat("═", 58) + "╕");
  EXPECT_EQ(Utf8Row(s, 10, 10, 69), "│         the sons of bits don't exist gizmonut..!         │");
  EXPECT_EQ(AttrRow(s, 10, 10, 71), "M" + std::string(58, 'b') + "Mss");
  // The shadow starts a row down.
  EXPECT_EQ(s.At(9, 70).attr, before[8 * kCols + 69].attr);
  EXPECT_EQ(s.At(9, 71).attr, before[8 * kCols + 70].attr);
  // The shadow row starts two columns in from the frame's left edge, at column 12. Column 11
  // therefore keeps the attribute of the old text.
  EXPECT_EQ(AttrRow(s, 12, 11, 71), "t" + std::string(60, 's'));
  EXPECT_EQ(s.At(12, 40).ch, before[11 * kCols + 39].ch);  // shadow keeps characters
  // 3 rows and 60 columns, plus one row and two columns of shadow, at 2 bytes a cell: 496.
  EXPECT_EQ(s.window_heap_used, 2u * 4 * 62);

  CloseWindow(s);
  std::size_t i = 0;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c, ++i) {
      // ASSERT stops at the first wrong cell instead of reporting up to 2000 of them.
      ASSERT_EQ(s.At(r, c).ch, before[i].ch) << r << "," << c;
      ASSERT_EQ(s.At(r, c).attr, before[i].attr) << r << "," << c;
    }
  EXPECT_EQ(s.cursor_row(), row);
  EXPECT_EQ(s.cursor_col(), col);
  EXPECT_EQ(s.win_top(), 1);
  EXPECT_EQ(s.win_left(), 1);
  EXPECT_EQ(s.win_bottom(), kRows);
  EXPECT_EQ(s.win_right(), kCols);
  EXPECT_EQ(s.text_attr(), 7);
  EXPECT_EQ(s.window_heap_used, 0u);
}

TEST(WindowKit, ClosingGivesBackTheWindowBelow) {
  Screen s;
  KitStartup(s);
  OpenWindow(s, 2, 2, 10, 40, 0x1F, 0x1E, 3, 8, 2, 0);
  // Moves the cursor off the first cell of A, so that the checks at the end can tell a restored
  // cursor from one that SetWindow placed.
  s.Write("in A");
  int row = s.cursor_row(), col = s.cursor_col();
  OpenWindow(s, 5, 20, 5, 30, 0x4F, 0x4E, 3, 8, 2, 0);
  EXPECT_EQ(s.text_attr(), 0x4F);
  CloseWindow(s);
  // A has its frame on rows 2-11 and columns 2-41, so its interior is rows 3-10 and columns 3-40.
  EXPECT_EQ(s.win_top(), 3);
  EXPECT_EQ(s.win_left(), 3);
  EXPECT_EQ(s.win_bottom(), 10);
  EXPECT_EQ(s.win_right(), 40);
  EXPECT_EQ(s.text_attr(), 0x1F);
  EXPECT_EQ(s.cursor_row(), row);
  EXPECT_EQ(s.cursor_col(), col);
}

TEST(WindowKit, StartupClearsTheScreenAndLeavesTheCursor) {
  Screen s;
  s.TextAttr(0x1E);
  s.WriteLn("old");
  // A small window and a cursor inside it, so that clearing only the current window, or moving the
  // cursor, would show.
  s.SetWindow(5, 5, 10, 10);
  s.SetCursor(7, 8);
  KitStartup(s);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      ASSERT_EQ(s.At(r, c).ch, ' ');
      ASSERT_EQ(s.At(r, c).attr, 7);
    }
  EXPECT_EQ(s.cursor_row(), 7);
  EXPECT_EQ(s.cursor_col(), 8);
  EXPECT_EQ(s.win_top(), 1);
  EXPECT_EQ(s.win_right(), kCols);
}

// Records the frame's extent at each step of a growing box.
class StepLog : public ScreenOutput {
 public:
  explicit StepLog(std::uint8_t frame_attr) : frame_attr_(frame_attr) {}
  void CellsChanged(const Screen&, int, int, int) override {}
  void Scrolled(const Screen&, int, int, int, int) override {}
  void ConsoleText(const Screen&, std::string_view) override {}
  void ConsoleLineEnd(const Screen&) override {}
  // Stored as a string of its own, because the view need not outlive the call.
  void WindowLine(const Screen&, std::string_view t) override { lines.emplace_back(t); }
  void CursorChanged(const Screen&) override {}
  void AnimationStep(const Screen& s) override {
    // The limits start reversed, so the first cell in the frame attribute sets all four. That
    // attribute must not occur elsewhere on the screen, or the extent comes out too large.
    int top = 99, left = 99, bottom = 0, right = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        if (s.At(r, c).attr == frame_attr_) {
          top = std::min(top, r), bottom = std::max(bottom, r);
          left = std::min(left, c), right = std::max(right, c);
        }
    steps.push_back({top, left, bottom, right});
  }
  void Flush(const Screen&) override {}
  std::vector<std::array<int, 4>> steps;
  std::vector<std::string> lines;

 private:
  std::uint8_t frame_attr_;
};

TEST(WindowKit, ExplodingBoxGrowsFromTheCentre) {
  StepLog log(23);
  // The log is declared before the screen that points to it, so it is destroyed after it.
  Screen s(&log);
  KitStartup(s);
  OpenWindow(s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  // Top and bottom a row a step, the sides three columns; the last step
  // (full size) needs no pause.
  std::vector<std::array<int, 4>> want = {{12, 61, 14, 67}, {11, 58, 15, 70}, {10, 55, 16, 73}};
  // The start is row 13, column 64. A fourth box reaches the full size, rows 10-17 and columns
  // 54-74, and ends the loop before another step is reported.
  EXPECT_EQ(log.steps, want);

  Screen at_once;
  KitStartup(at_once);
  OpenWindow(at_once, 10, 54, 8, 21, 11, 23, 3, 8, 2, 0);
  // Each box covers the one before it, so growing must leave the same screen as drawing at once.
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(s.RowText(r), at_once.RowText(r)) << "row " << r;
  for (int r = 10; r <= 18; ++r) EXPECT_EQ(AttrRow(s, r, 50, 80), AttrRow(at_once, r, 50, 80));
}

TEST(WindowKit, TitlesAndTextsAreCutTo80Characters) {
  StepLog log(0);
  Screen s(&log);
  KitStartup(s);
  // Two letters make the cut visible: the first 80 characters are 50 "a" and 30 "b".
  std::string long_text = std::string(50, 'a') + std::string(50, 'b');
  // On the base window: the whole screen.
  WindowText(s, 3, long_text);
  EXPECT_EQ(s.RowText(4), long_text.substr(0, 80));
  WindowTitle(s, 2, 0x70, long_text);
  EXPECT_EQ(s.RowText(1), long_text.substr(0, 80));
  EXPECT_EQ(s.At(1, 80).attr, 0x70);
  // The output is given the shortened text, not the 100 characters passed in.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{long_text.substr(0, 80), long_text.substr(0, 80)}));
}

struct LimitCase {
  const char* name;
  int windows;  // opened, of the size below
  int height, width;
  int shadow;
  bool close_extra;  // one close more than opens
  // Null when the last open is expected to succeed.
  const char* message;
  std::size_t open_after;
};

TEST(WindowKit, LimitsAreReportedAtTheCursor) {
  // Thirty windows of 4 by 30 take 7200 bytes, so the count runs out before the memory does. Two
  // of 25 by 80 take 8000 and leave no room for a third. Three of 20 by 68 take 3 * 2720 = 8160
  // and fit; with a shadow each takes 21 * 70 * 2 = 2940, and the third would bring the total to
  // 8820.
  const LimitCase cases[] = {
      {"30 windows open", 31, 4, 30, 0, false, "Too many windows!", 30},
      {"saved cells fill the 8192 bytes", 3, 25, 80, 0, false, "No memory available!", 2},
      {"8160 bytes fit", 3, 20, 68, 0, false, nullptr, 3},
      {"shadow cells count too", 3, 20, 68, 2, false, "No memory available!", 2},
      {"close with none open", 0, 3, 3, 0, true, "No windows left!", 0},
      {"a frame off the screen", 1, 3, 3, 0, false, nullptr, 1},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    KitStartup(s);
    for (int i = 0; i < c.windows; ++i) {
      if (i == c.windows - 1) {
        // The cell where the message must appear, in the console colour of now.
        int row = s.cursor_row(), col = s.cursor_col();
        // Taken before the call, because an open that succeeds changes the colour and moves the
        // cursor.
        std::uint8_t attr = s.text_attr();
        OpenWindow(s, 1, 1, c.height, c.width, 0x1F, 0x1E, 3, 8, c.shadow, 0);
        if (c.message) {
          EXPECT_EQ(std::string(s.RowText(row).substr(col - 1, std::strlen(c.message))), c.message);
          EXPECT_EQ(s.At(row, col).attr, attr);
        }
      } else {
        OpenWindow(s, 1, 1, c.height, c.width, 0x1F, 0x1E, 3, 8, c.shadow, 0);
      }
    }
    if (c.close_extra) {
      // A known place for the message: row 20 from column 5, offset 4 in the row's text. The line
      // end then takes the cursor to row 21.
      s.SetCursor(20, 5);
      CloseWindow(s);
      EXPECT_EQ(std::string(s.RowText(20).substr(4, 16)), c.message);
      EXPECT_EQ(s.cursor_row(), 21);
    }
    EXPECT_EQ(s.windows.size(), c.open_after);
  }
}

TEST(WindowKit, AWindowThatDoesNotFitIsRefusedWithAMessage) {
  struct {
    // Each case breaks one rule: row 0, column 0, a bottom edge at row 26, a right edge at column
    // 81, then a height and a width of 2, which leave no interior.
    int row, column, height, width;
  } cases[] = {{0, 1, 3, 3},  {1, 0, 3, 3},  {23, 1, 4, 3},
               {1, 79, 3, 3}, {1, 1, 2, 10}, {1, 1, 10, 2}};
  for (const auto& c : cases) {
    Screen s;
    KitStartup(s);
    s.SetCursor(12, 1);
    OpenWindow(s, c.row, c.column, c.height, c.width, 7, 7, 3, 8, 2, 0);
    EXPECT_TRUE(s.windows.empty()) << c.row << "," << c.column << " " << c.height << "x" << c.width;
    EXPECT_EQ(std::string(s.RowText(12).substr(0, 20)), "Window does not fit!");
  }
}

TEST(WindowKit, AShadowOffTheScreenIsCutOff) {
  Screen s;
  KitStartup(s);
  // The frame ends at row 25 and column 80, the screen's last cell, so the whole shadow falls
  // outside. Only the 6 * 11 cells of the frame's own area are saved.
  OpenWindow(s, 20, 70, 6, 11, 0x1F, 0x1E, 3, 8, 2, 0);
  ASSERT_EQ(s.windows.size(), 1u);
  EXPECT_EQ(s.windows.back().cells.size(), 6u * 11);
  EXPECT_EQ(Utf8Row(s, 25, 70, 80), "╘═════════╛");
  CloseWindow(s);
  EXPECT_EQ(s.At(25, 70).ch, ' ');
}

}  // namespace
