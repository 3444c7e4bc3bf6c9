// The window kit: framed pop-up windows drawn straight into the screen's
// cells, with shadows, titles, centred texts and recoloured spans. Windows
// stack; each open saves the cells it covers and the cursor, and the
// matching close puts them back.
//
// Arguments are the program's constants. Frame styles: 1 single lines,
// 2 double lines, 3 single sides with double top and bottom (╒═╕ │ ╘═╛),
// 4 double sides with single top and bottom; any other style draws a frame
// of blanks in the frame attribute. Shadow style 0 draws none; any other
// recolours the cells to the right of and below the window (style 2).
// Explode 0 draws the window at once; any other value grows it from its
// centre.
//
// Failures are written as one console line at the cursor in the current
// colour and the call does nothing else: "Too many windows!" (30 open
// already), "No memory available!" (the 8192 bytes that hold saved cells,
// 2 a cell, are used up), "No windows left!" (close with none open),
// "Window does not fit!" (a frame off the screen or without an interior).
#ifndef TROVEX_CORE_WINDOW_H_
#define TROVEX_CORE_WINDOW_H_

#include <cstddef>
#include <string_view>

#include "core/screen.h"

inline constexpr std::size_t kMaxWindows = 30;
inline constexpr std::size_t kWindowHeap = 8192;

// Once, before the program's first statement: the whole screen becomes
// spaces in attribute 7 and is the base window. The cursor stays where it is.
void KitStartup(Screen& s);

// (row, column) is the frame's top-left cell; height and width include the
// frame. The interior becomes the console window in the text attribute,
// with the cursor at its first cell.
void OpenWindow(Screen& s, int row, int column, int height, int width, int text_attr,
                int frame_attr, int frame_style, int shadow_attr, int shadow_style, int explode);

// Position 1, 2 or 3: left, centred (from column + width div 2 - length
// div 2) or right on the top window's top frame line; others centre.
void WindowTitle(Screen& s, int position, int attr, std::string_view text);

// On row (window row + line), centred from column
// (2 * column + width) div 2 - length div 2, in the window's text attribute.
void WindowText(Screen& s, int line, std::string_view text);

// Sets the attribute of a block of cells (absolute), keeping the characters.
void ColorSpan(Screen& s, int row, int column, int rows, int columns, int attr);

// Restores the cells and cursor the matching open saved; the console window
// and colour become the window's below (the whole screen and 7 for the base).
void CloseWindow(Screen& s);

#endif  // TROVEX_CORE_WINDOW_H_
