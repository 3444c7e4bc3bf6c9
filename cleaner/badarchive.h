// What the cycle says of an archive it leaves as it is: a bad one, noted in
// the bad-file log, or one that would not fit where it unpacks.
#ifndef TROVEX_CLEANER_BADARCHIVE_H_
#define TROVEX_CLEANER_BADARCHIVE_H_

#include <string_view>

#include "cleaner/cycle.h"

// The bad-archive report and the bad-file log entry for the current
// archive; it empties scratch level `level`.
void ReportBadArchive(Cycle& c, int level = 0);
// An archive that would not fit where it unpacks (`why`): said on the
// screen and in the run log; it is kept, and no bad archive.
void ReportDoesNotFit(Cycle& c, std::string_view why);
// Why the archiver program `program` failed, in the run log as the screen
// showed it: its own lines, or how it ended when it said nothing.
void LogArchiverFailure(Cycle& c, std::string_view program, ChildResult result);

#endif  // TROVEX_CLEANER_BADARCHIVE_H_
