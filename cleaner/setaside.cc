// Archives moved aside while rebuilt. The cycle erases an archive before
// its new form is made; here the old one waits under a name no search of
// the cleaner lists, next to where it was, until the new one is complete
// under its name and dated. Every stop before that puts it back: a zip
// program failure, a run-time error or a fatal signal through the halt
// hook, and a kill through the next start-up, which reads the stopped
// run's work list to know where to look.
#include <set>
#include <string>
#include <vector>

#include "cleaner/cleaner.h"
#include "cleaner/jobs.h"
#include "cleaner/lines.h"
#include "cleaner/pathstyle.h"

namespace {

constexpr std::string_view kKeptEnding = ".cleaner-keep";
constexpr std::string_view kFreshEnding = ".cleaner-new";

// The archive's directory part (with its "/") and its file name.
std::pair<std::string_view, std::string_view> Split(std::string_view path) {
  std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return {{}, path};
  return {path.substr(0, last + 1), path.substr(last + 1)};
}

// Safe in a signal handler: the names are absolute, and the host disk
// erases and renames them without allocating.
int PutBack(Disk& disk, SetAside& a) {
  if (!a.active) return kDosOk;
  if (!a.made.empty()) disk.Erase({}, a.made);
  if (int rc = disk.Rename({}, a.kept, a.original)) return rc;
  a.active = false;
  return kDosOk;
}

}  // namespace

std::string FromStart(const CleanerState& s, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  return Cat(s.start_dir, "/", path);
}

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

void SetArchiveAside(CleanerState& s) {
  SetAside& a = s.aside;
  a.original = FromStart(s, s.current_name);
  a.kept = FromStart(s, KeptName(s.current_name));
  a.made.clear();
  FileInfo info;
  if (s.job == nullptr && NameInUse(s.here, a.kept))
    RunTimeError(kAccessDenied, Cat("erase ", s.current_name));
  a.owner_known = s.disk->Stat({}, a.original, &info) == kDosOk;
  if (a.owner_known) {
    a.mode = info.mode;
    a.owner = info.owner;
  }
  if (s.job != nullptr) {
    // The old archive stays in place while the job works; it goes aside in
    // the job's turn. Its owners are what the rebuilt one is given.
    RecordStep(s, kStepSetAside);
    return;
  }
  if (int rc = s.disk->Rename({}, a.original, a.kept))
    RunTimeError(rc, Cat("erase ", s.current_name));
  a.active = true;
}

void PutArchiveBack(CleanerState& s) {
  if (s.job != nullptr) {
    RecordStep(s, kStepPutBack);
    return;
  }
  if (int rc = PutBack(*s.disk, s.aside)) RunTimeError(rc, Cat("put back ", s.current_name));
}

void DropKeptArchive(CleanerState& s) {
  if (s.job != nullptr) {
    RecordStep(s, kStepDrop);
    return;
  }
  SetAside& a = s.aside;
  if (!a.active) return;
  // Gone already is as good as erased.
  int rc = s.disk->Erase({}, a.kept);
  if (rc != kDosOk && rc != kFileNotFound && rc != kPathNotFound)
    RunTimeError(rc, Cat("erase ", a.kept));
  a.active = false;
}

void PutBackOnHalt(void* state) {
  auto* s = static_cast<CleanerState*>(state);
  PutBack(*s->disk, s->aside);
}

void RecoverSetAside(CleanerState& s) {
  TextFile list;
  if (TryReset(list, s.here, kWorkListName) != 0) return;
  std::set<std::string> listed;
  std::string spill;
  while (!Eof(list)) listed.emplace(ReadLongLine(list, spill));
  Close(list);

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
    if (int rc = s.disk->Rename(s.here.path, kept, path)) RunTimeError(rc, Cat("put back ", path));
    s.screen->TextColor(kYellow);
    s.screen->WriteLn(Cat("  put back ", path, ", which a stopped run had set aside"));
    // What the stopped run's zip program made: never a listed archive, and
    // never the archive itself under another spelling.
    IsPlainFile(s.here, path, &st);
    for (const std::string& made :
         {Cat(ZipBaseName(path), ".ZIP"), Cat(FreshBaseName(path), ".ZIP")}) {
      if (made == path || listed.count(made) || !IsPlainFile(s.here, made, &other)) continue;
      if (other.device == st.device && other.inode == st.inode) continue;
      TryErase(s.here, made);
    }
  }
  ReleaseStoppedRunLocks(s);
}
