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
  const std::string line = " another FILOMEND run is using " + std::string(name) + " (" +
                           std::string(what) + ").. nothing was done";
  st.screen->WriteLn(line);
  NoteStop(line);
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

[[noreturn]] void LeaveStoppedCopy(FilomendState& st, const std::string& line) {
  st.screen->WriteLn(line);
  NoteStop(line);
  Halt(1);
}

// A stopped run's copy is finished only where nobody else could have
// written its mark or its text (a root run finishing another account's
// "copy" onto a file of root's is the attack), and only onto the listing
// this run was given: the same file the mark names. Otherwise both stay.
void TrustStoppedCopy(FilomendState& st, const CopyMark& mark) {
  std::string why;
  for (const std::string& name : {st.mark_name, st.work_name}) {
    FileInfo info;
    if (st.disk->Stat(st.here.path, name, &info) == kDosOk && info.kind != FileKind::kRegular)
      why = name + " is no regular file";
    else
      st.disk->OthersMayChange(st.here.path, name, &why);
    if (!why.empty())
      LeaveStoppedCopy(st, " a stopped run's copy of dirwrk over " + mark.target +
                               " is left as it is: " + why + ".. nothing was done");
  }
  FileInfo given, named;
  const bool same = !st.listing_name.empty() &&
                    st.disk->StatTarget(st.here.path, st.listing_name, &given) == kDosOk &&
                    st.disk->StatTarget(st.here.path, mark.target, &named) == kDosOk &&
                    given.device == named.device && given.inode == named.inode;
  if (!same)
    LeaveStoppedCopy(st, " a stopped run was copying dirwrk over " + mark.target + ": FILOMEND " +
                             mark.target + " finishes it.. nothing was done");
}

}  // namespace

void KeepWorkFileOnlyForTheRun(FilomendState& st, bool on) {
  RemoveHaltHook(RemoveWorkFile, &st);
  if (on) AddHaltHook(RemoveWorkFile, &st);
  st.work_file_for_the_run = on;
}

void EndListingAfterStop(FilomendState& st) {
  if (!st.work_file_for_the_run) return;
  KeepWorkFileOnlyForTheRun(st, false);
  RemoveWorkFile(&st);
}

void TakeRunLocks(FilomendState& st) {
  st.work_name = st.archiver_dir.str() + std::string(kWorkName);
  st.mark_name = st.archiver_dir.str() + std::string(kMarkName);
  LockWorkFile(st);

  CopyMark mark;
  if (StoppedCopy(st, &mark)) {
    TrustStoppedCopy(st, mark);
    FileInfo work;
    if (st.disk->StatTarget(st.here.path, st.work_name, &work) != kDosOk ||
        work.kind != FileKind::kRegular || work.size != mark.length) {
      const std::string line = " a stopped run was copying dirwrk over " + mark.target +
                               ", and dirwrk is no longer whole: put the listing back from a " +
                               "copy.. nothing was done";
      st.screen->WriteLn(line);
      NoteStop(line);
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
