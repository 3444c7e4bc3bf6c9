// The whole cleaner run: start-up, the entry loop, and one of its ends.
#ifndef TROVEX_CLEANER_RUN_H_
#define TROVEX_CLEANER_RUN_H_

#include "cleaner/state.h"

// The whole run on the platform `p`, `jobs` archives at once, archives
// changed in the last `settle_seconds` left for the next run; with
// `dry_run`, what it would do, with nothing changed; with `progress`, the
// progress line in plain output too; with `loose`, the loose .arc and .pak
// archives too. Never returns.
[[noreturn]] void RunCleaner(const Platform& p, int argc, char** argv, int jobs = 1,
                             int settle_seconds = 0, bool dry_run = false, bool progress = false,
                             bool loose = false);

// Start-up's steps up to the entry loop, and the entry loop.
void StartUp(CleanerState& s, int argc, char** argv);
[[noreturn]] void RunEntries(CleanerState& s);

#endif  // TROVEX_CLEANER_RUN_H_
