// What the cleaner's archive handling needs of the disk beyond DOS's file
// operations: archives read at any offset, the free space where one is
// unpacked, a file's owner, group and permission bits, and whole trees
// searched for embedded archives.
#ifndef TROVEX_HOST_ARCHIVE_DISK_H_
#define TROVEX_HOST_ARCHIVE_DISK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive_bytes.h"

// The regular file `path` opened for reading at any offset (a link is not
// followed); null with the DOS number in `error` when it cannot be (access
// denied for anything but a regular file).
std::unique_ptr<ArchiveBytes> OpenArchiveFile(std::string_view path, int* error);

// The bytes free for this process on the file system that holds `dir`.
// Returns 0 or the DOS number of the failure.
int FreeSpace(std::string_view dir, std::uint64_t* bytes);

// A file's permission bits and owners, as a rebuilt file is to keep them.
struct Ownership {
  std::uint32_t mode = 0644;  // 07777
  std::uint32_t user = 0, group = 0;
  bool known = false;  // false: the file could not be looked at
};
Ownership OwnershipOf(std::string_view path);
// Gives `path` the permission bits and, where this process may, the owner
// and group (only root may give a file away; that refusal is no failure).
// Returns 0 or the DOS number of a failure.
int SetOwnership(std::string_view path, const Ownership& o);

// Gives the file `from` the name `to`, in the place of a file `to` in one
// step. Returns 0 or the DOS number of the failure.
int RenameFile(std::string_view from, std::string_view to);

// True when something (a file, folder or link) is there by the name.
bool Present(std::string_view path);

// Every regular file below `root` whose name matches the DOS wildcard
// `mask`, as a path relative to `root` with "/" between folders: the files
// of a folder in name order, then its folders one after another, each
// searched the same way. Links are neither listed nor followed. Returns 0,
// or the DOS number of a folder that cannot be read.
int FindInTree(std::string_view root, std::string_view mask, std::vector<std::string>* found);

#endif  // TROVEX_HOST_ARCHIVE_DISK_H_
