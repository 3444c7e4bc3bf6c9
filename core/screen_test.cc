/*
 * Drives a Screen through its calls and compares the text, attributes, cursor and window it
 * reports with expected values. A typical test builds a new Screen, sets the window and then the
 * cursor or attribute, writes, and reads the cells back through RowText and At, whose rows and
 * columns are absolute and count from 1. EventLog stands in as the output where the calls a Screen
 * makes matter, and turns them into short strings, so that their content and order can be compared
 * as one vector.
 */
#include "core/screen.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the erase empties
// the string. A blank row therefore compares equal to "".
std::string Trimmed(const Screen& s, int row) {
  std::string t(s.RowText(row));
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

// Records what the screen tells its output, in order.
class EventLog : public ScreenOutput {
 public:
  void CellsChanged(const Screen&, int row, int left, int right) override {
    events.push_back("cells " + std::to_string(row) + " " + std::to_string(left) + "-" +
                     std::to_string(right));
  }
  void Scrolled(const Screen&, int top, int bottom, int left, int right) override {
    events.push_back("scroll " + std::to_string(top) + "-" + std::to_string(bottom) + " " +
                     std::to_string(left) + "-" + std::to_string(right));
  }
  void ConsoleText(const Screen&, std::string_view t) override {
    events.push_back("text " + std::string(t));
  }
  void ConsoleLineEnd(const Screen&) override { events.push_back("line end"); }
  void WindowLine(const Screen&, std::string_view t) override {
    events.push_back("window " + std::string(t));
  }
  // Cursor changes leave no entry, so the expected lists need not account for them.
  void CursorChanged(const Screen&) override {}
  void AnimationStep(const Screen&) override { events.push_back("step"); }
  void Flush(const Screen&) override { events.push_back("flush"); }
  std::vector<std::string> events;
};

struct WriteCase {
  const char* name;
  int left, top, right, bottom;    // console window
  int row, col;                    // cursor before, absolute
  std::vector<std::string> lines;  // each written with WriteLn, except a last one ending in '|'
  // Only the rows listed here are compared; a case that cares about a blank row has to list it
  // with "".
  std::vector<std::pair<int, std::string>> rows;  // rows expected, trimmed
  int cursor_row, cursor_col;
};

// In the narrow window case, columns 11-20 of rows 5-6 hold ten characters a row. The 25
// characters fill row 5, then row 6, and the wrap after the twentieth scrolls the window, so
// abcdefghij moves up to row 5 and KLMNO takes columns 11-15 of row 6, with the cursor left at
// column 16. Rows 4 and 7 must stay blank.
TEST(ScreenWrite, WrapsAndScrollsInsideTheWindow) {
  const std::string eighty(80, 'x');
  // clang-format off
  const WriteCase cases[] = {
      {"text at the cursor", 1, 1, 80, 25, 1, 1, {"hello|"}, {{1, "hello"}}, 1, 6},
      {"line end goes to the next row", 1, 1, 80, 25, 3, 5, {"ab", "cd|"},
       {{3, "    ab"}, {4, "cd"}}, 4, 3},
      {"a full row wraps at once, so its line end leaves a blank row", 1, 1, 80, 25, 1, 1,
       {eighty, "y|"}, {{1, eighty}, {2, ""}, {3, "y"}}, 3, 2},
      {"a line end on the last row scrolls", 1, 1, 80, 25, 25, 1, {"last"},
       {{24, "last"}, {25, ""}}, 25, 1},
      {"text wraps at the window edge and scrolls only the window", 11, 5, 20, 6, 5, 11,
       {"0123456789abcdefghijKLMNO|"},
       {{4, ""}, {5, "          abcdefghij"}, {6, "          KLMNO"}, {7, ""}}, 6, 16},
      {"control bytes are shown, not obeyed", 1, 1, 80, 25, 1, 1, {"a\r\n\tb|"},
       {{1, "a\r\n\tb"}, {2, ""}}, 1, 6},
      {"a cursor past the window's edge writes one character there, then wraps", 1, 1, 40,
       25, 2, 50, {"abc|"}, {{2, std::string(49, ' ') + "a"}, {3, "bc"}}, 3, 3},
  };
  // clang-format on
  for (const WriteCase& c : cases) {
    // All cases fail at the same source lines, so the trace adds the name that tells them apart.
    SCOPED_TRACE(c.name);
    Screen s;
    s.SetWindow(c.left, c.top, c.right, c.bottom);
    // The position is absolute and not held to the window: the last case puts the cursor at column
    // 50 while the window ends at column 40.
    s.SetCursor(c.row, c.col);
    for (const std::string& l : c.lines) {
      // The empty check comes first because back() on an empty string is undefined. The bar itself
      // is not written.
      if (!l.empty() && l.back() == '|')
        s.Write(std::string_view(l).substr(0, l.size() - 1));
      else
        s.WriteLn(l);
    }
    for (const auto& [row, text] : c.rows) EXPECT_EQ(Trimmed(s, row), text) << "row " << row;
    EXPECT_EQ(s.cursor_row(), c.cursor_row);
    EXPECT_EQ(s.cursor_col(), c.cursor_col);
  }
}

TEST(ScreenWrite, ScrollingMovesRowsUpAndBlanksTheLastInTheTextAttribute) {
  Screen s;
  s.SetWindow(1, 1, 80, 3);
  s.WriteLn("one");
  s.WriteLn("two");
  s.TextAttr(0x1E);
  // The line end on row 3 scrolls the window once: "one" is lost, "two" moves to row 1 with the
  // attribute 7 it was written in, and the new row 3 is blank in 0x1E up to column 80.
  s.WriteLn("three");
  EXPECT_EQ(Trimmed(s, 1), "two");
  EXPECT_EQ(Trimmed(s, 2), "three");
  EXPECT_EQ(Trimmed(s, 3), "");
  EXPECT_EQ(s.At(2, 1).attr, 0x1E);
  EXPECT_EQ(s.At(3, 80).attr, 0x1E);
  EXPECT_EQ(s.At(1, 1).attr, 7);
  EXPECT_EQ(Trimmed(s, 4), "");  // below the window: untouched
}

TEST(ScreenWrite, ScrollingAFullWidthWindowLeavesTheRowsAroundIt) {
  Screen s;
  // Each row gets its own letter, A for row 1 to Y for row 25, so a row that moved or was
  // overwritten shows up.
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) s.Put(r, c, {static_cast<std::uint8_t>('A' + r - 1), 7});
  s.SetWindow(1, 5, 80, 10);
  for (int i = 1; i <= 40; ++i) s.WriteLn("line " + std::to_string(i));
  for (int r = 1; r <= kRows; ++r) {
    if (r >= 5 && r <= 10) continue;
    EXPECT_EQ(std::string(s.RowText(r)), std::string(80, static_cast<char>('A' + r - 1))) << r;
  }
  for (int r = 5; r <= 9; ++r) EXPECT_EQ(Trimmed(s, r), "line " + std::to_string(r + 31)) << r;
  EXPECT_EQ(Trimmed(s, 10), "");
  s.SetWindow(1, 1, 80, 25);
  s.GotoXY(1, 25);
  s.WriteLn("last");  // the whole screen now: row 1 goes, row 2 comes up
  EXPECT_EQ(std::string(s.RowText(1)), std::string(80, 'B'));
  EXPECT_EQ(Trimmed(s, 4), "line 36");
  // "last" covers only the first four cells of row 25, so the other 76 still hold Y when the row
  // moves up to 24.
  EXPECT_EQ(std::string(s.RowText(24)), "last" + std::string(76, 'Y'));
  EXPECT_EQ(Trimmed(s, 25), "");
}

TEST(ScreenWrite, CellsTakeTheTextAttribute) {
  Screen s;
  s.TextColor(14);
  s.Write("Y");
  s.TextColor(12);
  s.Write("R");
  EXPECT_EQ(s.At(1, 1).attr, 14);
  EXPECT_EQ(s.At(1, 2).attr, 12);
  // This cell was not written, so it keeps the 7 of a new Screen although the text attribute is 12
  // by now.
  EXPECT_EQ(s.At(1, 3).attr, 7);
}

// The third case adds 128 to colour 14, giving 0x8E; with background 4 kept, the result is 0xCE.
// The fourth goes the other way: colour 11 has no blink bit, so the one in 0xCE is cleared and
// 0x4B is left.
TEST(ScreenColour, TextColorKeepsTheBackground) {
  struct {
    std::uint8_t before;
    int color;
    std::uint8_t after;
  } cases[] = {
      {0x07, 14, 0x0E},
      {0x47, 14, 0x4E},
      {0x47, 14 + 128, 0xCE},
      {0xCE, 11, 0x4B},  // blink is part of the colour, as the CRT unit has it
  };
  for (const auto& c : cases) {
    Screen s;
    s.TextAttr(c.before);
    s.TextColor(c.color);
    // The casts make the stream print numbers, since a std::uint8_t would come out as a character.
    EXPECT_EQ(s.text_attr(), c.after) << "before " << int(c.before) << " colour " << c.color;
  }
}

TEST(ScreenConsole, ClrScrClearsOnlyTheWindowInTheTextAttribute) {
  Screen s;
  // 79 and not 80 characters, because a full row wraps at once and its line end would then leave a
  // blank row after it.
  for (int r = 1; r <= kRows; ++r) s.WriteLn(std::string(79, '#'));
  s.SetWindow(10, 5, 20, 8);
  s.TextAttr(0x30);
  s.ClrScr();
  EXPECT_EQ(s.cursor_row(), 5);
  EXPECT_EQ(s.cursor_col(), 10);
  EXPECT_EQ(s.At(5, 10).ch, ' ');
  EXPECT_EQ(s.At(8, 20).attr, 0x30);
  // These four cells lie just outside the left, right, top and bottom edges of the window.
  EXPECT_EQ(s.At(5, 9).ch, '#');
  EXPECT_EQ(s.At(5, 21).ch, '#');
  EXPECT_EQ(s.At(4, 10).ch, '#');
  EXPECT_EQ(s.At(9, 10).ch, '#');
}

TEST(ScreenConsole, GotoXYIsWindowRelativeAndIgnoresCellsOutside) {
  Screen s;
  s.SetWindow(10, 5, 20, 8);
  // Column 10 + 3 - 1 = 12 and row 5 + 2 - 1 = 6.
  s.GotoXY(3, 2);
  EXPECT_EQ(s.cursor_row(), 6);
  EXPECT_EQ(s.cursor_col(), 12);
  EXPECT_EQ(s.WhereX(), 3);
  EXPECT_EQ(s.WhereY(), 2);
  // The window is 11 columns by 4 rows, so each pair is one step outside a different edge.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {12, 1}, {1, 5}}) {
    s.GotoXY(x, y);
    EXPECT_EQ(s.WhereX(), 3) << x << "," << y;
    EXPECT_EQ(s.WhereY(), 2) << x << "," << y;
  }
}

TEST(ScreenConsole, AWindowOffTheScreenIsIgnored) {
  Screen s;
  s.SetWindow(5, 5, 10, 10);
  for (auto [l, t, r, b] :
       {std::array{0, 1, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26}, {10, 1, 9, 25}}) {
    // Each rejected window has a left other than 5 and a bottom other than 10, so these two values
    // are enough to show that the old window stayed.
    s.SetWindow(l, t, r, b);
    EXPECT_EQ(s.win_left(), 5);
    EXPECT_EQ(s.win_bottom(), 10);
  }
}

TEST(ScreenOutputEvents, WritesTellTheOutputWhatChanged) {
  EventLog log;
  Screen s(&log);
  s.SetWindow(1, 1, 80, 2);
  s.SetCursor(2, 78);
  // Drops what the setup calls reported, so the list holds only the write.
  log.events.clear();
  // "abc" fills columns 78-80, the wrap on the last row scrolls, and "d" lands in column 1. The
  // text is reported whole after its cells, and only then does the line end scroll again.
  s.WriteLn("abcd");
  EXPECT_EQ(log.events, (std::vector<std::string>{"cells 2 78-80", "scroll 1-2 1-80", "cells 2 1-1",
                                                  "text abcd", "scroll 1-2 1-80", "line end"}));
}

TEST(ScreenOutputEvents, PutOffTheScreenChangesNothing) {
  EventLog log;
  Screen s(&log);
  s.Put(0, 1, {'x', 7});
  s.Put(26, 1, {'x', 7});
  s.PutAttr(1, 81, 9);
  EXPECT_TRUE(log.events.empty());
}

TEST(ScreenCursor, NormalCursorFollowsTheVideoMode) {
  struct {
    int mode;
    std::uint16_t segment;
    int start, end;
  } cases[] = {{7, 0xB000, 12, 13}, {3, 0xB800, 6, 7}, {2, 0xB800, 6, 7}, {0, 0xB800, 6, 7}};
  for (const auto& c : cases) {
    Screen s;
    s.set_video_mode(c.mode);
    // Hiding first makes the checks below prove that NormalCursor sets the shape, not that a new
    // Screen had it already.
    HiddenCursor(s);
    EXPECT_FALSE(s.CursorVisible()) << "mode " << c.mode;
    NormalCursor(s);
    EXPECT_EQ(VideoSegment(s), c.segment) << "mode " << c.mode;
    EXPECT_EQ(s.cursor_start(), c.start) << "mode " << c.mode;
    EXPECT_EQ(s.cursor_end(), c.end) << "mode " << c.mode;
    EXPECT_TRUE(s.CursorVisible()) << "mode " << c.mode;
  }
}

// In both hidden shapes the start lies above the end, 14 over 0 and 0x20 over 7, while equal
// values such as 7-7 still show a cursor.
TEST(ScreenCursor, ShapesThatShowNoCursor) {
  struct {
    std::uint8_t start, end;
    bool visible;
  } cases[] = {{6, 7, true}, {0, 13, true}, {14, 0, false}, {0x20, 7, false}, {7, 7, true}};
  for (const auto& c : cases) {
    Screen s;
    SetCursorShape(s, c.start, c.end);
    EXPECT_EQ(s.CursorVisible(), c.visible) << int(c.start) << "-" << int(c.end);
  }
}

}  // namespace
