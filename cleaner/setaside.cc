// Archives moved aside while rebuilt. The cycle erases an archive before
// its new form is made; here the old one waits under a name no search of
// the cleaner lists, next to where it was, until the new one is complete
// under its name and dated. Every stop before that puts it back: a zip
// program failure, a run-time error or a fatal signal through the halt
// hook, and a kill through the next start-up, which reads the stopped
// run's work list to know where to look.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "cleaner/cleaner.h"
#include "cleaner/lines.h"
#include "cleaner/pathstyle.h"
#include "host/posix/posix_error.h"

namespace {

constexpr std::string_view kKeptEnding = ".cleaner-keep";
constexpr std::string_view kFreshEnding = ".cleaner-new";

// The archive's directory part (with its "/") and its file name.
std::pair<std::string_view, std::string_view> Split(std::string_view path) {
  std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return {{}, path};
  return {path.substr(0, last + 1), path.substr(last + 1)};
}

bool IsRegularFile(const std::string& path, struct stat* st) {
  return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

// Safe in a signal handler: no allocation, only rename and unlink.
int PutBack(SetAside& a) {
  if (!a.active) return 0;
  if (!a.made.empty()) unlink(a.made.c_str());
  if (rename(a.kept.c_str(), a.original.c_str()) != 0) return errno;
  a.active = false;
  return 0;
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
  struct stat st;
  if (lstat(a.kept.c_str(), &st) == 0) RunTimeError(kAccessDenied, Cat("erase ", s.current_name));
  if (lstat(a.original.c_str(), &st) == 0) a.mode = st.st_mode & 07777;
  if (rename(a.original.c_str(), a.kept.c_str()) != 0)
    RunTimeError(DosErrorFromErrno(errno, a.original), Cat("erase ", s.current_name));
  a.active = true;
}

void PutArchiveBack(CleanerState& s) {
  if (int err = PutBack(s.aside))
    RunTimeError(DosErrorFromErrno(err, s.aside.original), Cat("put back ", s.current_name));
}

void DropKeptArchive(CleanerState& s) {
  SetAside& a = s.aside;
  if (!a.active) return;
  if (unlink(a.kept.c_str()) != 0 && errno != ENOENT)
    RunTimeError(DosErrorFromErrno(errno, a.kept), Cat("erase ", a.kept));
  a.active = false;
}

void PutBackOnHalt(void* state) { PutBack(static_cast<CleanerState*>(state)->aside); }

void RecoverSetAside(CleanerState& s) {
  TextFile list;
  if (TryReset(list, kWorkListName) != 0) return;
  std::set<std::string> listed;
  std::string spill;
  while (!Eof(list)) listed.emplace(ReadLongLine(list, spill));
  Close(list);

  for (const std::string& path : listed) {
    if (path.empty()) continue;
    std::string kept = KeptName(path);
    struct stat st, other;
    if (!IsRegularFile(kept, &st)) continue;
    if (rename(kept.c_str(), path.c_str()) != 0)
      RunTimeError(DosErrorFromErrno(errno, path), Cat("put back ", path));
    s.screen->TextColor(kYellow);
    s.screen->WriteLn(Cat("  put back ", path, ", which a stopped run had set aside"));
    // What the stopped run's zip program made: never a listed archive, and
    // never the archive itself under another spelling.
    IsRegularFile(path, &st);
    for (const std::string& made :
         {Cat(ZipBaseName(path), ".ZIP"), Cat(FreshBaseName(path), ".ZIP")}) {
      if (made == path || listed.count(made) || !IsRegularFile(made, &other)) continue;
      if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) continue;
      TryErase(made);
    }
  }
}
