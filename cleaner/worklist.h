// The work list builder.
#ifndef TROVEX_CLEANER_WORKLIST_H_
#define TROVEX_CLEANER_WORKLIST_H_

#include <vector>

#include "cleaner/pathstyle.h"
#include "cleaner/state.h"

// What the builder searches for `argument`: an existing directory is a
// directory whatever its name; anything else as the rules derive it.
SearchSpec SearchFor(const CleanerState& s, const Text& argument);

// Lists the zip archives (with --loose the .arc and .pak archives too)
// that `arguments` name, each in turn and each archive once, in the one work list (a dry run's in
// `s.dry_list`). One that names nothing shows the missing-directory window. The exit code of the
// first that did not do its job (a missing or unreadable directory: 1; an empty one is a job done)
// is kept for the end of the run (RunSettings::arguments_code); when none names anything the run
// stops there with it.
void BuildWorkList(CleanerState& s, const std::vector<Text>& arguments);
void BuildWorkList(CleanerState& s, const Text& argument);

#endif  // TROVEX_CLEANER_WORKLIST_H_
