// One cleaner run at a time where two would meet. For its whole run a
// cleaner holds locks on its work directory (pakf.wrk, lower), its
// archiver directory (trovex.cfg, comment, badfile.log) and the directory
// of archives it cleans; and, while it puts back what a stopped run set
// aside, on the directories of those archives. FILOMEND takes none of
// these: the two programs share only the run log, whose lines go out whole.
#include "cleaner/locks.h"

#include "cleaner/lines.h"
#include "cleaner/pathstyle.h"
#include "cleaner/worklist.h"
#include "core/screen.h"
#include "host/halt.h"
#include "host/stop_note.h"

namespace {

[[noreturn]] void RefuseRunInTheWay(CleanerState& s, std::string_view dir, std::string_view what) {
  const std::string line =
      Cat(" another cleaner run is using ", dir, " (", what, ").. nothing was done");
  s.screen->TextColor(kYellow);
  s.screen->WriteLn(line);
  NormalCursor(*s.screen);
  NoteStop("cleaner", {line});
  Stop(s, 1);
}

// A directory that is not there, or cannot be opened, is not locked: the
// step that needs it stops the run in its own way.
void LockOrRefuse(CleanerState& s, const std::string& dir, std::string_view what) {
  if (LockDirForRun(s.locks, s.here, dir) == kLockViolation) RefuseRunInTheWay(s, dir, what);
}

// A directory as the messages show it: the root is "/".
std::string Shown(const std::string& dir) { return dir.empty() ? "/" : dir; }

// A directory of archives is held with its lock, as the name the user gave
// leads now: the search for its archives and their entries look in it so
// even where that name is a link below the work directory, which is held
// too. One that cannot be held is left to the search, which says so.
void HoldDirectoryOfArchives(CleanerState& s, std::string dir) {
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir == Shown(s.settings.start_dir) || s.area_held.count(dir)) return;
  std::unique_ptr<HeldDir> held;
  if (s.disk->HoldDir({}, dir, HoldAs::kNamed, &held) == kDosOk)
    s.area_held.emplace(dir, std::move(held));
}

}  // namespace

void TakeRunLocks(CleanerState& s) {
  LockOrRefuse(s, Shown(s.settings.start_dir), "the work directory");
  LockOrRefuse(s, s.settings.archiver_dir.str(), "the archiver directory");
  for (const Text& argument : s.settings.arguments) {
    const SearchSpec search = SearchFor(s, argument);
    const std::string dir =
        search.prefix.empty() ? Shown(s.settings.start_dir) : FromStart(s.settings, search.prefix);
    LockOrRefuse(s, dir, "the directory of archives");
    HoldDirectoryOfArchives(s, dir);
  }
  s.run_locks = s.locks.size();
}

void LockStoppedRunDirectory(CleanerState& s, std::string_view archive) {
  const std::string dir = ArchiveDirectory(kHostStyle, archive);
  LockOrRefuse(s, dir.empty() ? Shown(s.settings.start_dir) : FromStart(s.settings, dir),
               "archives that a stopped run set aside");
  // Held while the put-back works there, by the names it uses (the start
  // directory is held already).
  if (dir.empty() || s.stopped_run_held.count(dir)) return;
  std::unique_ptr<HeldDir>& held = s.stopped_run_held[dir];
  if (int rc = s.disk->HoldDir(s.here.path, dir, HoldAs::kNamed, &held))
    RunTimeError(rc, Where("open directory", dir));
}

void ReleaseStoppedRunLocks(CleanerState& s) {
  s.stopped_run_held.clear();
  s.locks.resize(s.run_locks);
}
