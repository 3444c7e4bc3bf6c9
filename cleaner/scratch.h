// The scratch directory as a whole: made at start-up, removed at the end.
#ifndef TROVEX_CLEANER_SCRATCH_H_
#define TROVEX_CLEANER_SCRATCH_H_

#include "cleaner/state.h"

// Holds the scratch directory (HoldAs::kOwn) until it is removed: one that
// is a link or another account's is a run-time error naming it.
void HoldScratch(CleanerState& s);
// Makes the scratch directory in the current directory, only the user's,
// held, with the cleaner's mark in it.
void MakeScratch(CleanerState& s);
// All the scratch directory holds, at every level, the mark too.
void EmptyWholeScratch(CleanerState& s);
// Removes the scratch directory with all it holds, the mark too, at the
// end of the run.
void RemoveScratch(CleanerState& s);

#endif  // TROVEX_CLEANER_SCRATCH_H_
