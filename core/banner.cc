#include "core/banner.h"

#include "core/window.h"

void ShowClosingBanner(Screen& s, std::string_view title, const std::string_view (&lines)[4],
                       std::initializer_list<BannerSpan> extra) {
  OpenWindow(s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(s, 2, 23, title);
  for (int i = 0; i < 4; ++i) WindowText(s, 2 + i, lines[i]);
  // The name in yellow, the frame drawn in the text blinking light red,
  // the author in white.
  constexpr BannerSpan kSpans[] = {
      {12, 60, 1, 9, 14},   {12, 57, 1, 3, 140}, {12, 68, 1, 3, 140}, {14, 57, 1, 1, 140},
      {15, 57, 1, 14, 140}, {14, 70, 1, 1, 140}, {14, 60, 1, 9, 15},
  };
  for (const BannerSpan& c : kSpans) ColorSpan(s, c.row, c.column, c.rows, c.columns, c.attr);
  for (const BannerSpan& c : extra) ColorSpan(s, c.row, c.column, c.rows, c.columns, c.attr);
}
