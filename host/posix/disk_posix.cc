// The host's disk, over the POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/child.h"
#include "host/disk.h"
#include "host/halt.h"
#include "host/posix/children_share.h"
#include "host/posix/held_dirs.h"
#include "host/posix/posix_error.h"

namespace {

// The zeros written at a time where no space can be reserved.
constexpr std::size_t kZeros = 256 * 1024;

int OpenAtRetrying(const HeldPlace& w, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::openat(w.dir(), w.leaf(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The path a failure is judged by (a missing directory on the way or a
// missing file): below a held directory the walk found the way, and the
// path as it stands now may lead elsewhere.
std::string_view Judged(const HeldPlace& w, const HostPath& p) {
  return w.held() ? std::string_view{} : p.view();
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

  void StartWriteOut(std::uint64_t from, std::uint64_t size) override {
    (void)sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
  }

  void Forget(std::uint64_t from, std::uint64_t size) override {
    (void)posix_fadvise(fd_, static_cast<off_t>(from), static_cast<off_t>(size),
                        POSIX_FADV_DONTNEED);
  }

  int SetModTime(std::int64_t mtime) override {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // DOS keeps no access time
    times[1].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_nsec = 0;
    if (futimens(fd_, times) != 0) return DosErrorFromErrno(errno, path_);
    return kDosOk;
  }

  int Reserve(std::uint64_t size) override {
    if (size == 0) return kDosOk;
    // The file keeps its size: the space is there for the writes to come.
    int rc;
    do {
      rc = fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return kDosOk;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return DosErrorFromErrno(errno, path_, true);
    return ReserveByZeros(size);
  }

  int Sync() override {
    if (::fdatasync(fd_) != 0 && errno != EINVAL) return DosErrorFromErrno(errno, path_, true);
    return kDosOk;
  }

  int CopyFrom(DiskFile& from, Copied* done) override {
    // In the kernel where the host can copy between these two files.
    auto* in = dynamic_cast<PosixFile*>(&from);
    while (in != nullptr) {
      SafePoint();  // between two calls of up to 1 GiB each
      const ssize_t n = ::copy_file_range(in->fd_, nullptr, fd_, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) {
        done->bytes += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) return kDosOk;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EBADF)
        break;
      return DosErrorFromErrno(errno, path_, true);
    }
    return CopyThroughBuffer(from, *this, done);
  }

 private:
  // Where the file system cannot set space aside, the part past the end is
  // written with zeros; a failure cuts them off again.
  int ReserveByZeros(std::uint64_t size) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return DosErrorFromErrno(errno, path_, true);
    const std::string zeros(kZeros, '\0');
    for (auto at = static_cast<std::uint64_t>(st.st_size); at < size;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), size - at));
      const ssize_t w = ::pwrite(fd_, zeros.data(), n, static_cast<off_t>(at));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int err = w < 0 ? errno : ENOSPC;
        (void)!::ftruncate(fd_, st.st_size);  // the old text as it was
        return DosErrorFromErrno(err, path_, true);
      }
      at += static_cast<std::uint64_t>(w);
    }
    return kDosOk;
  }

  int fd_;
  bool writing_;
  std::string path_;
};

class PosixDirLock final : public DirLock {
 public:
  PosixDirLock(int fd, int share) : fd_(fd), share_(share) {}
  ~PosixDirLock() override {
    ::close(fd_);
    if (share_ >= 0) TakeFromChildren(share_);
  }

 private:
  int fd_;
  int share_;  // the children's, or -1
};

// An exclusive flock on `fd`: 0, or -1 with errno. A child between its
// start and its exec holds a copy of every descriptor, and one of a run
// killed meanwhile dies a moment after it: a lock held a little longer
// than a second is another run's.
int ExclusiveLock(int fd) {
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return -1;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > 1) {
      errno = EWOULDBLOCK;
      return -1;
    }
    SafePoint();
    const int signals = SafePointFd();
    pollfd p = {signals, POLLIN, 0};
    (void)poll(&p, signals >= 0 ? 1 : 0, 20);
  }
}

// A directory lock's share that the children of this process hold, and
// the programs they start, however this process ends: a read lock of
// their own kind (no flock) on the directory's first byte, through a
// descriptor every child is given. Taken once the directory's lock is
// held, after any share an earlier process's children still hold is let
// go: no later run starts while a program of an earlier one may still
// write. The share's descriptor, or -1 where the directory takes no such
// lock.
int ShareWithChildren(int dir_fd) {
  int fd = fcntl(dir_fd, F_DUPFD_CLOEXEC, 10);  // above a child's own numbers
  if (fd < 0) return -1;
  for (;;) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) break;
    // Only programs an earlier run started hold it now: they end in their
    // own time, or by the sysop's hand. A stop meanwhile is taken.
    SafePoint();
    const int signals = SafePointFd();
    pollfd p = {signals, POLLIN, 0};
    (void)poll(&p, signals >= 0 ? 1 : 0, 100);
  }
  struct flock share = {};
  share.l_type = F_RDLCK;
  share.l_whence = SEEK_SET;
  share.l_len = 1;
  if (fcntl(fd, F_OFD_SETLK, &share) != 0) {
    ::close(fd);
    return -1;
  }
  HandToChildren(fd);
  return fd;
}

// What a walk down a tree keeps of each level it went down through: the
// directory's identity, to check the way back up by, and where its
// listing goes on once the level below is gone. 32 bytes a level.
struct Level {
  dev_t device;
  ino_t inode;
  long at;      // the listing's place of the folder gone into
  long resume;  // and after it
};

// The name a report gives: the path while it is short, and beyond that
// only the first part and the name itself, so that a deep tree does not
// grow it.
class ShownPath {
 public:
  explicit ShownPath(std::string top) : path_(std::move(top)) {}
  void Down(const char* name) {
    if (beyond_ == 0 && path_.size() < kShownMax) {
      marks_.push_back(path_.size());
      path_ = path_ + "/" + name;
    } else {
      ++beyond_;
    }
  }
  void Up() {
    if (beyond_ > 0) {
      --beyond_;
    } else {
      path_.resize(marks_.back());
      marks_.pop_back();
    }
  }
  std::string Of(const char* name) const {
    return path_ + (beyond_ > 0 ? "/..." : "") + (name[0] != '\0' ? "/" : "") + name;
  }

 private:
  static constexpr std::size_t kShownMax = 1024;
  std::string path_;
  std::vector<std::size_t> marks_;  // at most kShownMax of them
  long beyond_ = 0;
};

// One pass over the listing of `d` from `from`: every entry that is no
// folder removed; the first folder found is named in `*folder` (and the
// listing's place after it in `*resume`), its identity in `*found`, and
// the pass ends there. 0, or the DOS number of a removal that failed.
int ClearUpToFolder(DIR* d, long from, std::string* folder, struct stat* found, long places[2],
                    const ShownPath& shown, std::string* failed) {
  folder->clear();
  if (from != 0)
    seekdir(d, from);
  else
    rewinddir(d);
  const int fd = dirfd(d);
  for (;;) {
    SafePoint();  // a big folder takes a signal as it goes
    const long at = telldir(d);
    dirent* e = readdir(d);
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (fstatat(fd, e->d_name, found, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
    if (S_ISDIR(found->st_mode)) {
      *folder = e->d_name;
      places[0] = at;
      places[1] = telldir(d);
      return kDosOk;
    }
    if (unlinkat(fd, e->d_name, 0) != 0 && errno != ENOENT) {
      *failed = shown.Of(e->d_name);
      return DosErrorFromErrno(errno);
    }
  }
  return kDosOk;
}

// Opens the folder `name` of `d` as the one `seen` stood for, or fails
// with its name in `*failed`.
DIR* OpenBelow(DIR* d, const std::string& name, const struct stat& seen, const ShownPath& shown,
               std::string* failed, int* rc) {
  int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  int err = fd < 0 ? errno : fstat(fd, &st) != 0 ? errno : 0;
  if (err == 0 && (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)) err = ESTALE;
  DIR* below = err == 0 ? fdopendir(fd) : nullptr;
  if (below == nullptr) {
    if (err == 0) err = errno;
    if (fd >= 0) close(fd);
    *failed = shown.Of(name.c_str());
    *rc = DosErrorFromErrno(err);
  }
  return below;
}

// Climbs from the emptied `d` to its parent, which must be the directory
// `up` went down from, and removes the folder it came from there. The
// parent, or null with the failure in `*rc` and `*failed`.
DIR* ClimbAndRemove(DIR* d, const Level& up, const ShownPath& shown, std::string* failed, int* rc) {
  struct stat me, st;
  const bool known = fstat(dirfd(d), &me) == 0;
  const int fd = openat(dirfd(d), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  closedir(d);
  DIR* parent = nullptr;
  if (known && fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == up.device && st.st_ino == up.inode)
    parent = fdopendir(fd);
  if (parent == nullptr) {
    if (fd >= 0) close(fd);
    *failed = shown.Of("");
    *rc = DosErrorFromErrno(ESTALE);
    return nullptr;
  }
  // The folder is found by its identity, where the parent's listing had it
  // (or, should the file system have moved it, anywhere in it).
  seekdir(parent, up.at);
  for (bool again = up.at != 0;;) {
    dirent* e = readdir(parent);
    if (e == nullptr && again) {
      again = false;
      rewinddir(parent);
      continue;
    }
    if (e == nullptr) break;
    if ((e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) ||
        fstatat(dirfd(parent), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != me.st_dev || st.st_ino != me.st_ino)
      continue;
    if (unlinkat(dirfd(parent), e->d_name, AT_REMOVEDIR) == 0) return parent;
    *rc = DosErrorFromErrno(errno);
    *failed = shown.Of("");
    closedir(parent);
    return nullptr;
  }
  *failed = shown.Of("");
  *rc = DosErrorFromErrno(ESTALE);
  closedir(parent);
  return nullptr;
}

// Empties the directory open as `dfd`; `shown` names it for a report. No
// recursion: one directory is open at a time, gone down into by name and
// climbed out of by "..", each checked against what was entered, so that
// a tree of any depth takes no more descriptors than a flat one. A level
// whose listing comes to its end is read once more from the start before
// it counts as empty, as a file system may move the places of the names
// left. The descriptor is closed.
int EmptyOpenDirectory(int dfd, const std::string& shown_top, std::string* failed) {
  ShownPath shown(shown_top);
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    const int err = errno;
    close(dfd);
    *failed = shown_top;
    return DosErrorFromErrno(err);
  }
  std::vector<Level> levels;
  long from = 0;
  int rc = kDosOk;
  while (d != nullptr) {
    std::string folder;
    struct stat found;
    long places[2] = {0, 0};
    if ((rc = ClearUpToFolder(d, from, &folder, &found, places, shown, failed)) != kDosOk) break;
    if (folder.empty() && from != 0) {
      from = 0;  // once more from the start
      continue;
    }
    if (!folder.empty()) {
      struct stat here;
      if (fstat(dirfd(d), &here) != 0) {
        rc = DosErrorFromErrno(errno);
        *failed = shown.Of("");
        break;
      }
      DIR* below = OpenBelow(d, folder, found, shown, failed, &rc);
      if (below == nullptr) break;
      closedir(d);
      d = below;
      levels.push_back({here.st_dev, here.st_ino, places[0], places[1]});
      shown.Down(folder.c_str());
      from = 0;
      continue;
    }
    if (levels.empty()) break;  // the top is empty
    const Level up = levels.back();
    levels.pop_back();
    d = ClimbAndRemove(d, up, shown, failed, &rc);
    shown.Up();
    from = up.resume;
  }
  if (d != nullptr) closedir(d);
  return rc;
}

// A rename that leaves a file standing at `to` alone. Where the file
// system has no such rename, a second name made and the first removed does
// the same for a file.
int MoveNoReplace(const HeldPlace& from, const HeldPlace& to, std::string_view shown) {
  if (::renameat2(from.dir(), from.leaf(), to.dir(), to.leaf(), RENAME_NOREPLACE) == 0)
    return kDosOk;
  if (errno == EEXIST) return kFileExists;
  if (errno != EINVAL && errno != ENOSYS) return DosErrorFromErrno(errno, shown);
  // linkat without AT_SYMLINK_FOLLOW names a link itself, not its target.
  if (::linkat(from.dir(), from.leaf(), to.dir(), to.leaf(), 0) != 0)
    return errno == EEXIST ? kFileExists : DosErrorFromErrno(errno, shown);
  if (::unlinkat(from.dir(), from.leaf(), 0) != 0) return DosErrorFromErrno(errno, shown);
  return kDosOk;
}

// A read lease is refused while any descriptor of the file is open for
// writing, which tells of a writer. It is had only on a file of the
// process's own user (or with CAP_LEASE) and on local file systems:
// elsewhere the host cannot tell, and the callers' checks of the file's
// identity, size and time are all there is. The lease lasts an instant; a
// writer opening the file then is held up until it is let go, and the
// signal that tells of it is one that changes nothing here.
Writers WritersOf(int fd) {
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return Writers::kUnknown;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
    return errno == EAGAIN ? Writers::kSome : Writers::kUnknown;
  (void)fcntl(fd, F_SETLEASE, F_UNLCK);
  return Writers::kNone;
}

// The first path from the root to `path` (each as written, a link itself
// included) that an account other than root and this process's own could
// change; false when there is none. Missing parts are no danger.
bool ForeignOnTheWay(const std::string& path, std::string* why) {
  const uid_t me = ::geteuid();
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    struct stat st;
    if (::lstat(part.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != me) {
      *why = part + " belongs to the account with user id " + std::to_string(st.st_uid);
      return true;
    }
    if (S_ISLNK(st.st_mode)) continue;  // its own bits mean nothing
    const bool sticky_dir = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_dir) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
      *why = part + " can be written by " +
             ((st.st_mode & S_IWOTH) ? "every account" : "its group") + " (mode " + mode + ")";
      return true;
    }
  }
  return false;
}

// Opens the leaf of `w` with `flags`, which hold O_NONBLOCK so that a FIFO
// cannot hang the open: anything but a regular file is refused, a link at
// the name (where `flags` refuse to follow one) is `link_error`, and
// `empty` cuts the file to nothing only once it is known to be a file. A
// file emptied or appended to has one name only: a second, hard name put
// at it is someone else's file, which the write would change.
int OpenRegular(const HeldPlace& w, const HostPath& p, int flags, mode_t mode, bool empty,
                int link_error, std::unique_ptr<DiskFile>* file) {
  const int fd = OpenAtRetrying(w, flags, mode);
  if (fd < 0) {
    if (errno == ELOOP && (flags & O_NOFOLLOW) != 0) return link_error;
    return DosErrorFromErrno(errno, Judged(w, p));
  }
  struct stat st;
  int rc = fstat(fd, &st) != 0 ? DosErrorFromErrno(errno, p.view()) : kDosOk;
  if (rc == kDosOk && !S_ISREG(st.st_mode)) rc = kAccessDenied;
  if (rc == kDosOk && (empty || (flags & O_APPEND) != 0) && st.st_nlink > 1) rc = kAccessDenied;
  if (rc == kDosOk && empty && ::ftruncate(fd, 0) != 0)
    rc = DosErrorFromErrno(errno, p.view(), true);
  const int status = fcntl(fd, F_GETFL);
  if (rc == kDosOk && (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0))
    rc = DosErrorFromErrno(errno, p.view());
  if (rc != kDosOk) {
    ::close(fd);
    return rc;
  }
  *file = std::make_unique<PosixFile>(fd, (flags & O_ACCMODE) != O_RDONLY, p.view());
  return kDosOk;
}

int OpenFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kWrite:
      return O_WRONLY | O_CREAT;  // emptied once known to be a file
    case OpenMode::kAppend:
      return O_WRONLY | O_APPEND;
    case OpenMode::kAppendOrMake:
      return O_WRONLY | O_CREAT | O_APPEND;
    case OpenMode::kMakeNew:
      return O_WRONLY | O_CREAT | O_EXCL;
    case OpenMode::kOverwrite:
      return O_WRONLY;
  }
  return O_RDONLY;
}

// The leaf of `w` opened to change what it is (its owner or mode): never
// through a link at the name, and never waiting on a FIFO; -1 with errno.
int OpenToChange(const HeldPlace& w) {
  return OpenAtRetrying(w, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

// The mode of a held leaf, set through a descriptor. A file its owner may
// not read is changed by the C library's way that follows no link.
int SetHeldMode(const HeldPlace& w, std::uint32_t mode) {
  const mode_t bits = static_cast<mode_t>(mode & 07777);
  const int fd = OpenToChange(w);
  if (fd < 0 && errno == ELOOP) return kAccessDenied;
  if (fd < 0 && errno != EACCES) return DosErrorFromErrno(errno);
  if (fd < 0) {
    if (fchmodat(w.dir(), w.leaf(), bits, AT_SYMLINK_NOFOLLOW) != 0)
      return DosErrorFromErrno(errno == EOPNOTSUPP ? EACCES : errno);
    return kDosOk;
  }
  const int rc = fchmod(fd, bits) == 0 ? kDosOk : DosErrorFromErrno(errno);
  ::close(fd);
  return rc;
}

// The owner of a held leaf, set through a descriptor; one only to look
// the file up by where its owner may not read it, a link refused.
int SetHeldOwner(const HeldPlace& w, Owner owner) {
  int fd = OpenToChange(w);
  if (fd < 0 && errno == ELOOP) return kAccessDenied;
  if (fd < 0 && errno != EACCES) return DosErrorFromErrno(errno);
  if (fd < 0) fd = OpenAtRetrying(w, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return DosErrorFromErrno(errno);
  struct stat st;
  int rc = fstat(fd, &st) != 0 ? DosErrorFromErrno(errno) : kDosOk;
  if (rc == kDosOk && S_ISLNK(st.st_mode)) rc = kAccessDenied;
  if (rc == kDosOk && fchownat(fd, "", owner.user, owner.group, AT_EMPTY_PATH) != 0)
    rc = DosErrorFromErrno(errno);
  ::close(fd);
  return rc;
}

// `act(from, to, shown)` on the two names of a rename, each where it is
// acted on; the DOS number of a name that cannot be reached first.
template <typename Act>
int AtBothNames(std::string_view at, std::string_view from, std::string_view to, Act act) {
  HostPath f(at, from), t(at, to);
  if (!f.ok()) return f.error();
  if (!t.ok()) return t.error();
  HeldPlace fw(f.c_str(), HeldPlace::kEntry), tw(t.c_str(), HeldPlace::kEntry);
  if (fw.error() != 0) return fw.error();
  if (tw.error() != 0) return tw.error();
  return act(fw, tw, Judged(tw, t));
}

class PosixDisk final : public Disk {
 public:
  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override {
    if (name.empty()) return kFileNotFound;
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (w.error() != 0) return w.error();
    // Every open waits on nothing; every write goes to no link's target.
    int flags = OpenFlags(mode) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | w.nofollow();
    if (mode != OpenMode::kRead) flags |= O_NOFOLLOW;
    return OpenRegular(w, p, flags, 0666, mode == OpenMode::kWrite, kAccessDenied, file);
  }

  int Create(std::string_view at, std::string_view name, std::uint32_t mode,
             std::unique_ptr<DiskFile>* file) override {
    if (name.empty()) return kFileNotFound;
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (w.error() != 0) return w.error();
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    return OpenRegular(w, p, flags, static_cast<mode_t>(mode & 07777), true, kPathNotFound, file);
  }

  bool OpensForUpdate(std::string_view at, std::string_view name) override {
    if (name.empty()) return false;
    HostPath p(at, name);
    if (!p.ok()) return false;
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (w.error() != 0) return false;
    // Read and write, as DOS's access mode 2; never blocking on a FIFO.
    const int fd = OpenAtRetrying(w, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | w.nofollow());
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  bool IsProgram(std::string_view at, std::string_view name) override {
    HostPath p(at, name);
    if (name.empty() || !p.ok()) return false;
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (!w.held()) return ProgramExists(p.view());
    struct stat st;
    return w.error() == 0 && fstatat(w.dir(), w.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode) && faccessat(w.dir(), w.leaf(), X_OK, 0) == 0;
  }

  bool OthersMayChange(std::string_view at, std::string_view name, std::string* why) override {
    HostPath p(at, name);
    if (!p.ok() || name.empty()) return false;
    if (ForeignOnTheWay(std::string(p.view()), why)) return true;
    char* real = ::realpath(p.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::string led(real);
    std::free(real);
    return ForeignOnTheWay(led, why);
  }

  int Stat(std::string_view at, std::string_view name, FileInfo* info) override {
    return StatAs(at, name, AT_SYMLINK_NOFOLLOW, info);
  }

  int StatTarget(std::string_view at, std::string_view name, FileInfo* info) override {
    return StatAs(at, name, 0, info);
  }

  int RealName(std::string_view at, std::string_view name, std::string* real) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kObject);
    if (w.held()) {
      struct stat st;
      if (w.error() != 0) return w.error();
      if (fstatat(w.dir(), w.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return DosErrorFromErrno(errno);
      *real = w.normal().empty() ? std::string("/") : std::string(w.normal());
      return kDosOk;
    }
    char* found = ::realpath(p.c_str(), nullptr);
    if (found == nullptr) return DosErrorFromErrno(errno, p.view());
    *real = found;
    std::free(found);
    return kDosOk;
  }

  int SetMode(std::string_view at, std::string_view name, std::uint32_t mode) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kObject);
    if (w.error() != 0) return w.error();
    if (w.held()) return SetHeldMode(w, mode);
    if (chmod(p.c_str(), static_cast<mode_t>(mode & 07777)) != 0)
      return DosErrorFromErrno(errno, p.view());
    return kDosOk;
  }

  int SetOwner(std::string_view at, std::string_view name, Owner owner) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kObject);
    if (w.error() != 0) return w.error();
    if (w.held()) return SetHeldOwner(w, owner);
    if (chown(p.c_str(), owner.user, owner.group) != 0) return DosErrorFromErrno(errno, p.view());
    return kDosOk;
  }

  int SetModTime(std::string_view at, std::string_view name, std::int64_t mtime) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kObject);
    if (w.error() != 0) return w.error();
    int fd = OpenAtRetrying(w, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | w.nofollow());
    if (fd < 0 && errno == ELOOP && w.held()) return kAccessDenied;
    if (fd < 0) return DosErrorFromErrno(errno, Judged(w, p));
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
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (w.error() != 0) return w.error();
    if (::unlinkat(w.dir(), w.leaf(), 0) == 0) return kDosOk;
    return DosErrorFromErrno(errno, Judged(w, p));
  }

  int Rename(std::string_view at, std::string_view from, std::string_view to) override {
    return AtBothNames(at, from, to,
                       [](const HeldPlace& fw, const HeldPlace& tw, auto shown) -> int {
                         if (::renameat(fw.dir(), fw.leaf(), tw.dir(), tw.leaf()) == 0)
                           return kDosOk;
                         return DosErrorFromErrno(errno, shown);
                       });
  }

  int RenameNoReplace(std::string_view at, std::string_view from, std::string_view to) override {
    return AtBothNames(at, from, to,
                       [](const HeldPlace& fw, const HeldPlace& tw, auto shown) -> int {
                         return MoveNoReplace(fw, tw, shown);
                       });
  }

  int Inspect(std::string_view at, std::string_view name, FileInfo* info,
              Writers* writers) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (w.error() != 0) return w.error();
    int fd = OpenAtRetrying(w, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return DosErrorFromErrno(errno == ELOOP ? EACCES : errno, Judged(w, p));
    struct stat st;
    int rc = fstat(fd, &st) != 0 ? DosErrorFromErrno(errno, p.view()) : kDosOk;
    if (rc == kDosOk && !S_ISREG(st.st_mode)) rc = kAccessDenied;
    if (rc == kDosOk) {
      FillInfo(st, info);
      *writers = WritersOf(fd);
    }
    ::close(fd);
    return rc;
  }

  int MakeDir(std::string_view at, std::string_view name) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (w.error() != 0) return w.error();
    if (::mkdirat(w.dir(), w.leaf(), 0777) == 0) return kDosOk;
    return DosDirectoryError(errno, Judged(w, p));
  }

  int RemoveDir(std::string_view at, std::string_view name) override {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kEntry);
    if (w.error() != 0) return w.error();
    if (::unlinkat(w.dir(), w.leaf(), AT_REMOVEDIR) == 0) return kDosOk;
    return DosDirectoryError(errno, Judged(w, p));
  }

  int ListFiles(std::string_view at, std::string_view dir, FileLister& lister) override;
  int EmptyDir(std::string_view at, std::string_view dir, std::string* failed) override;
  int HoldDir(std::string_view at, std::string_view dir, HoldAs as,
              std::unique_ptr<HeldDir>* held) override;

  std::uint32_t RunningUser() override { return static_cast<std::uint32_t>(::geteuid()); }

  int FreeSpace(std::string_view at, std::string_view dir, std::uint64_t* bytes) override {
    HostPath p(at, dir);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kObject);
    if (w.error() != 0) return w.error();
    struct statvfs vfs;
    if (w.held()) {
      const int fd = OpenAtRetrying(w, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return DosDirectoryError(errno, {});
      const int rc = fstatvfs(fd, &vfs);
      const int err = errno;
      ::close(fd);
      if (rc != 0) return DosDirectoryError(err, {});
    } else if (statvfs(p.c_str(), &vfs) != 0) {
      return DosDirectoryError(errno, p.view());
    }
    *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    return kDosOk;
  }

  int LockDir(std::string_view at, std::string_view dir, std::unique_ptr<DirLock>* lock) override {
    HostPath p(at, dir);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kObject);
    if (w.error() != 0) return w.error();
    // Opened afresh, never a copy of the held one: the lock is this
    // descriptor's own and goes with it.
    int fd = OpenAtRetrying(w, O_RDONLY | O_DIRECTORY | O_CLOEXEC | w.nofollow());
    if (fd < 0) return DosDirectoryError(errno, Judged(w, p));
    const int rc = ExclusiveLock(fd);
    if (rc != 0) {
      int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? kLockViolation : DosErrorFromErrno(err, p.view());
    }
    *lock = std::make_unique<PosixDirLock>(fd, ShareWithChildren(fd));
    return kDosOk;
  }

  int LockFile(std::string_view at, std::string_view name, bool make,
               std::unique_ptr<DirLock>* lock, bool* made) override;

 private:
  int StatAs(std::string_view at, std::string_view name, int follow, FileInfo* info) {
    HostPath p(at, name);
    if (!p.ok()) return p.error();
    HeldPlace w(p.c_str(), HeldPlace::kObject);
    if (w.error() != 0) return w.error();
    // Below a held directory no link is followed, not even at the end.
    if (w.held()) follow = AT_SYMLINK_NOFOLLOW;
    struct stat st;
    if (fstatat(w.dir(), w.leaf(), &st, follow) != 0) return DosErrorFromErrno(errno, Judged(w, p));
    FillInfo(st, info);
    return kDosOk;
  }
};

int PosixDisk::ListFiles(std::string_view at, std::string_view dir, FileLister& lister) {
  HostPath p(at, dir);
  if (!p.ok()) return kPathNotFound;
  HeldPlace w(p.c_str(), HeldPlace::kObject);
  if (w.error() != 0) return w.error();
  // Opened afresh, so that listings of one directory keep their own places.
  const int fd = OpenAtRetrying(w, O_RDONLY | O_DIRECTORY | O_CLOEXEC | w.nofollow());
  DIR* d = fd >= 0 ? fdopendir(fd) : nullptr;
  if (d == nullptr) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    if (err == ENOENT || err == ENOTDIR || err == ELOOP) return kPathNotFound;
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

int PosixDisk::EmptyDir(std::string_view at, std::string_view dir, std::string* failed) {
  HostPath p(at, dir);
  if (!p.ok() && p.error() != kPathNotFound) return kDosOk;  // no such name
  if (!p.ok()) {
    *failed = std::string(dir);
    return kPathNotFound;  // too long for the host
  }
  HeldPlace w(p.c_str(), HeldPlace::kObject);
  // A link or a missing directory on the way below a held one: nothing
  // there to empty, as for a missing `dir`.
  if (w.error() == kPathNotFound) return kDosOk;
  if (w.error() != 0) {
    *failed = std::string(dir);
    return w.error();
  }
  int dfd = OpenAtRetrying(w, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return kDosOk;
    *failed = std::string(dir);
    return DosErrorFromErrno(errno, p.view());
  }
  return EmptyOpenDirectory(dfd, std::string(dir), failed);
}

class PosixHeldDir final : public HeldDir {
 public:
  explicit PosixHeldDir(std::uint64_t key) : key_(key) {}
  ~PosixHeldDir() override { LetGo(key_); }

 private:
  std::uint64_t key_;
};

int PosixDisk::HoldDir(std::string_view at, std::string_view dir, HoldAs as,
                       std::unique_ptr<HeldDir>* held) {
  HostPath p(at, dir);
  if (!p.ok()) return p.error();
  char normal[PATH_MAX];
  if (!NormalPath(p.c_str(), normal, sizeof normal)) return kPathNotFound;
  // The root cannot be renamed or replaced, so holding it gains nothing,
  // and every link of the system (/bin on many) would stop being followed.
  if (normal[0] == '\0' || std::strcmp(normal, "/") == 0) {
    *held = std::make_unique<HeldDir>();
    return kDosOk;
  }
  HeldPlace w(p.c_str(), HeldPlace::kObject);
  if (w.error() != 0) return w.error();
  // The user's links on the way to a named directory are followed this
  // once; below a held one, and for one of our own, none is.
  const int nofollow = as == HoldAs::kOwn ? O_NOFOLLOW : w.nofollow();
  const int fd = OpenAtRetrying(w, O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
  if (fd < 0) {
    // A link refused says ENOTDIR beside O_DIRECTORY: it is still a link.
    struct stat st;
    const int err = errno;
    if (nofollow != 0 && (err == ELOOP || err == ENOTDIR) &&
        fstatat(w.dir(), w.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      return kAccessDenied;
    return DosDirectoryError(err == ELOOP ? EACCES : err, Judged(w, p));
  }
  struct stat st;
  if (as == HoldAs::kOwn && (fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
    ::close(fd);
    return kAccessDenied;
  }
  *held = std::make_unique<PosixHeldDir>(HoldPath(normal, fd));
  return kDosOk;
}

int PosixDisk::LockFile(std::string_view at, std::string_view name, bool make,
                        std::unique_ptr<DirLock>* lock, bool* made) {
  HostPath p(at, name);
  if (!p.ok()) return p.error();
  HeldPlace w(p.c_str(), HeldPlace::kEntry);
  if (w.error() != 0) return w.error();
  *made = false;
  // Each turn: open, lock, and see whether the name still leads to what was
  // locked. Another run renames a new file over the name only while it
  // holds the lock, so a turn or two settles it.
  for (int turn = 0; turn < 100; ++turn) {
    bool making = false;
    int fd = -1;
    if (make) {
      fd = OpenAtRetrying(w, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
      making = fd >= 0;
    }
    // Without blocking: a FIFO must not hang the open.
    if (fd < 0) fd = OpenAtRetrying(w, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | w.nofollow());
    if (fd < 0) return DosErrorFromErrno(errno, Judged(w, p));
    struct stat st, now;
    if (::fstat(fd, &st) != 0 || (!make && !S_ISREG(st.st_mode))) {
      ::close(fd);
      return kFileNotFound;
    }
    const int rc = ExclusiveLock(fd);
    if (rc != 0) {
      const int err = errno;
      ::close(fd);
      return err == EWOULDBLOCK ? kLockViolation : DosErrorFromErrno(err, p.view());
    }
    const int follow = w.held() ? AT_SYMLINK_NOFOLLOW : 0;
    if (fstatat(w.dir(), w.leaf(), &now, follow) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino) {
      *made = making;
      *lock = std::make_unique<PosixDirLock>(fd, -1);
      return kDosOk;
    }
    ::close(fd);
  }
  return kLockViolation;
}

}  // namespace

std::unique_ptr<Disk> MakeHostDisk() { return std::make_unique<PosixDisk>(); }
