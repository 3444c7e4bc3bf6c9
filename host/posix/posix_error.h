// errno as DOS numbers, in one place, and the paths the host's calls take.
#ifndef TROVEX_HOST_POSIX_POSIX_ERROR_H_
#define TROVEX_HOST_POSIX_POSIX_ERROR_H_

#include <limits.h>

#include <cstddef>
#include <string_view>

// What DOS would have said for errno after an operation on `path` (ENOENT
// becomes 3 when a directory on the way is missing). `writing` makes a
// failed write a disk write error. Allocates nothing.
int DosErrorFromErrno(int err, std::string_view path = {}, bool writing = false);
// The same for making, removing or entering a directory, where a missing
// name is always path not found.
int DosDirectoryError(int err, std::string_view path);

// A name looked up in a directory, as the C string the host's calls take:
// the name itself when it is absolute, else the directory, "/" and the
// name. Kept in place, so that it allocates nothing. A path the host could
// not take (too long, or holding a NUL byte) is not `ok()`, and its
// failure is `error()`.
class HostPath {
 public:
  HostPath(std::string_view at, std::string_view name);
  bool ok() const { return error_ == 0; }
  int error() const { return error_; }
  const char* c_str() const { return buf_; }
  std::string_view view() const { return {buf_, size_}; }

 private:
  char buf_[PATH_MAX];
  std::size_t size_ = 0;
  int error_ = 0;
};

#endif  // TROVEX_HOST_POSIX_POSIX_ERROR_H_
