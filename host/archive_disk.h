// What the cleaner's archive handling needs of the disk beyond DOS's file
// operations: an archive read at any offset, and a whole tree searched for
// embedded archives.
#ifndef TROVEX_HOST_ARCHIVE_DISK_H_
#define TROVEX_HOST_ARCHIVE_DISK_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive_bytes.h"
#include "host/files.h"

// The regular file `name` (a link is not followed) opened for reading at
// any offset; null with the DOS number in `error` when it cannot be
// (access denied for anything but a regular file, or for another file than
// the one the name held when looked at). With `opened`, the open file the
// archive reads, the archive's own while it lives, for what is to be set
// on that very file.
std::unique_ptr<ArchiveBytes> OpenArchiveFile(const DiskDir& at, std::string_view name, int* error,
                                              DiskFile** opened = nullptr);

// Every regular file below the folder `root` whose name matches the DOS
// wildcard `mask`, as a path relative to `root` with "/" between folders:
// the files of a folder in name order, then its folders in name order, each
// searched the same way. Links are neither listed nor followed. Returns 0,
// or the DOS number of a folder that cannot be read (3 when `root` is
// missing or no folder).
int FindInTree(const DiskDir& at, std::string_view root, std::string_view mask,
               std::vector<std::string>* found);

#endif  // TROVEX_HOST_ARCHIVE_DISK_H_
