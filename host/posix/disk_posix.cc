// The host's disk, over the POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/child.h"
#include "host/copy_mark.h"
#include "host/disk.h"
#include "host/halt.h"
#include "host/posix/posix_error.h"

namespace {

// The buffer of a copy that cannot be made in the kernel, as large as the
// text files' own.
constexpr std::size_t kCopyBuffer = 256 * 1024;

int OpenRetrying(const char* path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISLNK(mode)) return FileKind::kLink;
  return FileKind::kOther;
}

void FillInfo(const struct stat& st, FileInfo* info) {
  info->kind = KindOf(st.st_mode);
  info->mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  info->owner = {static_cast<std::uint32_t>(st.st_uid), static_cast<std::uint32_t>(st.st_gid)};
  info->mtime = static_cast<std::int64_t>(st.st_mtime);
  info->size = static_cast<std::uint64_t>(st.st_size);
  info->device = static_cast<std::uint64_t>(st.st_dev);
  info->inode = static_cast<std::uint64_t>(st.st_ino);
  info->links = static_cast<std::uint32_t>(st.st_nlink);
}

class PosixFile final : public DiskFile {
 public:
  PosixFile(int fd, bool writing, std::string_view path)
      : fd_(fd), writing_(writing), path_(path) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  int Read(char* buf, std::size_t size, std::size_t* got) override {
    ssize_t n;
    do {
      n = ::read(fd_, buf, size);
    } while (n < 0 && errno == EINTR);
    *got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n < 0 ? DosErrorFromErrno(errno) : kDosOk;
  }

  int ReadAt(std::uint64_t offset, char* buf, std::size_t size, std::size_t* got) override {
    ssize_t n;
    do {
      n = ::pread(fd_, buf, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    *got = n > 0 ? static_cast<std::size_t>(n) : 0;
    return n < 0 ? DosErrorFromErrno(errno) : kDosOk;
  }

  int Write(const char* data, std::size_t size, std::size_t* wrote) override {
    for (;;) {
      ssize_t n = ::write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *wrote = 0;
        return DosErrorFromErrno(n < 0 ? errno : ENOSPC, path_, true);
      }
      *wrote = static_cast<std::size_t>(n);
      return kDosOk;
    }
  }

  int WriteAt(std::uint64_t offset, const char* data, std::size_t size,
              std::size_t* wrote) override {
    for (;;) {
      ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *wrote = 0;
        return DosErrorFromErrno(n < 0 ? errno : ENOSPC, path_, true);
      }
      *wrote = static_cast<std::size_t>(n);
      return kDosOk;
    }
  }

  int Truncate(std::uint64_t size) override {
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
      return DosErrorFromErrno(errno, path_, true);
    return kDosOk;
  }

  int Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd < 0) return kInvalidHandle;
    // An interrupted close has closed the descriptor all the same.
    if (::close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno, path_, writing_);
    return kDosOk;
  }

  int Info(FileInfo* info) override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return DosErrorFromErrno(errno, path_);
    FillInfo(st, info);
    return kDosOk;
  }

  int SetOwner(Owner owner) override {
    if (fchown(fd_, owner.user, owner.group) != 0) return DosErrorFromErrno(errno, path_);
    return kDosOk;
  }

  int SetMode(std::uint32_t mode) override {
    if (fchmod(fd_, static_cast<mode_t>(mode & 07777)) != 0) return DosErrorFromErrno(errno, path_);
    return kDosOk;
  }

  int Reserve(std::uint64_t size) override {
    if (size == 0) return kDosOk;
    // The file keeps its size: the space is there for the writes to come.
    int rc;
    do {
      rc = fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? kDosOk : DosErrorFromErrno(errno, path_);
  }

 private:
  int fd_;
  bool writing_;
  std::string path_;
};

class PosixDirLock final : public DirLock {
 public:
  explicit PosixDirLock(int fd) : fd_(fd) {}
  ~PosixDirLock() override { ::close(fd_); }

 private:
  int fd_;
};

// Empties the directory open as `dfd`; `shown` names it for a report,
// `path` for the host. The descriptor is closed.
int EmptyOpenDirectory(int dfd, const std::string& shown, const std::string& path,
                       std::string* failed) {
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    int err = errno;
    close(dfd);
    *failed = shown;
    return DosErrorFromErrno(err, path);
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int rc = kDosOk;
  for (const std::string& n : names) {
    SafePoint();  // a big tree takes a signal as it goes
    const std::string sub_shown = shown + "/" + n, sub = path + "/" + n;
    struct stat st;
    if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        *failed = sub_shown;
        rc = DosErrorFromErrno(errno, sub);
        break;
      }
      rc = EmptyOpenDirectory(child, sub_shown, sub, failed);
      if (rc != kDosOk) break;
      if (unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0) {
        *failed = sub_shown;
        rc = DosErrorFromErrno(errno, sub);
        break;
      }
    } else if (unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) {
      *failed = sub_shown;
      rc = DosErrorFromErrno(errno, sub);
      break;
    }
  }
  closedir(d);
  return rc;
}

// Writes all of `data` to `fd`, as the text files flush their buffer: a
// disk that takes part of it is asked again for the rest.
int WriteAll(int fd, const char* data, std::size_t size, std::string_view path) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return DosErrorFromErrno(n < 0 ? errno : ENOSPC, path, true);
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

std::string Joined(std::string_view what, std::string_view name) {
  std::string w(what);
  w += ' ';
  w += name;
  return w;
}

class PosixDisk final : public Disk {
 public:
  ~PosixDisk() override { RemoveHaltHook(&PosixDisk::RemoveCopy, this); }

  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override {
    if (name.empty()) return kFileNotFound;
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
      case OpenMode::kRead:
        // Opened without blocking so a FIFO cannot hang the open; reads block again.
        flags |= O_RDONLY | O_NONBLOCK;
        break;
      case OpenMode::kWrite:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        break;
      case OpenMode::kAppend:
        flags |= O_WRONLY | O_APPEND;
        break;
      case OpenMode::kAppendOrMake:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        break;
      case OpenMode::kMakeNew:
        flags |= O_WRONLY | O_CREAT | O_EXCL;
        break;
    }
    int fd = OpenRetrying(p.c_str(), flags);
    if (fd < 0) return DosErrorFromErrno(errno, p.view());
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return kAccessDenied;
    }
    if (mode == OpenMode::kRead) fcntl(fd, F_SETFL, 0);
    *file = std::make_unique<PosixFile>(fd, mode != OpenMode::kRead, p.view());
    return kDosOk;
  }

  bool OpensForUpdate(std::string_view at, std::string_view name) override {
    if (name.empty()) return false;
    HostPath p(at, name);
    if (!p.ok()) return false;
    // Read and write, as DOS's access mode 2; never blocking on a FIFO.
    int fd = ::open(p.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  bool IsProgram(std::string_view at, std::string_view name) override {
    HostPath p(at, name);
    return !name.empty() && p.ok() && ProgramExists(p.view());
  }

  int Stat(std::string_view at, std::string_view name, FileInfo* info) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return DosErrorFromErrno(errno, p.view());
    FillInfo(st, info);
    return kDosOk;
  }

  int StatTarget(std::string_view at, std::string_view name, FileInfo* info) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return DosErrorFromErrno(errno, p.view());
    FillInfo(st, info);
    return kDosOk;
  }

  int SetMode(std::string_view at, std::string_view name, std::uint32_t mode) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    if (chmod(p.c_str(), static_cast<mode_t>(mode & 07777)) != 0)
      return DosErrorFromErrno(errno, p.view());
    return kDosOk;
  }

  int SetOwner(std::string_view at, std::string_view name, Owner owner) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    if (chown(p.c_str(), owner.user, owner.group) != 0) return DosErrorFromErrno(errno, p.view());
    return kDosOk;
  }

  int SetModTime(std::string_view at, std::string_view name, std::int64_t mtime) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    int fd = OpenRetrying(p.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno, p.view());
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // DOS keeps no access time
    times[1].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_nsec = 0;
    int rc = futimens(fd, times) == 0 ? kDosOk : DosErrorFromErrno(errno, p.view());
    ::close(fd);
    return rc;
  }

  int Erase(std::string_view at, std::string_view name) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    if (::unlink(p.c_str()) == 0) return kDosOk;
    return DosErrorFromErrno(errno, p.view());
  }

  int Rename(std::string_view at, std::string_view from, std::string_view to) override {
    HostPath f(at, from), t(at, to);
    if (!f.ok()) return f.error();
    if (!t.ok()) return t.error();
    if (::rename(f.c_str(), t.c_str()) == 0) return kDosOk;
    return DosErrorFromErrno(errno, t.view());
  }

  int MakeDir(std::string_view at, std::string_view name) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    if (::mkdir(p.c_str(), 0777) == 0) return kDosOk;
    return DosDirectoryError(errno, p.view());
  }

  int RemoveDir(std::string_view at, std::string_view name) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    if (::rmdir(p.c_str()) == 0) return kDosOk;
    return DosDirectoryError(errno, p.view());
  }

  int ListFiles(std::string_view at, std::string_view dir, FileLister& lister) override {
    HostPath p(at, dir);
    if (!p.ok()) return kPathNotFound;
    DIR* d = opendir(p.c_str());
    if (d == nullptr) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return kPathNotFound;
      return DosErrorFromErrno(err, p.view());
    }
    // Names are asked about first; the entry's type, where the directory
    // tells it, spares a look at every directory and link; a regular file
    // is looked at for its time, and to be sure it still is one.
    while (dirent* e = readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == ".." || !lister.Wanted(n)) continue;
      if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        continue;
      if (!lister.Found(n, static_cast<std::int64_t>(st.st_mtime))) break;
    }
    closedir(d);
    return kDosOk;
  }

  int EmptyDir(std::string_view at, std::string_view dir, std::string* failed) override {
    HostPath p(at, dir);
    if (!p.ok() && p.error() != kPathNotFound) return kDosOk;  // no such name
    if (!p.ok()) {
      *failed = std::string(dir);
      return kPathNotFound;  // too long for the host
    }
    int dfd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return kDosOk;
      *failed = std::string(dir);
      return DosErrorFromErrno(errno, p.view());
    }
    return EmptyOpenDirectory(dfd, std::string(dir), std::string(p.view()), failed);
  }

  int ReplaceFile(std::string_view at, std::string_view target, std::string_view new_text,
                  std::string_view mark, std::string* where) override;

  int FreeSpace(std::string_view at, std::string_view dir, std::uint64_t* bytes) override {
    HostPath p(at, dir);
    if (!p.ok()) return p.error();
    struct statvfs vfs;
    if (statvfs(p.c_str(), &vfs) != 0) return DosDirectoryError(errno, p.view());
    *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    return kDosOk;
  }

  int LockDir(std::string_view at, std::string_view dir, std::unique_ptr<DirLock>* lock) override {
    HostPath p(at, dir);
    if (!p.ok()) return p.error();
    int fd = OpenRetrying(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DosDirectoryError(errno, p.view());
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? kLockViolation : DosErrorFromErrno(err, p.view());
    }
    *lock = std::make_unique<PosixDirLock>(fd);
    return kDosOk;
  }

  int LockFile(std::string_view at, std::string_view name, bool make,
               std::unique_ptr<DirLock>* lock, bool* made) override;

 private:
  // A halt hook while a copy beside the target is made: a stop leaves no
  // half-made copy. Safe in a signal handler.
  static void RemoveCopy(void* ctx) {
    auto* self = static_cast<PosixDisk*>(ctx);
    if (self->copy_ != nullptr) ::unlink(self->copy_->c_str());
  }
  const HostPath* copy_ = nullptr;
};

int PosixDisk::LockFile(std::string_view at, std::string_view name, bool make,
                        std::unique_ptr<DirLock>* lock, bool* made) {
  HostPath p(at, name);
  if (!p.ok()) return p.error();
  *made = false;
  // Each turn: open, lock, and see whether the name still leads to what was
  // locked. Another run renames a new file over the name only while it
  // holds the lock, so a turn or two settles it.
  for (int turn = 0; turn < 100; ++turn) {
    bool making = false;
    int fd = -1;
    if (make) {
      fd = OpenRetrying(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      making = fd >= 0;
    }
    // Without blocking: a FIFO must not hang the open.
    if (fd < 0) fd = OpenRetrying(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return DosErrorFromErrno(errno, p.view());
    struct stat st, now;
    if (::fstat(fd, &st) != 0 || (!make && !S_ISREG(st.st_mode))) {
      ::close(fd);
      return kFileNotFound;
    }
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? kLockViolation : DosErrorFromErrno(err, p.view());
    }
    if (::stat(p.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino) {
      *made = making;
      *lock = std::make_unique<PosixDirLock>(fd);
      return kDosOk;
    }
    ::close(fd);
  }
  return kLockViolation;
}

// Gives the new text the old one's owner and permissions.
void TakeOverMode(int fd, const struct stat& old) {
  (void)!::fchown(fd, old.st_uid, old.st_gid);
  ::fchmod(fd, old.st_mode & 07777);
}

// Copies the open new text `in`, `length` bytes, over the plain file
// `target` from its first byte: room for all of it is reserved first, the
// file is cut to length last, and `mark` stands meanwhile. `in` is closed.
int WriteOver(int in, std::uint64_t length, const HostPath& target_path, std::string_view target,
              const HostPath& mark_path, std::string_view mark, std::string_view new_text,
              std::string* where) {
  auto fail = [&](int rc, std::string_view what, std::string_view name, bool drop_mark) {
    if (drop_mark && !mark.empty()) ::unlink(mark_path.c_str());
    ::close(in);
    *where = Joined(what, name);
    return rc;
  };
  // The new text on the disk, and the mark saying so, before the target
  // changes: after a crash the next run finds both whole.
  if (::fdatasync(in) != 0 && errno != EINVAL)
    return fail(DosErrorFromErrno(errno, new_text, true), "write", new_text, false);
  if (!mark.empty()) {
    if (!mark_path.ok()) return fail(mark_path.error(), "create", mark, false);
    const int m = OpenRetrying(mark_path.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m < 0) return fail(DosErrorFromErrno(errno, mark_path.view()), "create", mark, false);
    const std::string text = CopyMarkText({std::string(target), length}, new_text);
    int rc = WriteAll(m, text.data(), text.size(), mark_path.view());
    if (rc == kDosOk && ::fdatasync(m) != 0 && errno != EINVAL)
      rc = DosErrorFromErrno(errno, mark_path.view(), true);
    if (::close(m) != 0 && errno != EINTR && rc == kDosOk)
      rc = DosErrorFromErrno(errno, mark_path.view(), true);
    if (rc != kDosOk) return fail(rc, "write", mark, true);
  }
  const int out = OpenRetrying(target_path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (out < 0) return fail(DosErrorFromErrno(errno, target_path.view()), "open", target, true);
  struct stat out_st;
  if (::fstat(out, &out_st) != 0) {
    const int rc = DosErrorFromErrno(errno, target_path.view());
    ::close(out);
    return fail(rc, "open", target, true);
  }
  // Room for the whole new text before a byte changes; growing the size
  // alone would reserve nothing. Where the file system cannot reserve, the
  // part past the old end is written with zeros, which is as good.
  int rc;
  bool grown = false;  // by the zeros
  do {
    rc = ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS) &&
      length > static_cast<std::uint64_t>(out_st.st_size)) {
    const std::string zeros(kCopyBuffer, '\0');
    rc = 0;
    for (auto at = static_cast<std::uint64_t>(out_st.st_size); rc == 0 && at < length;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), length - at));
      const ssize_t w = ::pwrite(out, zeros.data(), n, static_cast<off_t>(at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        rc = -1;
      } else {
        at += static_cast<std::uint64_t>(w);
      }
    }
    if (rc != 0) {
      const int err = errno;
      (void)!::ftruncate(out, out_st.st_size);  // the old text as it was
      errno = err;
    }
    grown = rc == 0;
  } else if (rc != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) {
    rc = 0;  // nothing to grow: the old text's own space takes the new one
  }
  if (rc != 0) {
    const int err = DosErrorFromErrno(errno, target_path.view(), true);
    ::close(out);
    return fail(err, "reserve space for", target, true);
  }

  // From here the target changes: a failure after its first byte leaves
  // the mark and the new text for the next run.
  off_t from = 0, to = 0;
  bool through_buffer = false;
  for (;;) {
    const ssize_t n = ::copy_file_range(in, &from, out, &to, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EBADF) {
      through_buffer = true;  // not between these two files
      break;
    }
    const int err = DosErrorFromErrno(errno, target_path.view(), true);
    ::close(out);
    return fail(err, "write", target, !grown && to == 0);
  }
  if (through_buffer) {
    std::string buf(kCopyBuffer, '\0');
    for (;;) {
      SafePoint();
      const ssize_t n = ::pread(in, buf.data(), buf.size(), from);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = DosErrorFromErrno(errno);
        ::close(out);
        return fail(err, "read", new_text, false);
      }
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::pwrite(out, buf.data() + done, static_cast<std::size_t>(n - done), to);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          const int err = DosErrorFromErrno(w < 0 ? errno : ENOSPC, target_path.view(), true);
          ::close(out);
          return fail(err, "write", target, !grown && to == 0);
        }
        done += w;
        to += w;
      }
      from += n;
    }
  }
  // Cut to length once the whole text is in, and on the disk before the
  // mark goes.
  if (::ftruncate(out, static_cast<off_t>(length)) != 0 || ::fdatasync(out) != 0) {
    const int err = DosErrorFromErrno(errno, target_path.view(), true);
    ::close(out);
    return fail(err, "write", target, false);
  }
  if (::close(out) != 0 && errno != EINTR)
    return fail(DosErrorFromErrno(errno, target_path.view(), true), "close", target, false);
  if (::close(in) != 0 && errno != EINTR) {
    *where = Joined("close", new_text);
    return DosErrorFromErrno(errno, new_text);
  }
  // The mark goes before the new text does: a mark never stands without it.
  if (!mark.empty() && ::unlink(mark_path.c_str()) != 0) {
    *where = Joined("erase", mark);
    return DosErrorFromErrno(errno, mark_path.view());
  }
  return kDosOk;
}

int PosixDisk::ReplaceFile(std::string_view at, std::string_view target_name,
                           std::string_view new_text, std::string_view mark, std::string* where) {
  HostPath mark_path(at, mark);
  // A copy under way, which this finishes: its new text is copied, never
  // moved, so that it stays until the mark is gone.
  struct stat mark_st;
  const bool marked = !mark.empty() && mark_path.ok() && ::lstat(mark_path.c_str(), &mark_st) == 0;
  HostPath work(at, new_text);
  // The target as the host names it after every link, where it can say.
  std::string target(target_name);
  {
    HostPath given(at, target_name);
    if (!given.ok()) {
      *where = Joined("create", target);
      return given.error();
    }
    if (char* real = ::realpath(given.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  HostPath target_path(at, target);
  struct stat target_st, work_st;
  // Only a plain file is replaced by a rename; anything else (a device, a
  // FIFO) is written in place, as DOS would have.
  const bool have_stat = target_path.ok() && ::stat(target_path.c_str(), &target_st) == 0 &&
                         S_ISREG(target_st.st_mode);
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string beside = dir + "." + base + ".filomend";
  HostPath beside_path(at, beside);

  // The new text moves only when it is a plain file of its own (no link to
  // it or from it) on the same file system.
  int work_fd = work.ok() ? ::open(work.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1;
  const bool move_work = !marked && have_stat && work_fd >= 0 && ::fstat(work_fd, &work_st) == 0 &&
                         S_ISREG(work_st.st_mode) && work_st.st_nlink == 1 &&
                         work_st.st_dev == target_st.st_dev;
  if (move_work) {
    TakeOverMode(work_fd, target_st);
    ::close(work_fd);
    if (::rename(work.c_str(), target_path.c_str()) != 0) {
      *where = Joined("rename", new_text);
      return DosErrorFromErrno(errno, target_path.view());
    }
    if (beside_path.ok()) ::unlink(beside_path.c_str());  // a killed run's copy, now of no use
    return kDosOk;
  }
  if (work_fd >= 0) ::close(work_fd);

  // Opened before anything is emptied: copying back in place, a new text
  // that would not open would leave no text at all.
  if (!work.ok()) {
    *where = Joined("open", new_text);
    return work.error();
  }
  int in = OpenRetrying(work.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (in < 0) {
    *where = Joined("open", new_text);
    return DosErrorFromErrno(errno, work.view());
  }
  // Only a plain file holds a new text: a device in its place (a link to
  // /dev/null, say) would make the target empty.
  struct stat in_st;
  if (fstat(in, &in_st) != 0 || !S_ISREG(in_st.st_mode)) {
    ::close(in);
    *where = Joined("open", new_text);
    return kAccessDenied;
  }
  fcntl(in, F_SETFL, 0);

  // Where the text goes: a copy beside the target, or the target itself.
  int made =
      have_stat && beside_path.ok()
          ? ::open(beside_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)
          : -1;
  const bool copy_beside = made >= 0;
  if (copy_beside) {
    copy_ = &beside_path;
    AddHaltHook(&PosixDisk::RemoveCopy, this);
    TakeOverMode(made, target_st);
    ::close(made);
  }
  if (!copy_beside && have_stat) {
    // Written over in place, the one way left.
    const std::uint64_t length = static_cast<std::uint64_t>(in_st.st_size);
    if (int rc = WriteOver(in, length, target_path, target, mark_path, mark, new_text, where))
      return rc;
    if (::unlink(work.c_str()) != 0) {
      *where = Joined("erase", new_text);
      return DosErrorFromErrno(errno, work.view());
    }
    return kDosOk;
  }
  const std::string& out_name = copy_beside ? beside : target;
  const HostPath& out_path = copy_beside ? beside_path : target_path;
  // A failure from here on leaves no copy behind.
  auto fail = [&](int rc, std::string_view what, std::string_view name) {
    if (copy_beside) {
      RemoveCopy(this);
      RemoveHaltHook(&PosixDisk::RemoveCopy, this);
      copy_ = nullptr;
    }
    ::close(in);
    *where = Joined(what, name);
    return rc;
  };

  int out = -1;
  if (!out_path.ok()) return fail(out_path.error(), "create", out_name);
  out = OpenRetrying(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY);
  if (out < 0) return fail(DosErrorFromErrno(errno, out_path.view()), "create", out_name);
  struct stat out_st;
  if (fstat(out, &out_st) == 0 && S_ISDIR(out_st.st_mode)) {
    ::close(out);
    return fail(kAccessDenied, "create", out_name);
  }

  // The new text is copied byte for byte; in the kernel where it can be.
  bool through_buffer = false;
  for (;;) {
    ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EBADF) {
      through_buffer = true;  // not between these two files
      break;
    }
    int rc = DosErrorFromErrno(errno, out_path.view(), true);
    ::close(out);
    return fail(rc, "write", out_name);
  }
  if (through_buffer) {
    // Read a buffer at a time and written a buffer at a time, the last at
    // the close, as a text file copies.
    std::string in_buf(kCopyBuffer, '\0'), out_buf(kCopyBuffer, '\0');
    std::size_t held = 0;
    for (;;) {
      SafePoint();
      ssize_t n = ::read(in, in_buf.data(), in_buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int rc = DosErrorFromErrno(errno);
        ::close(out);
        return fail(rc, "read", new_text);
      }
      if (n == 0) break;
      for (std::size_t taken = 0; taken < static_cast<std::size_t>(n);) {
        if (held == out_buf.size()) {
          if (int rc = WriteAll(out, out_buf.data(), held, out_path.view())) {
            ::close(out);
            return fail(rc, "write", out_name);
          }
          held = 0;
        }
        std::size_t k = std::min(static_cast<std::size_t>(n) - taken, out_buf.size() - held);
        std::memcpy(out_buf.data() + held, in_buf.data() + taken, k);
        held += k;
        taken += k;
      }
    }
    if (int rc = WriteAll(out, out_buf.data(), held, out_path.view())) {
      ::close(out);
      return fail(rc, "close", out_name);
    }
  }
  if (::close(out) != 0 && errno != EINTR)
    return fail(DosErrorFromErrno(errno, out_path.view(), true), "close", out_name);

  if (copy_beside) {
    if (::rename(beside_path.c_str(), target_path.c_str()) != 0)
      return fail(DosErrorFromErrno(errno, target_path.view()), "rename", beside);
    RemoveHaltHook(&PosixDisk::RemoveCopy, this);
    copy_ = nullptr;
  }
  if (::close(in) != 0 && errno != EINTR) {
    *where = Joined("close", new_text);
    return DosErrorFromErrno(errno, work.view());
  }
  if (marked && ::unlink(mark_path.c_str()) != 0) {
    *where = Joined("erase", mark);
    return DosErrorFromErrno(errno, mark_path.view());
  }
  if (::unlink(work.c_str()) != 0) {
    *where = Joined("erase", new_text);
    return DosErrorFromErrno(errno, work.view());
  }
  return kDosOk;
}

}  // namespace

std::unique_ptr<Disk> MakeHostDisk() { return std::make_unique<PosixDisk>(); }
