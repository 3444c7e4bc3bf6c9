#include "host/posix/held_dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/dos_error.h"
#include "host/posix/posix_error.h"

namespace {

struct Hold {
  std::string path;
  int fd;
  std::uint64_t key;
};

// Read by every disk call from any thread, changed rarely: a shared lock,
// and a count that spares the lock while nothing is held.
std::shared_mutex holds_mutex;
std::vector<Hold> holds;
std::atomic<std::size_t> hold_count{0};
std::uint64_t next_key = 1;

// Appends the components of `path` to the normal path `out` of `*size`
// bytes; false when they do not fit.
bool AddComponents(std::string_view path, char* out, std::size_t* size, std::size_t cap) {
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t end = i;
    while (end < path.size() && path[end] != '/') ++end;
    const std::string_view part = path.substr(i, end - i);
    i = end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      while (*size > 0 && out[*size - 1] != '/') --*size;
      if (*size > 0) --*size;
      continue;
    }
    if (*size + 1 + part.size() >= cap) return false;
    out[(*size)++] = '/';
    std::memcpy(out + *size, part.data(), part.size());
    *size += part.size();
  }
  out[*size] = '\0';
  return true;
}

int WalkError(int err) {
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) return kPathNotFound;
  return DosErrorFromErrno(err);
}

// The directory `name` of `dir`, never through a link, as a descriptor
// good only to look names up in; -1 with errno.
int OpenStep(int dir, const char* name) {
  int fd;
  do {
    fd = ::openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The first component of `rest` (`size` bytes, no leading "/") into
// `name`, or "." when it is empty; false when it is too long for a name.
bool FirstName(const char* rest, std::size_t size, char (&name)[NAME_MAX + 1], std::size_t* used) {
  std::size_t n = 0;
  while (n < size && rest[n] != '/') ++n;
  if (n == 0) {
    std::memcpy(name, ".", 2);
  } else {
    if (n > NAME_MAX) return false;
    std::memcpy(name, rest, n);
    name[n] = '\0';
  }
  *used = n;
  return true;
}

// The current directory's name, kept with its identity: the directory
// stays the one it was while the name it was entered by may be taken by
// another (the host's own answer would then be its new name, which no
// hold knows).
std::mutex here_mutex;
char here_path[PATH_MAX];
std::size_t here_size = 0;
dev_t here_device = 0;
ino_t here_inode = 0;
bool here_known = false;

// The current directory's normal name into `out`, as it was last known
// while it is the same directory; false when there is none that fits.
bool CurrentDir(char* out, std::size_t cap, std::size_t* size) {
  struct stat st;
  if (::stat(".", &st) != 0) return false;
  std::lock_guard<std::mutex> hold(here_mutex);
  if (!here_known || st.st_dev != here_device || st.st_ino != here_inode) {
    here_known = false;
    if (::getcwd(here_path, sizeof here_path) == nullptr) return false;
    here_size = std::strlen(here_path);
    if (here_size == 1) here_size = 0;  // the root
    here_device = st.st_dev;
    here_inode = st.st_ino;
    here_known = true;
  }
  if (here_size >= cap) return false;
  std::memcpy(out, here_path, here_size);
  *size = here_size;
  return true;
}

}  // namespace

bool NormalPath(const char* path, char* out, std::size_t cap) {
  std::size_t size = 0;
  if (path[0] != '/' && !CurrentDir(out, cap, &size)) return false;
  return AddComponents(path, out, &size, cap);
}

void NoteCurrentDir(const char* normal) {
  struct stat st;
  const bool known = ::stat(".", &st) == 0;
  std::lock_guard<std::mutex> hold(here_mutex);
  here_known = false;
  if (!known || normal == nullptr) return;
  here_size = std::strlen(normal);
  std::memcpy(here_path, normal, here_size + 1);
  here_device = st.st_dev;
  here_inode = st.st_ino;
  here_known = true;
}

std::uint64_t HoldPath(std::string_view path, int fd) {
  // Known from now on by the name it has now, for names relative to it.
  char here[PATH_MAX];
  std::size_t size = 0;
  (void)CurrentDir(here, sizeof here, &size);
  std::unique_lock<std::shared_mutex> hold(holds_mutex);
  const std::uint64_t key = next_key++;
  holds.push_back({std::string(path), fd, key});
  hold_count.store(holds.size(), std::memory_order_release);
  return key;
}

void LetGo(std::uint64_t key) {
  std::unique_lock<std::shared_mutex> hold(holds_mutex);
  for (auto it = holds.begin(); it != holds.end(); ++it) {
    if (it->key != key) continue;
    ::close(it->fd);
    holds.erase(it);
    break;
  }
  hold_count.store(holds.size(), std::memory_order_release);
}

HeldPlace::HeldPlace(const char* path, Kind kind) : leaf_(path) {
  if (hold_count.load(std::memory_order_acquire) == 0) return;
  // A name that cannot be made absolute could be below a held directory:
  // it is refused rather than looked up along its path.
  if (!NormalPath(path, normal_, sizeof normal_)) {
    held_ = true;
    error_ = kPathNotFound;
    return;
  }
  size_ = std::strlen(normal_);
  const char* last = std::strrchr(normal_, '/');
  if (kind == kEntry && last == nullptr) return;  // the root is no entry
  const std::size_t last_at = last != nullptr ? static_cast<std::size_t>(last - normal_) : 0;
  const std::size_t limit = kind == kEntry ? last_at : size_;
  std::shared_lock<std::shared_mutex> hold(holds_mutex);
  const Hold* best = nullptr;
  for (const Hold& h : holds) {
    const std::size_t m = h.path.size();
    if (m > limit || (m < size_ && normal_[m] != '/') ||
        std::memcmp(normal_, h.path.data(), m) != 0)
      continue;
    if (best == nullptr || m >= best->path.size()) best = &h;  // the longest, then the latest
  }
  if (best == nullptr) return;
  const std::size_t m = best->path.size();
  held_ = true;
  // The held directory itself, or the walk to the leaf's directory.
  const char* rest = m == size_ ? normal_ + size_ : normal_ + m + 1;
  const std::size_t rest_size = m == size_ || last_at == m ? 0 : last_at - m - 1;
  leaf_ = m == size_ ? "." : last + 1;
  char name[NAME_MAX + 1];
  std::size_t used = 0;
  if (rest_size > 0 && !FirstName(rest, rest_size, name, &used)) {
    error_ = kPathNotFound;
    return;
  }
  // A leaf of the held directory itself needs no walk: a copy of its
  // descriptor, no lookup that could fail.
  const int first =
      rest_size == 0 ? ::fcntl(best->fd, F_DUPFD_CLOEXEC, 0) : OpenStep(best->fd, name);
  hold.unlock();
  if (first < 0) {
    error_ = WalkError(errno);
    return;
  }
  fd_ = first;
  if (used < rest_size) error_ = Walk(rest + used + 1, rest_size - used - 1);
}

HeldPlace::~HeldPlace() {
  if (fd_ >= 0) ::close(fd_);
}

// Goes down the components of `rest` from the directory `from`, one at a
// time; `fd_` is where the walk got to.
int HeldPlace::Walk(const char* rest, std::size_t size) {
  while (size > 0) {
    char name[NAME_MAX + 1];
    std::size_t used = 0;
    if (!FirstName(rest, size, name, &used)) return kPathNotFound;
    const int next = OpenStep(fd_, name);
    if (next < 0) return WalkError(errno);
    ::close(fd_);
    fd_ = next;
    if (used >= size) break;
    rest += used + 1;
    size -= used + 1;
  }
  return kDosOk;
}

int HeldDirToEnter(const char* path, int* fd) {
  *fd = -1;
  HeldPlace w(path, HeldPlace::kObject);
  if (!w.held()) return kDosOk;
  if (w.error() != 0) return w.error();
  do {
    *fd = ::openat(w.dir(), w.leaf(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (*fd < 0 && errno == EINTR);
  return *fd >= 0 ? kDosOk : DosDirectoryError(errno, {});
}
