#include "host/posix/posix_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/dos_error.h"

namespace {

// The directory part of `path` is missing or no directory. A name without
// one, or right under the root, has its directory.
bool ParentMissing(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  char dir[PATH_MAX];
  if (slash >= sizeof dir) return true;
  std::memcpy(dir, path.data(), slash);
  dir[slash] = '\0';
  struct stat st;
  return stat(dir, &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

int DosErrorFromErrno(int err, std::string_view path, bool writing) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return ParentMissing(path) ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case ENOEXEC:
      return kBadFormat;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EIO:
      return writing ? kDiskWriteError : kDiskReadError;
    default:
      // EACCES, EPERM, EROFS, EEXIST, ENOTEMPTY, EISDIR, EBUSY and the rest:
      // DOS says "access denied" for all of them.
      return writing ? kDiskWriteError : kAccessDenied;
  }
}

int DosDirectoryError(int err, std::string_view path) {
  return err == ENOENT ? kPathNotFound : DosErrorFromErrno(err, path);
}

HostPath::HostPath(std::string_view at, std::string_view name) {
  buf_[0] = '\0';
  // An empty name stays empty: the host refuses it as a missing file,
  // where "DIR/" would name the directory.
  const bool join = !name.empty() && name.front() != '/' && !at.empty();
  const bool slash = join && at.back() != '/';
  const std::size_t size = (join ? at.size() + (slash ? 1 : 0) : 0) + name.size();
  if (name.find('\0') != std::string_view::npos ||
      (join && at.find('\0') != std::string_view::npos)) {
    error_ = kFileNotFound;
    return;
  }
  if (size >= sizeof buf_) {
    error_ = kPathNotFound;
    return;
  }
  char* p = buf_;
  if (join) {
    std::memcpy(p, at.data(), at.size());
    p += at.size();
    if (slash) *p++ = '/';
  }
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p = '\0';
  size_ = size;
}
