/*
 * Draws pop-up windows as character cells of a Screen and keeps what they cover on the screen's
 * own stack, s.windows. OpenWindow checks its limits first, saves the covered cells and the
 * cursor, draws, and then pushes the record; CloseWindow pops it and puts the cells back in the
 * order they were saved. WindowTitle and WindowText place their text by the record on top of the
 * stack, or by the whole screen when it is empty. KitStartup has to come first, as it resets the
 * stack and the count of saved bytes.
 */
#include "core/window.h"

#include <algorithm>
#include <cstdint>

#include "core/cp437.h"

namespace {

constexpr std::size_t kMaxTitle = 80;

// Corners top-left, top-right, bottom-left, bottom-right, then top/bottom
// line and side line.
struct FrameChars {
  std::uint8_t tl, tr, bl, br, horiz, vert;
};

FrameChars FrameFor(int style) {
  // Each string holds six one-byte code page characters in the order of FrameChars, so an index
  // picks a whole glyph.
  auto c = [](std::string_view six) {
    auto b = [&](int i) { return static_cast<std::uint8_t>(six[i]); };
    return FrameChars{b(0), b(1), b(2), b(3), b(4), b(5)};
  };
  switch (style) {
    case 1:
      return c("┌┐└┘─│"_cp);
    case 2:
      return c("╔╗╚╝═║"_cp);
    case 3:
      return c("╒╕╘╛═│"_cp);
    case 4:
      return c("╓╖╙╜─║"_cp);
    default:
      return c("      "_cp);
  }
}

std::uint8_t Attr(int a) { return static_cast<std::uint8_t>(a); }

// Frame and interior of the box top..bottom x left..right. Boxes of one
// row or column are the growing box's first steps: they show what fits.
void DrawBox(Screen& s, int top, int left, int bottom, int right, const FrameChars& f,
             std::uint8_t frame_attr, std::uint8_t text_attr) {
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) {
      bool edge_row = r == top || r == bottom;
      bool edge_col = c == left || c == right;
      std::uint8_t ch;
      // The top row is tested before the bottom and the left column before the right, so a one-row
      // box shows its top line.
      if (r == top)
        ch = c == left ? f.tl : c == right ? f.tr : f.horiz;
      else if (r == bottom)
        ch = c == left ? f.bl : c == right ? f.br : f.horiz;
      else
        ch = edge_col ? f.vert : ' ';
      s.Put(r, c, {ch, edge_row || edge_col ? frame_attr : text_attr});
    }
  }
}

void PutText(Screen& s, int row, int col, std::string_view text, std::uint8_t attr) {
  for (std::size_t i = 0; i < text.size(); ++i)
    s.Put(row, col + static_cast<int>(i), {static_cast<std::uint8_t>(text[i]), attr});
}

// The top window's frame, or the whole screen for the base window.
struct Frame {
  int row, column, height, width;
  std::uint8_t text_attr;
};

Frame TopFrame(const Screen& s) {
  if (s.windows.empty()) return {1, 1, kRows, kCols, 7};
  const SavedWindow& w = s.windows.back();
  return {w.row, w.column, w.height, w.width, w.frame_text_attr};
}

void Done(Screen& s) { s.Flush(); }

}  // namespace

void KitStartup(Screen& s) {
  int row = s.cursor_row(), col = s.cursor_col();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) s.Put(r, c, {' ', 7});
  s.windows.clear();
  s.window_heap_used = 0;
  s.SetWindow(1, 1, kCols, kRows);
  // SetWindow moves the cursor to the window's first cell, so the old position is set after it.
  s.SetCursor(row, col);
  Done(s);
}

void OpenWindow(Screen& s, int row, int column, int height, int width, int text_attr,
                int frame_attr, int frame_style, int shadow_attr, int shadow_style, int explode) {
  if (s.windows.size() >= kMaxWindows) {
    s.WriteLn("Too many windows!"_cp);
    return;
  }
  int bottom = row + height - 1, right = column + width - 1;
  // Three cells are the least that leave an interior between two frame cells. The far edges are
  // inclusive: row 20 with height 6 ends on row 25, which still fits.
  if (height < 3 || width < 3 || row < 1 || column < 1 || bottom > kRows || right > kCols) {
    s.WriteLn("Window does not fit!"_cp);
    return;
  }
  bool shadow = shadow_style != 0;
  SavedWindow w;
  w.row = row;
  w.column = column;
  w.height = height;
  w.width = width;
  w.save_top = row;
  w.save_left = column;
  // The shadow may run off the screen; only what is on it is saved.
  w.save_bottom = std::min(kRows, shadow ? bottom + 1 : bottom);
  w.save_right = std::min(kCols, shadow ? right + 2 : right);
  std::size_t cells =
      static_cast<std::size_t>((w.save_bottom - w.save_top + 1) * (w.save_right - w.save_left + 1));
  // Each saved cell counts 2 bytes, shadow included, and a total of exactly kWindowHeap still
  // fits. A 3 by 60 window with a shadow saves 4 * 62 = 248 cells, so 496 bytes.
  if (s.window_heap_used + 2 * cells > kWindowHeap) {
    s.WriteLn("No memory available!"_cp);
    return;
  }
  w.cells.reserve(cells);
  for (int r = w.save_top; r <= w.save_bottom; ++r)
    for (int c = w.save_left; c <= w.save_right; ++c) w.cells.push_back(s.At(r, c));
  // Read before SetWindow below moves the cursor into the new interior.
  w.cursor_row = s.cursor_row();
  w.cursor_col = s.cursor_col();
  w.frame_text_attr = Attr(text_attr);
  s.window_heap_used += 2 * cells;

  FrameChars f = FrameFor(frame_style);
  if (explode != 0) {
    // From the centre outwards: the sides move up to 3 columns a step,
    // top and bottom one row, until the box has its full size.
    int t = (row + bottom) / 2, b = t, l = (column + right) / 2, rt = l;
    // Rows 10-17 and columns 54-74 start from row 13, column 64. The boxes drawn are rows 12-14,
    // 11-15, 10-16, 10-17 with columns 61-67, 58-70, 55-73, 54-74. The clamps hold a side that
    // arrives early until the others catch up.
    for (;;) {
      t = std::max(row, t - 1);
      b = std::min(bottom, b + 1);
      l = std::max(column, l - 3);
      rt = std::min(right, rt + 3);
      DrawBox(s, t, l, b, rt, f, Attr(frame_attr), Attr(text_attr));
      // Tested between drawing and pausing, so the full box is drawn but gets no step of its own.
      // While the steps run, the new window is not yet in s.windows.
      if (t == row && b == bottom && l == column && rt == right) break;
      if (s.output()) s.output()->AnimationStep(s);
    }
  } else {
    DrawBox(s, row, column, bottom, right, f, Attr(frame_attr), Attr(text_attr));
  }
  if (shadow) {
    // The shadow is two columns wide and one row high, set off from the top-left corner. It
    // changes attributes alone, so the covered characters stay readable.
    for (int r = row + 1; r <= bottom; ++r) {
      s.PutAttr(r, right + 1, Attr(shadow_attr));
      s.PutAttr(r, right + 2, Attr(shadow_attr));
    }
    for (int c = column + 2; c <= right + 2; ++c) s.PutAttr(bottom + 1, c, Attr(shadow_attr));
  }
  s.windows.push_back(std::move(w));
  s.SetWindow(column + 1, row + 1, right - 1, bottom - 1);
  s.TextAttr(Attr(text_attr));
  Done(s);
}

void WindowTitle(Screen& s, int position, int attr, std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxTitle));
  Frame f = TopFrame(s);
  int len = static_cast<int>(text.size());
  int col;
  switch (position) {
    case 1:
      col = f.column + 1;
      break;
    case 3:
      // The text ends just inside the right corner: column 54, width 21 and 9 characters give
      // columns 65-73, with the corner at 74.
      col = f.column + f.width - 1 - len;
      break;
    default:
      col = f.column + f.width / 2 - len / 2;
      break;
  }
  PutText(s, f.row, col, text, Attr(attr));
  if (s.output()) s.output()->WindowLine(s, text);
  Done(s);
}

void WindowText(Screen& s, int line, std::string_view text) {
  text = text.substr(0, std::min(text.size(), kMaxTitle));
  Frame f = TopFrame(s);
  int len = static_cast<int>(text.size());
  PutText(s, f.row + line, (2 * f.column + f.width) / 2 - len / 2, text, f.text_attr);
  if (s.output()) s.output()->WindowLine(s, text);
  Done(s);
}

void ColorSpan(Screen& s, int row, int column, int rows, int columns, int attr) {
  for (int r = row; r < row + rows; ++r)
    for (int c = column; c < column + columns; ++c) s.PutAttr(r, c, Attr(attr));
  Done(s);
}

void CloseWindow(Screen& s) {
  if (s.windows.empty()) {
    s.WriteLn("No windows left!"_cp);
    return;
  }
  // Moved out before the pop destroys the element; after the pop, back() is the window below.
  SavedWindow w = std::move(s.windows.back());
  s.windows.pop_back();
  std::size_t i = 0;
  for (int r = w.save_top; r <= w.save_bottom; ++r)
    for (int c = w.save_left; c <= w.save_right; ++c) s.Put(r, c, w.cells[i++]);
  s.window_heap_used -= 2 * w.cells.size();
  if (s.windows.empty()) {
    s.SetWindow(1, 1, kCols, kRows);
    s.TextAttr(7);
  } else {
    const SavedWindow& below = s.windows.back();
    // The interior is worked out from the frame again: column 2 and width 40 give columns 3-40.
    s.SetWindow(below.column + 1, below.row + 1, below.column + below.width - 2,
                below.row + below.height - 2);
    s.TextAttr(below.frame_text_attr);
  }
  s.SetCursor(w.cursor_row, w.cursor_col);
  Done(s);
}
