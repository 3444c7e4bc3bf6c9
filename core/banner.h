// The closing banner both programs draw when a run is done: a framed,
// shadowed window on the right of the screen with the program's revision
// on its top line and four lines of text, the name, the frame drawn in the
// text and the author picked out in colour. The window stays open.
#ifndef TROVEX_CORE_BANNER_H_
#define TROVEX_CORE_BANNER_H_

#include <initializer_list>
#include <string_view>

#include "core/screen.h"

// A block of cells recoloured (absolute, 1-based), as ColorSpan takes it.
struct BannerSpan {
  int row, column, rows, columns, attr;
};

// `title` goes on the frame, `lines` inside it; `extra` spans are
// recoloured after the banner's own.
void ShowClosingBanner(Screen& s, std::string_view title, const std::string_view (&lines)[4],
                       std::initializer_list<BannerSpan> extra = {});

#endif  // TROVEX_CORE_BANNER_H_
