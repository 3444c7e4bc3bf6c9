// One FILOMEND run at a time where two would meet: on the archiver
// directory and on the listing. The archiver directory's lock is on its
// work file "dirwrk", the one thing there that two FILOMEND runs share (a
// lock on the directory itself would keep the cleaner away too, which
// shares only the run log with FILOMEND, whose lines go out whole). The
// listing's lock is on the listing, taken again should another run's new
// text be renamed over it meanwhile. A copy over a listing that a stopped
// run left half done ("dirwrk.done" marks it) is finished before anything
// else, with that listing locked too.
#include <memory>
#include <string>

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
    EraseIfStill(st, st.text_name, st.text_made);
  FileInfo work = LockedWorkFile(st);
  if (!st.work_locked && st.text_name == st.work_name) work = st.text_made;
  EraseIfStill(st, st.work_name, work);
}

void LockWorkFile(FilomendState& st) {
  bool made = false;
  const int rc = LockFileForRun(st.locks, st.here, st.work_name, true, &made);
  if (rc == kLockViolation) RefuseRunInTheWay(st, st.archiver_dir.view(), "the archiver directory");
  // The work file is locked first: the last lock held is on it.
  st.work_locked = rc == kDosOk && !st.locks.empty();
  if (st.work_locked) {
    st.work_locked_info.device = st.locks.back().device;
    st.work_locked_info.inode = st.locks.back().inode;
  }
  // Made here only to be locked, it goes again at the stop; a directory that
  // is not there stops the run when its log is made.
  if (made) KeepWorkFileOnlyForTheRun(st, true);
}

[[noreturn]] void LeaveStoppedCopy(FilomendState& st, const std::string& line) {
  st.screen->WriteLn(line);
  NoteStop(line);
  Halt(1);
}

// Why a stopped run's file, as opened, may be someone else's: no regular
// file, or another owner than this run's account or root; "" when neither.
std::string NotOurOwn(FilomendState& st, const std::string& name, const FileInfo& opened) {
  if (opened.kind != FileKind::kRegular) return name + " is no regular file";
  const std::uint32_t user = opened.owner.user;
  if (user != 0 && user != st.disk->RunningUser())
    return name + " belongs to the account with user id " + std::to_string(user);
  return {};
}

// The mark a stopped run left, when it is whole; `*opened` is the file read.
// Looked at before it is opened: a FIFO there would hold the run for ever.
bool StoppedCopy(FilomendState& st, CopyMark* mark, FileInfo* opened) {
  FileInfo named;
  if (st.disk->Stat(st.here.path, st.mark_name, &named) != kDosOk) return false;
  if (named.kind != FileKind::kRegular)
    LeaveStoppedCopy(st, " " + st.mark_name + " is no regular file: left as it is, and so is " +
                             st.work_name + ".. nothing was done");
  TextFile f;
  if (TryReset(f, st.here, st.mark_name) != kDosOk) return false;
  if (f.file->Info(opened) != kDosOk) opened->kind = FileKind::kOther;
  // A mark is a few lines; anything longer is none.
  std::string text;
  for (std::string_view chunk; text.size() <= 65536 && !(chunk = ReadRawChunk(f)).empty();)
    text += chunk;
  TryClose(f);
  return ReadCopyMark(text, mark);
}

// The stopped run's work file, as one descriptor of it shows; why it may
// be someone else's, or "" (also when it is gone: then it is no longer
// whole, which the caller says).
std::string CheckStoppedText(FilomendState& st) {
  std::unique_ptr<DiskFile> f;
  FileInfo named;
  st.stopped_text.kind = FileKind::kOther;
  const int rc = st.disk->Stat(st.here.path, st.work_name, &named);
  if (rc == kFileNotFound) return {};
  // Not opened at all unless it is a plain file: nothing waits on a FIFO.
  if (rc != kDosOk || named.kind != FileKind::kRegular ||
      st.disk->Open(st.here.path, st.work_name, OpenMode::kRead, &f) != kDosOk ||
      f->Info(&st.stopped_text) != kDosOk)
    return st.work_name + " is no regular file";
  return NotOurOwn(st, st.work_name, st.stopped_text);
}

// A stopped run's copy is finished only where nobody else could have
// written its mark or its text (a root run finishing another account's
// "copy" onto a file of root's is the attack), and only onto the listing
// this run was given: the same file the mark names. Otherwise both stay.
// The files themselves decide, as opened, and their names and the way to
// them too (OthersMayChange), should the names have been given to others.
void TrustStoppedCopy(FilomendState& st, const CopyMark& mark, const FileInfo& mark_file) {
  std::string why = NotOurOwn(st, st.mark_name, mark_file);
  if (why.empty()) why = CheckStoppedText(st);
  for (const std::string& name : {st.mark_name, st.work_name})
    if (why.empty()) st.disk->OthersMayChange(st.here.path, name, &why);
  if (!why.empty())
    LeaveStoppedCopy(st, " a stopped run's copy of dirwrk over " + mark.target +
                             " is left as it is: " + why + ".. nothing was done");
  FileInfo& given = st.stopped_target;
  FileInfo named;
  const bool same = !st.listing_name.empty() &&
                    st.disk->StatTarget(st.here.path, st.listing_path, &given) == kDosOk &&
                    st.disk->StatTarget(st.here.path, mark.target, &named) == kDosOk &&
                    given.device == named.device && given.inode == named.inode;
  if (!same)
    LeaveStoppedCopy(st, " a stopped run was copying dirwrk over " + mark.target + ": FILOMEND " +
                             mark.target + " finishes it.. nothing was done");
}

void Hold(FilomendState& st, const std::string& dir, std::unique_ptr<HeldDir>* held) {
  const int rc = st.disk->HoldDir(st.here.path, dir, HoldAs::kNamed, held);
  // A directory that is not there is held by nothing: the run says so where
  // it first needs it, as it did.
  if (rc != kDosOk && rc != kPathNotFound && rc != kFileNotFound)
    RunTimeError(rc, Where("open", dir));
}

// From here on names below them are looked up from the directories held,
// never along their paths again: the archiver directory, and the listing's
// once its real name is found (the links the user gave to it are followed
// this once). The listing is then named by that name in its directory.
void HoldDirectories(FilomendState& st) {
  std::string spat = st.archiver_dir.str();
  if (spat.size() > 1) spat.pop_back();  // its last '/'
  Hold(st, spat, &st.held_archiver_dir);
  st.listing_path = st.listing_name;
  std::string real;
  if (st.listing_name.empty() || st.disk->RealName(st.here.path, st.listing_name, &real) != kDosOk)
    return;
  const std::size_t slash = real.rfind('/');
  if (slash == std::string::npos) return;
  Hold(st, slash == 0 ? std::string("/") : real.substr(0, slash), &st.held_listing_dir);
  st.listing_path = real;
}

}  // namespace

bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

void EraseIfStill(FilomendState& st, const std::string& name, const FileInfo& made) {
  FileInfo now;
  if (st.disk->Stat(st.here.path, name, &now) != kDosOk) return;
  const bool known = made.device != 0 || made.inode != 0;
  const bool ours = now.owner.user == 0 || now.owner.user == st.disk->RunningUser();
  if (ours && (!known || SameFile(now, made))) st.disk->Erase(st.here.path, name);
}

FileInfo LockedWorkFile(const FilomendState& st) {
  return st.work_locked ? st.work_locked_info : FileInfo{};
}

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
  HoldDirectories(st);
  LockWorkFile(st);

  CopyMark mark;
  FileInfo mark_file;
  if (StoppedCopy(st, &mark, &mark_file)) {
    TrustStoppedCopy(st, mark, mark_file);
    if (st.stopped_text.kind != FileKind::kRegular || st.stopped_text.size != mark.length) {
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
      LockFileForRun(st.locks, st.here, st.listing_path, false) == kLockViolation)
    RefuseRunInTheWay(st, st.listing_name, "the listing");
}

void FinishStoppedCopy(FilomendState& st) {
  if (st.stopped_copy.empty()) return;
  const std::string line =
      " finishing the copy of dirwrk over " + st.stopped_copy + ", which a stopped run had begun";
  st.screen->WriteLn(line);
  WriteLine(st.log, line);
  // Onto the listing given, which is the file the mark names, through its
  // held directory; from the work file that was checked.
  std::string where;
  if (int rc = ReplaceFile(*st.disk, st.here.path, st.listing_path, st.work_name, st.mark_name,
                           &where, {&st.stopped_text, &st.stopped_target}))
    RunTimeError(rc, where);
  // Moved or copied, the work file that was locked is gone: this run's own
  // is locked anew.
  st.locks.clear();
  LockWorkFile(st);
  if (!st.listing_name.empty() &&
      LockFileForRun(st.locks, st.here, st.listing_path, false) == kLockViolation)
    RefuseRunInTheWay(st, st.listing_name, "the listing");
}
