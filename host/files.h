// Files and directories in the DOS manner: the unchecked forms return the
// DOS number (0 on success), the checked ones end the program with a
// run-time error naming the operation and the file.
#ifndef TROVEX_HOST_FILES_H_
#define TROVEX_HOST_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dos_error.h"

// True when the file opens for reading and writing, as DOS's open with
// access mode 2: a read-only file or a directory counts as missing.
bool FileExists(std::string_view name);

// What a name is; a link is not followed ("other", like a device or fifo).
// A name that cannot be looked at is "other" too.
enum class NameKind { kMissing, kFile, kDirectory, kOther };
NameKind KindOf(std::string_view name);

int TryErase(std::string_view name);
void Erase(std::string_view name);
int TryMakeDir(std::string_view name);
void MakeDir(std::string_view name);
// A directory only its owner may read, write and enter (mode 0700).
int TryMakeOwnDir(std::string_view name);
void MakeOwnDir(std::string_view name);
int TryRemoveDir(std::string_view name);
void RemoveDir(std::string_view name);
int TryChangeDir(std::string_view name);
void ChangeDir(std::string_view name);
std::string CurrentDir();

// Opens `name` for reading and writing, sets its modification time to the
// local time the words stand for, and closes it, as DOS's file date-and-
// time service does through a handle. Nothing is reported: a file that does
// not open keeps its date.
void SetFileDate(std::string_view name, std::uint16_t time, std::uint16_t date);

#endif  // TROVEX_HOST_FILES_H_
