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
// every use of `s`. On a terminal it is drawn for the terminal's size, and
// drawn afresh when that changes and when the program goes on after a stop
// from the terminal (Ctrl-Z, then fg).
std::unique_ptr<ScreenOutput> MakeHostOutput(Screen& s);

// Ctrl-Z and fg: what holds the terminal (the output, the keyboard mode)
// gives it back as the shell expects it before the program stops, and takes
// it again when the program goes on (`resuming`). Hooks run on the main
// thread at a safe point (host/halt.h), and are added and removed there.
using TerminalHook = void (*)(void* ctx, bool resuming);
void AddTerminalHook(TerminalHook hook, void* ctx);
void RemoveTerminalHook(TerminalHook hook, void* ctx);

// Does what a resize or a return from a stop left to do (a full redraw);
// nothing when there is none. Main thread only: SafePoint calls it, and the
// output whenever it draws.
void ServiceTerminal();

// SafePoint hands over a terminal signal it took: SIGWINCH (a resize),
// SIGTSTP (Ctrl-Z: the terminal given back, then the program stops here)
// or SIGCONT (going on).
void TerminalSignalTaken(int sig);

#endif  // TROVEX_HOST_TERMINAL_H_
