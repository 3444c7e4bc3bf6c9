// errno as DOS numbers, in one place.
#ifndef TROVEX_HOST_POSIX_POSIX_ERROR_H_
#define TROVEX_HOST_POSIX_POSIX_ERROR_H_

#include <string_view>

// What DOS would have said for errno after an operation on `path` (ENOENT
// becomes 3 when a directory on the way is missing). `writing` makes a
// failed write a disk write error.
int DosErrorFromErrno(int err, std::string_view path = {}, bool writing = false);

#endif  // TROVEX_HOST_POSIX_POSIX_ERROR_H_
