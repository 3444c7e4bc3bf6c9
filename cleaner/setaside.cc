// Archives moved aside while rebuilt. The cycle erases an archive before
// its new form is made; here the old one waits under a name no search of
// the cleaner lists, next to where it was, until the new one is complete
// under its name and dated. Every stop before that puts it back: a zip
// program failure, a run-time error or a fatal signal through the halt
// hook, and a kill through the next start-up, which reads the stopped
// run's work list to know where to look.
#include "cleaner/setaside.h"

#include <set>
#include <string>
#include <vector>

#include "cleaner/lines.h"
#include "cleaner/locks.h"
#include "cleaner/loose.h"
#include "cleaner/pathstyle.h"
#include "core/screen.h"
#include "host/halt.h"

namespace {

constexpr std::string_view kKeptEnding = ".cleaner-keep";
constexpr std::string_view kFreshEnding = ".cleaner-new";

// The archive's directory part (with its "/") and its file name.
std::pair<std::string_view, std::string_view> Split(std::string_view path) {
  std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return {{}, path};
  return {path.substr(0, last + 1), path.substr(last + 1)};
}

// The names are absolute: it works wherever the run stands. An upload
// that took the name while the old archive was aside is newer and stays;
// the old one it replaced goes.
int PutBack(Disk& disk, SetAside& a) {
  if (!a.active) return kDosOk;
  if (!a.made.empty()) disk.Erase({}, a.made);
  int rc = disk.RenameNoReplace({}, a.kept, a.original);
  if (rc == kFileExists) rc = disk.Erase({}, a.kept);
  if (rc != kDosOk) return rc;
  a.active = false;
  return kDosOk;
}

}  // namespace

bool IsCleanerWorkName(std::string_view file_name) {
  if (file_name.empty() || file_name.front() != '.') return false;
  if (file_name.size() > kKeptEnding.size() &&
      file_name.substr(file_name.size() - kKeptEnding.size()) == kKeptEnding)
    return true;
  std::string fresh = Cat(kFreshEnding, ".zip");
  return file_name.size() > fresh.size() &&
         LowerStr(Text(file_name.substr(file_name.size() - fresh.size()))) == fresh;
}

std::string KeptName(std::string_view archive) {
  auto [dir, file] = Split(archive);
  return Cat(dir, ".", file, kKeptEnding);
}

std::string FreshBaseName(std::string_view archive) {
  auto [dir, file] = Split(archive);
  return Cat(dir, ".", file, kFreshEnding);
}

void NoteAside(Disk& disk, const RunSettings& settings, Entry& e) {
  SetAside& a = e.aside;
  a.original = FromStart(settings, e.current_name);
  a.kept = FromStart(settings, KeptName(e.current_name));
  a.made.clear();
  FileInfo info;
  a.owner_known = disk.Stat({}, a.original, &info) == kDosOk;
  if (a.owner_known) {
    a.mode = info.mode;
    a.owner = info.owner;
  }
}

bool StillAsRead(Disk& disk, const SetAside& a, const std::string& path) {
  if (!a.seen_known) return false;
  FileInfo now;
  Writers writers = Writers::kUnknown;
  if (disk.Inspect({}, path, &now, &writers) != kDosOk) return false;
  return writers != Writers::kSome && now.device == a.seen.device && now.inode == a.seen.inode &&
         now.size == a.seen.size && now.mtime == a.seen.mtime;
}

bool SetArchiveAside(const DiskDir& here, const RunSettings& settings, Entry& e) {
  NoteAside(*here.disk, settings, e);
  SetAside& a = e.aside;
  if (NameInUse(here, a.kept)) RunTimeError(kAccessDenied, Cat("erase ", e.current_name));
  if (int rc = here.disk->Rename({}, a.original, a.kept))
    RunTimeError(rc, Cat("erase ", e.current_name));
  a.active = true;
  // Looked at once it is aside: an upload that came at that instant is
  // what came aside, and goes back.
  if (StillAsRead(*here.disk, a, a.kept)) return true;
  a.made.clear();
  PutArchiveBack(*here.disk, e);
  return false;
}

void PutArchiveBack(Disk& disk, Entry& e) {
  if (int rc = PutBack(disk, e.aside)) RunTimeError(rc, Cat("put back ", e.current_name));
}

bool PlaceRebuilt(const DiskDir& here, Entry& e, const std::string& made) {
  std::string target = e.current_name.str();
  // A loose archive's zip takes a name of its own, which is no newer form
  // of the old archive when it is taken: the old one comes back.
  const bool loose = LooseZipName(target, &target);
  if (made != target) {
    int rc = here.disk->RenameNoReplace(here.path, made, target);
    if (rc == kFileExists) {
      TryErase(here, made);
      e.aside.made.clear();
      if (loose) {
        PutArchiveBack(*here.disk, e);
      } else {
        DropKeptArchive(*here.disk, e);
      }
      return false;
    }
    if (rc != kDosOk) RunTimeError(rc, Cat("rename ", made));
  }
  e.aside.made.clear();
  return true;
}

void DropKeptArchive(Disk& disk, Entry& e) {
  SetAside& a = e.aside;
  if (!a.active) return;
  // Gone already is as good as erased.
  int rc = disk.Erase({}, a.kept);
  if (rc != kDosOk && rc != kFileNotFound && rc != kPathNotFound)
    RunTimeError(rc, Cat("erase ", a.kept));
  a.active = false;
}

void PutBackOnHalt(void* state) {
  auto* s = static_cast<CleanerState*>(state);
  PutBack(*s->disk, s->finishing != nullptr ? s->finishing->aside : s->entry.aside);
}

namespace {

// The work list a stopped run left is trusted only as its own: a regular
// file of this account's (or root's), the file looked at the one opened.
// False, with nothing read, for anything else.
bool ReadStoppedRunList(CleanerState& s, std::set<std::string>* listed) {
  FileInfo seen, opened;
  if (s.disk->Stat(s.here.path, kWorkListName, &seen) != kDosOk) return true;
  const std::uint32_t user = seen.owner.user;
  if (seen.kind != FileKind::kRegular || (user != 0 && user != s.disk->RunningUser())) return false;
  TextFile list;
  if (TryReset(list, s.here, kWorkListName) != 0) return true;
  if (list.file->Info(&opened) != kDosOk || opened.kind != FileKind::kRegular ||
      opened.device != seen.device || opened.inode != seen.inode) {
    TryClose(list);
    return false;
  }
  std::string spill;
  while (!Eof(list)) listed->emplace(ReadLongLine(list, spill));
  Close(list);
  return true;
}

}  // namespace

std::vector<std::string> RecoverSetAside(CleanerState& s) {
  std::set<std::string> listed;
  if (!ReadStoppedRunList(s, &listed))
    return {Cat(" ", kWorkListName, " here was not made by this account: what it names is left ",
                "as it is")};

  // Where another run works now, nothing is put back or removed: every
  // directory that holds what a stopped run left is locked before the first
  // thing there changes.
  std::vector<std::string> aside, fresh_only;
  for (const std::string& path : listed) {
    if (path.empty()) continue;
    if (IsPlainFile(s.here, KeptName(path))) {
      LockStoppedRunDirectory(s, path);
      aside.push_back(path);
      continue;
    }
    // A job of a killed run may have left the rebuilt archive it made
    // beside an old one it never touched.
    const std::string fresh = Cat(FreshBaseName(path), ".ZIP");
    if (!listed.count(fresh) && IsPlainFile(s.here, fresh)) {
      LockStoppedRunDirectory(s, path);
      fresh_only.push_back(fresh);
    }
  }
  for (const std::string& fresh : fresh_only) TryErase(s.here, fresh);
  for (const std::string& path : aside) {
    std::string kept = KeptName(path);
    FileInfo st, other;
    if (!IsPlainFile(s.here, kept, &st)) continue;
    // A file at the name is the stopped run's checked rebuild or an upload
    // that came after: either is newer than what was aside.
    int rc = s.disk->RenameNoReplace(s.here.path, kept, path);
    s.screen->TextColor(kYellow);
    if (rc == kFileExists) {
      if ((rc = s.disk->Erase(s.here.path, kept)) != kDosOk) RunTimeError(rc, Cat("erase ", kept));
      s.screen->WriteLn(Cat("  ", path, " stands: what a stopped run had set aside of it went"));
    } else if (rc != kDosOk) {
      RunTimeError(rc, Cat("put back ", path));
    } else {
      s.screen->WriteLn(Cat("  put back ", path, ", which a stopped run had set aside"));
    }
    // What the stopped run's zip program made: never a listed archive, and
    // never the archive itself under another spelling.
    IsPlainFile(s.here, path, &st);
    // A loose archive's zip is made under the fresh name only: a file at
    // its own name is its checked zip or someone's, and stays.
    for (const std::string& made :
         {Cat(ZipBaseName(path), ".ZIP"), Cat(FreshBaseName(path), ".ZIP")}) {
      if (made == path || listed.count(made) || !IsPlainFile(s.here, made, &other)) continue;
      if (IsLooseName(path) && made != Cat(FreshBaseName(path), ".ZIP")) continue;
      if (other.device == st.device && other.inode == st.inode) continue;
      TryErase(s.here, made);
    }
  }
  ReleaseStoppedRunLocks(s);
  return {};
}
