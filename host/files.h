// Files and directories in the DOS manner, over the disk: the unchecked
// forms return the DOS number (0 on success), the checked ones end the
// program with a run-time error naming the operation and the file.
#ifndef TROVEX_HOST_FILES_H_
#define TROVEX_HOST_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dos_error.h"
#include "host/disk.h"

// Where a program's relative names are looked up: a directory on a disk.
struct DiskDir {
  Disk* disk = nullptr;
  std::string path;
};

// True when the file opens for reading and writing, as DOS's open with
// access mode 2: a read-only file or a directory counts as missing.
bool FileExists(const DiskDir& at, std::string_view name);
// Something (a file, a directory, a link) stands under the name.
bool NameInUse(const DiskDir& at, std::string_view name);
// The name is a regular file's own (no link), as told in `info`.
bool IsPlainFile(const DiskDir& at, std::string_view name, FileInfo* info = nullptr);

int TryErase(const DiskDir& at, std::string_view name);
void Erase(const DiskDir& at, std::string_view name);
int TryMakeDir(const DiskDir& at, std::string_view name);
void MakeDir(const DiskDir& at, std::string_view name);
int TryRemoveDir(const DiskDir& at, std::string_view name);
void RemoveDir(const DiskDir& at, std::string_view name);

// Sets the file's modification time to the local time the DOS words stand
// for, as DOS's file date-and-time service does through a handle. Nothing
// is reported: a file that does not open for reading and writing keeps its
// date.
void SetFileDate(const DiskDir& at, std::string_view name, std::uint16_t time, std::uint16_t date);

// What a run-time error names: the operation and the file, "erase NAME".
std::string Where(std::string_view what, std::string_view name);

// The directory this process was started in (its current directory) as
// the host names it; 0, or the DOS number of why the host cannot name it
// (the directory was removed), and then `dir` is ".".
int ProcessDirectory(std::string* dir);

#endif  // TROVEX_HOST_FILES_H_
