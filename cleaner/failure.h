// The two ends of a run besides a run-time error: the end of the work
// list (or Esc), and the failure screen of the zip program.
#ifndef TROVEX_CLEANER_FAILURE_H_
#define TROVEX_CLEANER_FAILURE_H_

#include "cleaner/state.h"
#include "host/child.h"

// The end of the run: clean-up, banner, exit code 0.
[[noreturn]] void EndRun(CleanerState& s);
void ShowBanner(CleanerState& s);

// The zip program failed on `e`: its archive goes back, then codes and
// advice, clean-up, exit code 1.
[[noreturn]] void ShowArchiverFailure(CleanerState& s, Entry& e, ChildResult result);

#endif  // TROVEX_CLEANER_FAILURE_H_
