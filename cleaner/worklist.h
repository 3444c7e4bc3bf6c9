// The work list builder.
#ifndef TROVEX_CLEANER_WORKLIST_H_
#define TROVEX_CLEANER_WORKLIST_H_

#include "cleaner/state.h"

// Lists the zip archives that `argument` names in the work list (with
// --loose its .arc and .pak archives too), or stops with the
// missing-directory window.
void BuildWorkList(CleanerState& s, const Text& argument);

#endif  // TROVEX_CLEANER_WORKLIST_H_
