// Setting archives aside (see SetAside). Names of the form
// ".NAME.cleaner-keep" hold a set-aside archive, ".NAME.cleaner-new.ZIP" a
// rebuilt one that could not be made under its own name; the work list
// never lists them. (Inside an archive's tree, in the scratch levels, such
// a name is the upload's own and is packed like any other.)
#ifndef TROVEX_CLEANER_SETASIDE_H_
#define TROVEX_CLEANER_SETASIDE_H_

#include <string>
#include <string_view>
#include <vector>

#include "cleaner/state.h"

bool IsCleanerWorkName(std::string_view file_name);
std::string KeptName(std::string_view archive);
std::string FreshBaseName(std::string_view archive);

// Where the entry's archive would wait, and its owners and permission
// bits, for the rebuilt one; nothing is moved.
void NoteAside(Disk& disk, const RunSettings& settings, Entry& e);
// Whether `path` (absolute) still holds the file whose member table was
// read: the same file, size and time, and nobody writing it.
bool StillAsRead(Disk& disk, const SetAside& a, const std::string& path);
// What the screen and the run log say of an archive that changed while it
// was worked on.
inline constexpr std::string_view kChangedMessage =
    "  changed while it was cleaned: left for the next run";
// Moves the entry's archive aside: the checked erase of the cycle. False
// when what the name held was no longer the file that was read: it is
// where it was (or a newer one that took the name stands), nothing aside.
bool SetArchiveAside(const DiskDir& here, const RunSettings& settings, Entry& e);
// Puts it back unchanged, removing a partial rebuilt one.
void PutArchiveBack(Disk& disk, Entry& e);
// The rebuilt archive `made` takes the archive's own name (a loose
// archive's: its zip's name). False when an upload took the name while the
// old one was aside: it stands, and the rebuilt one and the old one it
// replaced go (a loose archive comes back, as it is no form of it).
bool PlaceRebuilt(const DiskDir& here, Entry& e, const std::string& made);
// The rebuilt archive is in place and dated: the old one goes.
void DropKeptArchive(Disk& disk, Entry& e);
// A halt hook on the run (a CleanerState): a stop while an archive is
// aside puts it back.
void PutBackOnHalt(void* state);
// Start-up: puts back what a killed run left aside, by its work list, when
// that is this account's own. What the screen and the run log are to say
// of what it left alone comes back.
std::vector<std::string> RecoverSetAside(CleanerState& s);

#endif  // TROVEX_CLEANER_SETASIDE_H_
