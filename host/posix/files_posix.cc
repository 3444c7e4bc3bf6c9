/*
 * Fetches the current directory, or "." with a DOS error code on failure.
 */
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/files.h"
#include "host/posix/posix_error.h"

int ProcessDirectory(std::string* dir) {
  std::string buf(PATH_MAX, '\0');
  // ERANGE means the path did not fit, so the buffer doubles.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      int rc = DosErrorFromErrno(errno);
      dir->assign(1, '.');
      return rc;
    }
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  *dir = std::move(buf);
  return kDosOk;
}
