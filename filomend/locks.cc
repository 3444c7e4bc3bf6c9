// One FILOMEND run at a time where two would meet: on the archiver
// directory and on the listing. The archiver directory's lock is on its
// work file "dirwrk", the one thing there that two FILOMEND runs share (a
// lock on the directory itself would keep the cleaner away too, which
// shares only the run log with FILOMEND, whose lines go out whole). The
// listing's lock is on the listing, taken again should another run's new
// text be renamed over it meanwhile. A copy over a listing that a stopped
// run left half done ("dirwrk.done" marks it) is finished before anything
// else, with that listing locked too.
#include "filomend/filomend.h"
#include "host/halt.h"
#include "host/runlog.h"

namespace {

constexpr std::string_view kWorkName = "dirwrk";
constexpr std::string_view kMarkName = "dirwrk.done";

[[noreturn]] void RefuseRunInTheWay(FilomendState& st, std::string_view name,
                                    std::string_view what) {
  st.screen->WriteLn(" another FILOMEND run is using " + std::string(name) + " (" +
                     std::string(what) + ").. nothing was done");
  Halt(1);
}

// The work file as this run made it: gone at any stop of the run, which a
// copy-back in place never is (the hook is off by then).
void RemoveWorkFile(void* ctx) {
  auto& st = *static_cast<FilomendState*>(ctx);
  if (!st.text_name.empty() && st.text_name != st.work_name)
    st.disk->Erase(st.here.path, st.text_name);
  st.disk->Erase(st.here.path, st.work_name);
}

void LockWorkFile(FilomendState& st) {
  bool made = false;
  const int rc = LockFileForRun(st.locks, st.here, st.work_name, true, &made);
  if (rc == kLockViolation) RefuseRunInTheWay(st, st.archiver_dir.view(), "the archiver directory");
  // Made here only to be locked, it goes again at the stop; a directory that
  // is not there stops the run when its log is made.
  if (made) KeepWorkFileOnlyForTheRun(st, true);
}

// The mark a stopped run left, when it is whole.
bool StoppedCopy(FilomendState& st, CopyMark* mark) {
  TextFile f;
  if (TryReset(f, st.here, st.mark_name) != kDosOk) return false;
  // A mark is a few lines; anything longer is none.
  std::string text;
  for (std::string_view chunk; text.size() <= 65536 && !(chunk = ReadRawChunk(f)).empty();)
    text += chunk;
  TryClose(f);
  return ReadCopyMark(text, mark);
}

}  // namespace

void KeepWorkFileOnlyForTheRun(FilomendState& st, bool on) {
  RemoveHaltHook(RemoveWorkFile, &st);
  if (on) AddHaltHook(RemoveWorkFile, &st);
}

void TakeRunLocks(FilomendState& st) {
  st.work_name = st.archiver_dir.str() + std::string(kWorkName);
  st.mark_name = st.archiver_dir.str() + std::string(kMarkName);
  LockWorkFile(st);

  CopyMark mark;
  if (StoppedCopy(st, &mark)) {
    FileInfo work;
    if (st.disk->StatTarget(st.here.path, st.work_name, &work) != kDosOk ||
        work.kind != FileKind::kRegular || work.size != mark.length) {
      st.screen->WriteLn(" a stopped run was copying dirwrk over " + mark.target +
                         ", and dirwrk is no longer whole: put the listing back from a copy.. " +
                         "nothing was done");
      Halt(1);
    }
    if (LockFileForRun(st.locks, st.here, mark.target, false) == kLockViolation)
      RefuseRunInTheWay(st, mark.target, "the listing that a stopped run was copying dirwrk over");
    st.stopped_copy = mark.target;
  }
  if (!st.listing_name.empty() &&
      LockFileForRun(st.locks, st.here, st.listing_name, false) == kLockViolation)
    RefuseRunInTheWay(st, st.listing_name, "the listing");
}

void FinishStoppedCopy(FilomendState& st) {
  if (st.stopped_copy.empty()) return;
  const std::string line =
      " finishing the copy of dirwrk over " + st.stopped_copy + ", which a stopped run had begun";
  st.screen->WriteLn(line);
  WriteLine(st.log, line);
  std::string where;
  if (int rc =
          ReplaceFile(*st.disk, st.here.path, st.stopped_copy, st.work_name, st.mark_name, &where))
    RunTimeError(rc, where);
  // Moved or copied, the work file that was locked is gone: this run's own
  // is locked anew.
  st.locks.clear();
  LockWorkFile(st);
  if (!st.listing_name.empty() &&
      LockFileForRun(st.locks, st.here, st.listing_name, false) == kLockViolation)
    RefuseRunInTheWay(st, st.listing_name, "the listing");
}
