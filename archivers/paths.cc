/*
 * Checks member names, then creates, finishes and removes files and folders relative to open
 * folder descriptors. Landing sends each member's path through its FolderChain to get the parent's
 * descriptor, then acts on the last part alone; unless Keep() was called, its destructor removes
 * the top-level names it recorded. Members should land first and folders be finished afterwards,
 * since a folder's final mode may shut out later work. Descriptors passed in are borrowed and must
 * outlive the objects using them. Failures travel as errno up to the method that turns them into a
 * Problem, so nothing may disturb errno in between.
 */
#include "archivers/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/archiver_exit.h"

namespace archiver {
namespace {

constexpr std::size_t kNameMax = 255;

// The views point into `path`, which must outlive them. A leading or doubled slash gives an empty
// part, but a trailing one gives none: "a//b/" becomes "a", "", "b".
std::vector<std::string_view> Parts(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string_view TopPart(std::string_view path) { return path.substr(0, path.find('/')); }

bool HasControl(std::string_view name) {
  // Unsigned, because where char is signed the bytes of UTF-8 letters would be negative and count
  // as below 32.
  for (unsigned char c : name)
    if (c < 32 || c == 127) return true;
  return false;
}

const char* PartFault(std::string_view part) {
  if (part.empty()) return "an empty part (a slash at the start, the end or twice)";
  if (part == ".") return "a part \".\"";
  if (part == "..") return "a part \"..\"";
  if (part.size() > kNameMax) return "a part longer than 255 bytes";
  if (part.find('\\') != std::string_view::npos)
    return "a backslash, which DOS takes for a folder separator";
  return nullptr;
}

// The folder `name` in `dirfd`, as a place to open names from and never
// through a link: a link, like a file, is ENOTDIR.
int OpenWay(int dirfd, const char* name) {
  return openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Closes `fd` and keeps errno as it was.
void CloseKeepingErrno(int fd) {
  const int err = errno;
  close(fd);
  errno = err;
}

}  // namespace

const char* PathFault(std::string_view path) {
  if (path.empty()) return "an empty name";
  if (path[0] == '/') return "a name from the root";
  if (HasControl(path)) return "a control character";
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    // At the last part `slash` is npos, and the huge length is cut to what remains. For "a/" the
    // second round starts at the very end, which substr allows, and yields the empty part that
    // PartFault refuses.
    const std::string_view part = path.substr(start, slash - start);
    if (const char* fault = PartFault(part)) return fault;
    if (slash == std::string_view::npos) return nullptr;
    start = slash + 1;
  }
}

const char* FileNameFault(std::string_view name) {
  if (name.empty()) return "an empty name";
  if (HasControl(name)) return "a control character";
  if (name.find('/') != std::string_view::npos) return "a '/', which no file name can hold";
  return PartFault(name);
}

int OpenFolder(int dirfd, const char* name) {
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Works as far as it can and reports nothing: if an entry cannot be removed, the final rmdir fails
// too and the folder stays.
void RemoveTree(int dirfd, const char* name) {
  struct stat st;
  if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dirfd, name, 0);
    return;
  }
  // Opened up through its descriptor, never by name: the name may be a
  // link by now.
  int fd = OpenFolder(dirfd, name);
  // A folder its owner cannot read will not open, so its mode is widened by name just for this
  // case, then the open is tried again.
  if (fd < 0 && errno == EACCES &&
      fchmodat(dirfd, name, (st.st_mode & 0777) | 0700, AT_SYMLINK_NOFOLLOW) == 0)
    fd = OpenFolder(dirfd, name);
  if (fd < 0) return;
  // Being readable is not enough: removing entries also takes write and search permission, so 0555
  // becomes 0755 here. The fresh fstat describes the folder actually opened.
  if (fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700)
    (void)!fchmod(fd, (st.st_mode & 0777) | 0700);
  // On success the stream owns `fd`, so closedir closes it; only the failure path closes it
  // directly. The recursion below still uses `fd`, so closedir has to come after it.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return;
  }
  // The names first: a folder changing under readdir may skip some.
  std::vector<std::string> names;
  while (const dirent* e = readdir(dir)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const std::string& n : names) RemoveTree(fd, n.c_str());
  closedir(dir);
  unlinkat(dirfd, name, AT_REMOVEDIR);
}

bool MoveNoReplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return true;
  // Only these two errors mean the flag or the call is not supported. Others, such as EEXIST or
  // EXDEV, are the real answer and go to the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: look first (no one else writes there).
  struct stat st;
  // The link itself is looked at, so even a dangling link counts as a name in the way.
  if (fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(from_dir, from, to_dir, to) == 0;
}

// ---- FolderChain ---------------------------------------------------------

FolderChain::FolderChain(int root_fd, bool make) : root_(root_fd), make_(make) {}

FolderChain::~FolderChain() { CloseAll(); }

void FolderChain::CloseAll() {
  while (!open_.empty()) {
    close(open_.back().second);
    open_.pop_back();
  }
}

// Keeps the leading parts shared with the last path and opens only the rest. After "a/b/c", asking
// for "a/d" keeps "a", closes "c" and "b", and opens "d" below "a". The caller must not close the
// result: it belongs to the chain, or is the borrowed root when `path` is empty. After a failure
// the parts opened so far stay in the chain for the next call.
int FolderChain::Open(std::string_view path, std::string* failed_part) {
  const std::vector<std::string_view> parts = Parts(path);
  std::size_t same = 0;
  while (same < open_.size() && same < parts.size() && open_[same].first == parts[same]) ++same;
  while (open_.size() > same) {
    close(open_.back().second);
    open_.pop_back();
  }
  std::string so_far;
  for (std::size_t i = 0; i < same; ++i) (so_far += parts[i]) += '/';
  for (std::size_t i = same; i < parts.size(); ++i) {
    const int parent = i == 0 ? root_ : open_.back().second;
    const std::string name(parts[i]);
    so_far += name;
    if (make_) {
      if (mkdirat(parent, name.c_str(), 0700) == 0) {
        // Recorded without a trailing slash, the form in which Made() and the EEXIST test below
        // look paths up. That test lets a folder made earlier be reopened after the chain has
        // moved elsewhere.
        made_.insert(so_far);
        if (i == 0) made_at_top_.push_back(name);
      } else if (errno != EEXIST || made_.count(so_far) == 0) {
        *failed_part = so_far;
        return -1;  // errno: EEXIST for a part that was there before
      }
    }
    const int fd = OpenFolder(parent, name.c_str());
    if (fd < 0) {
      *failed_part = so_far;
      return -1;
    }
    open_.emplace_back(name, fd);
    so_far += '/';
  }
  return parts.empty() ? root_ : open_.back().second;
}

// ---- Landing -------------------------------------------------------------

Landing::Landing(int target_fd) : target_(target_fd), chain_(target_fd, true) {}

Landing::~Landing() {
  chain_.CloseAll();
  if (kept_) return;
  // Top-level names are enough, since RemoveTree takes everything below them. `target_` must still
  // be open here.
  for (const std::string& name : made_files_at_top_) RemoveTree(target_, name.c_str());
  for (const std::string& name : chain_.MadeAtTop()) RemoveTree(target_, name.c_str());
}

// Tells a clash inside the archive from one with the target's old contents. A folder made here
// started out empty, so a clash below it is blamed on the archive: with "d" made here, "d/README"
// and then "d/readme" on a file system that ignores case gives kBadArchive.
bool Landing::FailMaking(std::string_view path, int err, Problem* p) {
  const std::string top(TopPart(path));
  const bool ours =
      chain_.Made(top) || std::find(made_files_at_top_.begin(), made_files_at_top_.end(), top) !=
                              made_files_at_top_.end();
  switch (err) {
    case EEXIST:
    case ELOOP:
    case ENOTDIR:
      if (ours)
        return Fail(p, kBadArchive,
                    Shown(path) +
                        " lands on another member (this file system does not tell "
                        "their names apart)");
      if (err == EEXIST) return Fail(p, kCannotWork, Shown(path) + " exists already in the target");
      return Fail(
          p, kCannotWork,
          Shown(path) + " in the target is a link or a file: nothing is written through it");
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
      return Fail(p, kBadArchive, Shown(path) + ": a name this file system cannot hold");
    default:
      return FailErrno(p, Shown(path), err);
  }
}

int Landing::Parent(std::string_view path, std::string_view* base, Problem* p) {
  const std::size_t slash = path.rfind('/');
  // A member without a slash has the empty parent, for which the chain returns the target itself.
  const std::string_view parent = slash == std::string_view::npos ? "" : path.substr(0, slash);
  *base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string failed;
  const int fd = chain_.Open(parent, &failed);
  // `failed` names the part that stopped the chain, which may be a folder well above the member,
  // so the message points at the real obstacle.
  if (fd < 0) FailMaking(failed, errno, p);
  return fd;
}

int Landing::Folder(std::string_view path, Problem* p) {
  std::string failed;
  const int fd = chain_.Open(path, &failed);
  if (fd < 0) FailMaking(failed, errno, p);
  return fd;
}

// Call only after the member was created: a name noted earlier would make the destructor delete
// something that was already in the target. Deeper members need no note, as their top folder is in
// the chain's own list.
void Landing::MadeTop(std::string_view path) {
  if (path.find('/') == std::string_view::npos) made_files_at_top_.emplace_back(path);
}

int Landing::CreateFile(std::string_view path, Problem* p) {
  std::string_view base;
  const int dir = Parent(path, &base, p);
  if (dir < 0) return -1;
  // O_EXCL makes an existing name an error, even a dangling link, so old contents are never opened
  // or cut short.
  const int fd = openat(dir, std::string(base).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    FailMaking(path, errno, p);
    return -1;
  }
  MadeTop(path);
  return fd;
}

bool Landing::MakeLink(std::string_view path, const std::string& to, Problem* p) {
  std::string_view base;
  const int dir = Parent(path, &base, p);
  if (dir < 0) return false;
  if (symlinkat(to.c_str(), dir, std::string(base).c_str()) != 0) return FailMaking(path, errno, p);
  MadeTop(path);
  return true;
}

bool Landing::MoveIn(int from_dir, const char* from, std::string_view path, Problem* p) {
  std::string_view base;
  const int dir = Parent(path, &base, p);
  if (dir < 0) return false;
  if (!MoveNoReplace(from_dir, from, dir, std::string(base).c_str()))
    return FailMaking(path, errno, p);
  MadeTop(path);
  return true;
}

// Finish inner folders before outer ones. With "a" already set to mode 0, an ordinary user could
// no longer open "a/b" through it; and adding an entry later would change the time set here.
// Folder() makes the path if it is missing.
bool Landing::FinishFolder(std::string_view path, mode_t mode, const std::time_t* mtime,
                           Problem* p) {
  const int fd = Folder(path, p);
  if (fd < 0) return false;
  if (fchmod(fd, mode) != 0) return FailErrno(p, Shown(path), errno);
  if (mtime == nullptr) return true;
  // The first entry is the access time, left as it is; the second is the modification time in
  // whole seconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {*mtime, 0}};
  if (futimens(fd, times) != 0) return FailErrno(p, Shown(path), errno);
  return true;
}

bool Landing::FinishLink(std::string_view path, std::time_t mtime, Problem* p) {
  std::string_view base;
  const int dir = Parent(path, &base, p);
  if (dir < 0) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  // Without the flag the time would go to whatever the link points at.
  if (utimensat(dir, std::string(base).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    return FailErrno(p, Shown(path), errno);
  return true;
}

// ---- PrivateFolder -------------------------------------------------------

PrivateFolder::~PrivateFolder() {
  // `dir_` is borrowed, so only `fd_` is closed, but `dir_` must still be open for the removal.
  if (fd_ >= 0) close(fd_);
  if (!name_.empty()) RemoveTree(dir_, name_.c_str());
}

bool PrivateFolder::Make(int dirfd, Problem* p) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != sizeof random)
      return FailErrno(p, "getrandom", errno);
    char name[32];
    std::snprintf(name, sizeof name, ".trovex-%02x%02x%02x%02x%02x%02x", random[0], random[1],
                  random[2], random[3], random[4], random[5]);
    // mkdirat both tests and claims the name, so a taken one just leads to another draw, up to 100
    // in all.
    if (mkdirat(dirfd, name, 0700) != 0) {
      if (errno == EEXIST) continue;
      return FailErrno(p, "a private folder in the target", errno);
    }
    dir_ = dirfd;
    // Set before the open, so that the destructor removes the folder even if opening it fails.
    name_ = name;
    fd_ = OpenFolder(dirfd, name);
    if (fd_ < 0) return FailErrno(p, name_, errno);
    return true;
  }
  return Fail(p, kCannotWork, "cannot find a free name for a private folder in the target");
}

// ---- room ----------------------------------------------------------------

bool CheckRoom(int dirfd, const std::vector<std::uint64_t>& sizes, std::uint64_t folders,
               Problem* p) {
  struct statvfs vfs;
  if (fstatvfs(dirfd, &vfs) != 0) return FailErrno(p, "the target's file system", errno);
  // statvfs counts free blocks in units of f_frsize; f_bsize stands in when that is zero.
  const std::uint64_t block = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  // Sums saturate: a lying archive may declare sizes near 2^64.
  constexpr std::uint64_t kMax = UINT64_MAX;
  auto add = [](std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; };
  std::uint64_t need = 0;
  for (std::uint64_t size : sizes) {
    // Rounds up without adding to `size` first, which could wrap. With 4096-byte blocks, 4097
    // bytes take 2 blocks, or 8192 bytes, and an empty file takes none.
    const std::uint64_t blocks = size / block + (size % block != 0);
    // Rounding up can pass the top of the range: size 2^64-1 gives 2^52 blocks of 4096, whose
    // product would wrap to 0, so it is pinned to kMax.
    need = add(need, blocks > kMax / block ? kMax : blocks * block);
  }
  need = add(need, folders > kMax / block ? kMax : folders * block);
  const std::uint64_t free_bytes =
      vfs.f_bavail > kMax / block ? kMax : static_cast<std::uint64_t>(vfs.f_bavail) * block;
  if (need > free_bytes)
    return Fail(p, kDoesNotFit,
                "the archive unpacks to " + std::to_string(need) + " bytes on this disk, but " +
                    std::to_string(free_bytes) + " are free");
  const std::uint64_t files = add(sizes.size(), folders);
  // A total of zero means the file system keeps no count of file slots, so there is nothing to
  // compare with.
  if (vfs.f_files != 0 && files > vfs.f_favail)
    return Fail(p, kDoesNotFit,
                "the archive unpacks to " + std::to_string(files) + " files and folders, but " +
                    std::to_string(vfs.f_favail) + " more fit on this disk");
  return true;
}

// ---- the archive and the target -------------------------------------------

std::string WayFault(const std::string& path, const std::string& failed, int err) {
  std::string at = Shown(failed);
  // Both paths are named only when they differ, so a fault in the last folder is not shown twice.
  if (!path.empty() && failed != path) at = Shown(path) + ": " + at;
  if (err == ELOOP || err == ENOTDIR)
    return at + " is a link or not a folder: nothing is reached through it";
  if (err == ENOENT) return at + ": no such folder";
  return at + ": " + std::strerror(err);
}

// Empty and "." parts are dropped but ".." is kept and opened like any folder: "a/./b//c" opens
// "a", then "b", and leaves "c" in `*base`. The caller owns the descriptor, which is O_PATH: good
// for the *at calls, not for reading the folder.
int OpenParentOf(std::string_view path, std::string* base, std::string* failed) {
  std::vector<std::string_view> parts;
  for (std::string_view part : Parts(path))
    if (!part.empty() && part != ".") parts.push_back(part);
  base->assign(parts.empty() ? std::string_view() : parts.back());
  if (!parts.empty()) parts.pop_back();
  if (!path.empty() && path[0] == '/') {
    std::string parent = "/";
    for (std::string_view part : parts) (parent += part) += '/';
    const int fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) *failed = parent;
    return fd;
  }
  int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) *failed = ".";
  std::string so_far;
  for (std::size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
    const std::string part(parts[i]);
    so_far += part;
    const int next = OpenWay(fd, part.c_str());
    // The parent is no longer needed once the next folder has been tried, but the caller still has
    // to see why that open failed.
    CloseKeepingErrno(fd);
    fd = next;
    if (fd < 0) *failed = so_far;
    so_far += '/';
  }
  return fd;
}

std::string PathOfFolder(int fd, const std::string& by_name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  struct stat by_fd, self;
  // Comparing device and inode shows that the entry really leads to this folder. The path holds
  // only while `fd` is open, and "self" means whichever process looks it up.
  if (stat(proc.c_str(), &by_fd) == 0 && fstat(fd, &self) == 0 && by_fd.st_dev == self.st_dev &&
      by_fd.st_ino == self.st_ino)
    return proc;
  return by_name;
}

int OpenArchive(const std::string& path, Problem* p) {
  std::string base, failed;
  const int parent = OpenParentOf(path, &base, &failed);
  if (parent < 0) {
    const int err = errno;
    Fail(p, kBadArchive, err == ENOENT ? "no such archive" : WayFault("", failed, err));
    return -1;
  }
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; the S_ISREG test below then turns
  // the FIFO away. An empty `base` means the path named a folder such as "." or "/", reported as
  // EISDIR without an open.
  const int fd = base.empty() ? -1
                              : openat(parent, base.c_str(),
                                       O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  // Copied before close, which may change errno.
  const int err = base.empty() ? EISDIR : errno;
  close(parent);
  if (fd < 0) {
    Fail(p, kBadArchive,
         err == ENOENT  ? "no such archive"
         : err == ELOOP ? "a link: an archive is read only where it lies"
                        : std::string("cannot be read: ") + std::strerror(err));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail(p, kBadArchive, "not a file (a folder, FIFO, socket or device)");
    return -1;
  }
  return fd;
}

namespace {

// The folder `path`, made first (one level) when `make`.
int OpenFolderPath(const std::string& path, bool make, Problem* p) {
  std::string base, failed;
  const int parent = OpenParentOf(path, &base, &failed);
  if (parent < 0) {
    Fail(p, kCannotWork, WayFault(path, failed, errno));
    return -1;
  }
  // An existing name is no error here; OpenFolder below decides whether it is a real folder. The
  // umask trims 0777, as it does for mkdir.
  if (make && !base.empty() && mkdirat(parent, base.c_str(), 0777) != 0 && errno != EEXIST) {
    FailErrno(p, Shown(path) + ": cannot make the folder", errno);
    close(parent);
    return -1;
  }
  // With no last part, "." reopens the parent itself, this time readable rather than O_PATH.
  const int fd = OpenFolder(parent, base.empty() ? "." : base.c_str());
  if (fd < 0) Fail(p, kCannotWork, WayFault(path, path, errno));
  close(parent);  // after errno was read
  return fd;
}

}  // namespace

int OpenTarget(const std::string& path, Problem* p) { return OpenFolderPath(path, true, p); }

int OpenSource(const std::string& path, Problem* p) { return OpenFolderPath(path, false, p); }

}  // namespace archiver
