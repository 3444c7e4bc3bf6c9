/*
 * Carries DOS-style file work to the Disk held in a DiskDir, passing the directory's path along
 * with the caller's name. Each checked call runs its Try partner and, on a nonzero number, ends
 * the program with text built by the message helper; zero falls straight through.
 */
#include "host/files.h"

#include "host/clock.h"
#include "host/halt.h"

bool FileExists(const DiskDir& at, std::string_view name) {
  return at.disk->OpensForUpdate(at.path, name);
}

bool NameInUse(const DiskDir& at, std::string_view name) {
  FileInfo info;
  return at.disk->Stat(at.path, name, &info) == kDosOk;
}

bool IsPlainFile(const DiskDir& at, std::string_view name, FileInfo* info) {
  FileInfo own;
  // A caller that wants only the answer passes null; a local record then takes its place, because
  // the kind must still be read after the stat.
  if (info == nullptr) info = &own;
  return at.disk->Stat(at.path, name, info) == kDosOk && info->kind == FileKind::kRegular;
}

int TryErase(const DiskDir& at, std::string_view name) { return at.disk->Erase(at.path, name); }
void Erase(const DiskDir& at, std::string_view name) {
  if (int rc = TryErase(at, name)) RunTimeError(rc, Where("erase", name));
}

int TryMakeDir(const DiskDir& at, std::string_view name) { return at.disk->MakeDir(at.path, name); }
void MakeDir(const DiskDir& at, std::string_view name) {
  if (int rc = TryMakeDir(at, name)) RunTimeError(rc, Where("make directory", name));
}

int TryRemoveDir(const DiskDir& at, std::string_view name) {
  return at.disk->RemoveDir(at.path, name);
}
void RemoveDir(const DiskDir& at, std::string_view name) {
  if (int rc = TryRemoveDir(at, name)) RunTimeError(rc, Where("remove directory", name));
}

void SetFileDate(const DiskDir& at, std::string_view name, std::uint16_t time, std::uint16_t date) {
  (void)at.disk->SetModTime(at.path, name, UnixFromDos({time, date}));
}

std::string Where(std::string_view what, std::string_view name) {
  std::string w(what);
  w += ' ';
  w += name;
  return w;
}
