// cleaner -n: what a run would do, found by reading every archive where it
// lies. Nothing is unpacked or packed, and nothing is written but the run
// log: no archive is set aside, no work list or scratch tree made, no line
// added to the bad-file log.
#ifndef TROVEX_CLEANER_DRYRUN_H_
#define TROVEX_CLEANER_DRYRUN_H_

#include <string_view>

#include "cleaner/state.h"

// The zip `path` read and checked: its member table, every member's data
// (as unzipping would check it), and each embedded .arc or .pak archive's
// own headers, read from its bytes in memory. What a run would do with it
// is shown and logged.
EntryOutcome CheckWithoutChange(CleanerState& s, std::string_view path);

// The dry run's entries, from `s.dry_list`, and its end: the summary, exit
// code 1 when any archive would be noted as bad, else 0.
[[noreturn]] void RunDryEntries(CleanerState& s);

#endif  // TROVEX_CLEANER_DRYRUN_H_
