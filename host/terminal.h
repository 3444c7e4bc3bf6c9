// Where the screen model is shown on this host: a VT/ANSI terminal, or
// plain lines when standard output is no terminal.
//
// A program sets up its screen in this order, before its first statement:
//   Screen screen;
//   std::unique_ptr<ScreenOutput> output = MakeHostOutput(screen);
//   KitStartup(screen);
// MakeHostOutput attaches the output to the screen, sets the video mode
// (7 when monochrome) and makes every way out restore the terminal.
#ifndef TROVEX_HOST_TERMINAL_H_
#define TROVEX_HOST_TERMINAL_H_

#include <memory>

#include "core/screen.h"

// Attaches the host's output to `s` (see above). The output must outlive
// every use of `s`.
std::unique_ptr<ScreenOutput> MakeHostOutput(Screen& s);

#endif  // TROVEX_HOST_TERMINAL_H_
