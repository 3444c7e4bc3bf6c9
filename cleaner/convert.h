// The zip conversion cycle for one entry of the work list.
#ifndef TROVEX_CLEANER_CONVERT_H_
#define TROVEX_CLEANER_CONVERT_H_

#include <string>
#include <string_view>
#include <vector>

#include "cleaner/cycle.h"
#include "cleaner/members.h"
#include "cleaner/pack.h"
#include "cleaner/rebuild_check.h"

// The cycle for `c.entry`: the name and the member table checked, the
// archive unpacked into the entry's scratch tree, its embedded archives
// converted, packed and checked, and put in place of the old one.
void ConvertEntry(Cycle& c);

// The cycle's steps that a loose .arc or .pak archive takes as a zip does
// (cleaner/loose.cc); each is described where it is defined.
void ClearLevels(Cycle& c);
void LeaveForNextRun(Cycle& c, std::string_view why);
bool Unchanged(Cycle& c);
void ReportBadUnlessChanged(Cycle& c);
void ReportDiffers(Cycle& c, std::string_view what);
// Why the archive must wait for the next run, or empty; notes what the
// name holds as the file the cycle works on.
std::string WhyLeftAsItIs(Cycle& c, const std::string& cur);
// The old archive's own member table, read from `file` by `read` (a
// zip's central directory, an ARC or PAK archive's headers); `why` says
// why `file` is missing. False when the name no longer holds the file that
// was looked at (left for the next run) or the table does not read (a bad
// archive, reported).
using TableReader = bool (*)(ArchiveBytes& file, MemberTable* table, std::string* why);
bool ReadOldTable(Cycle& c, ArchiveBytes* file, std::string why, TableReader read,
                  MemberTable* old);
// Whether the old archive's declared size fits where the entry's tree
// unpacks; else it is reported "does not fit" and kept.
bool RoomForTree(Cycle& c, const MemberTable& old);
// Once the old archive is unpacked: its embedded archives converted, the
// tree packed and checked against `old`, the rebuild put in its place.
void ConvertUnpacked(Cycle& c, const MemberTable& old);

#endif  // TROVEX_CLEANER_CONVERT_H_
