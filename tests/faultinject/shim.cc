// An LD_PRELOAD library for the reliability tests: it counts the host
// operations a program makes and fails the chosen one with the chosen
// errno (see fault.h). Only the tests preload it; the programs never link
// it, so it can change nothing in their behaviour otherwise.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/faultinject/fault.h"

extern "C" char** environ;

namespace {

using faultinject::Kind;
using faultinject::Report;

// How the chosen call goes: failed (for writes also cut short, with or
// without a full disk after), held until the test lets it go, or the end
// of the program.
enum class WriteMode { kFail, kShort, kPartial, kHold, kKill };

struct Config {
  bool ready = false;
  int kind = -1;
  unsigned long long at = 0;
  int err = 0;
  WriteMode write_mode = WriteMode::kFail;
  char match[256] = {};            // only calls on files whose name holds it
  unsigned long long matched = 0;  // ... counted here
  bool files_only = false;         // writes and closes of regular files only
  char hold[512] = {};             // the FIFOs' common name, for kHold
};

Config g_config;
Report g_local;  // when there is no report file
Report* g_report = &g_local;
int g_full_fd = -1;  // a descriptor whose disk a short write filled
constexpr int kTrackedFds = 4096;
bool g_writable[kTrackedFds];
bool g_written[kTrackedFds];

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

#define REAL(name) static auto real_##name = Real<decltype(&::name)>(#name)

struct ErrnoName {
  const char* name;
  int value;
};
constexpr ErrnoName kErrnoNames[] = {
    {"ENOENT", ENOENT},   {"EACCES", EACCES}, {"EPERM", EPERM},         {"EMFILE", EMFILE},
    {"ENFILE", ENFILE},   {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT},       {"EIO", EIO},
    {"EEXIST", EEXIST},   {"EBUSY", EBUSY},   {"ENOTEMPTY", ENOTEMPTY}, {"EXDEV", EXDEV},
    {"EROFS", EROFS},     {"ENOMEM", ENOMEM}, {"ENOEXEC", ENOEXEC},     {"EINTR", EINTR},
    {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP},   {"EFBIG", EFBIG},         {"EAGAIN", EAGAIN},
};

int ParseErrno(const char* s) {
  for (const ErrnoName& e : kErrnoNames)
    if (std::strcmp(s, e.name) == 0) return e.value;
  return std::atoi(s);
}

void RemoveFromEnvironment(const char* prefix) {
  std::size_t len = std::strlen(prefix);
  char** out = environ;
  for (char** p = environ; p != nullptr && *p != nullptr; ++p)
    if (std::strncmp(*p, prefix, len) != 0) *out++ = *p;
  if (environ != nullptr) *out = nullptr;
}

void MapReport(const char* path) {
  REAL(open);
  REAL(close);
  int fd = real_open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (ftruncate(fd, sizeof(Report)) == 0) {
    void* p = mmap(nullptr, sizeof(Report), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) g_report = static_cast<Report*>(p);
  }
  real_close(fd);
}

void Configure() {
  if (g_config.ready) return;
  g_config.ready = true;
  if (const char* report = std::getenv("TROVEX_FAULT_REPORT")) MapReport(report);
  if (const char* files = std::getenv("TROVEX_FAULT_FILES")) g_config.files_only = *files == '1';
  if (const char* hold = std::getenv("TROVEX_FAULT_HOLD"))
    std::snprintf(g_config.hold, sizeof g_config.hold, "%s", hold);
  if (const char* match = std::getenv("TROVEX_FAULT_MATCH"))
    std::snprintf(g_config.match, sizeof g_config.match, "%s", match);
  if (const char* fault = std::getenv("TROVEX_FAULT")) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s", fault);
    char* save = nullptr;
    const char* kind = strtok_r(buf, ":", &save);
    const char* at = strtok_r(nullptr, ":", &save);
    const char* err = strtok_r(nullptr, ":", &save);
    const char* mode = strtok_r(nullptr, ":", &save);
    for (int k = 0; kind != nullptr && k < faultinject::kKinds; ++k)
      if (std::strcmp(kind, faultinject::kKindName[k]) == 0) g_config.kind = k;
    g_config.at = at != nullptr ? std::strtoull(at, nullptr, 10) : 0;
    g_config.err = err != nullptr ? ParseErrno(err) : EIO;
    if (mode != nullptr && std::strcmp(mode, "short") == 0) g_config.write_mode = WriteMode::kShort;
    if (mode != nullptr && std::strcmp(mode, "partial") == 0)
      g_config.write_mode = WriteMode::kPartial;
    if (mode != nullptr && std::strcmp(mode, "hold") == 0) g_config.write_mode = WriteMode::kHold;
    if (mode != nullptr && std::strcmp(mode, "kill") == 0) g_config.write_mode = WriteMode::kKill;
  }
  RemoveFromEnvironment("LD_PRELOAD=");
  RemoveFromEnvironment("TROVEX_FAULT");
}

__attribute__((constructor)) void Init() { Configure(); }

// The program waits here until the test lets it go: it says so on one
// FIFO and reads a line from the other. Opening a FIFO blocks until the
// other end is open too, so neither side needs a clock.
void Hold(const char* name) {
  REAL(open);
  REAL(write);
  REAL(close);
  g_report->fired = 1;
  std::snprintf(g_report->what, sizeof g_report->what, "held before %s", name ? name : "");
  char path[600];
  std::snprintf(path, sizeof path, "%s.held", g_config.hold);
  int fd = real_open(path, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)!real_write(fd, "held\n", 5);
    real_close(fd);
  }
  std::snprintf(path, sizeof path, "%s.go", g_config.hold);
  fd = real_open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char c = 0;
    while (read(fd, &c, 1) < 0 && errno == EINTR) {
    }
    real_close(fd);
  }
}

// Counts a call of `kind` on the file `name`; true when it is the one to
// fail. The one to hold waits here and goes on; the one to kill at ends
// the program here, unless it is a write, which goes half way first.
bool Hit(Kind kind, const char* name) {
  Configure();
  ++g_report->calls[kind];
  if (g_config.kind != kind || g_config.at == 0) return false;
  if (g_config.match[0] != '\0' &&
      (name == nullptr || std::strstr(name, g_config.match) == nullptr))
    return false;
  if (++g_config.matched != g_config.at) return false;
  if (g_config.write_mode == WriteMode::kHold) {
    const int saved = errno;
    Hold(name);
    errno = saved;
    return false;
  }
  if (g_config.write_mode == WriteMode::kKill && kind != faultinject::kWrite) {
    g_report->fired = 1;
    std::snprintf(g_report->what, sizeof g_report->what, "killed at %s", name ? name : "");
    kill(getpid(), SIGKILL);
  }
  return true;
}

// The same for a call on a descriptor, named by the file it is open on.
bool HitFd(Kind kind, int fd) {
  Configure();
  if (g_config.files_only) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  }
  if (g_config.match[0] == '\0' || g_config.kind != kind) return Hit(kind, nullptr);
  char link[64], target[1024];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  target[n > 0 ? n : 0] = '\0';
  return Hit(kind, target);
}

bool Tracked(int fd) { return fd >= 0 && fd < kTrackedFds; }

void Fired(bool writable, bool written, const char* what, const char* name) {
  g_report->fired = 1;
  g_report->writable = writable ? 1 : 0;
  g_report->written = written ? 1 : 0;
  std::snprintf(g_report->what, sizeof g_report->what, "%s %s", what, name ? name : "");
}

// The file a descriptor is open on, for the report. A write is on its way
// out whatever went before; a close loses something only after writes.
void FiredOnFd(const char* what, int fd, bool writing) {
  char link[64], target[900];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  target[n > 0 ? n : 0] = '\0';
  char desc[960];
  std::snprintf(desc, sizeof desc, "%d %s", fd, target);
  Fired(Tracked(fd) && g_writable[fd], writing || (Tracked(fd) && g_written[fd]), what, desc);
}

int Fail(int err) {
  errno = err;
  return -1;
}

void Opened(int fd, int flags) {
  if (!Tracked(fd)) return;
  g_writable[fd] = (flags & O_ACCMODE) != O_RDONLY;
  g_written[fd] = false;
}

ssize_t Wrote(int fd, ssize_t n) {
  if (n > 0 && Tracked(fd)) g_written[fd] = true;
  return n;
}

// O_TMPFILE carries O_DIRECTORY's bit: a directory's open is no creation.
bool Creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

Kind OpenKind(int flags) { return Creates(flags) ? faultinject::kCreate : faultinject::kOpen; }

mode_t ModeArg(int flags, va_list ap) {
  return Creates(flags) ? static_cast<mode_t>(va_arg(ap, unsigned)) : 0;
}

int DoOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  REAL(openat);
  if (Hit(OpenKind(flags), path)) {
    Fired(false, false, (flags & O_CREAT) != 0 ? "create" : "open", path);
    return Fail(g_config.err);
  }
  int fd = real_openat(dirfd, path, flags, mode);
  Opened(fd, flags);
  return fd;
}

// Half of `count`, for a short write; a single byte cannot be cut.
std::size_t Half(std::size_t count) { return count > 1 ? count / 2 : 0; }

bool DiskFull(int fd) { return fd >= 0 && fd == g_full_fd; }

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = ModeArg(flags, ap);
  va_end(ap);
  return DoOpenAt(dirfd, path, flags, mode);
}

int __open_2(const char* path, int flags) { return DoOpenAt(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return DoOpenAt(AT_FDCWD, path, flags, 0); }
int __openat_2(int dirfd, const char* path, int flags) { return DoOpenAt(dirfd, path, flags, 0); }

int creat(const char* path, mode_t mode) {
  return DoOpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
  return DoOpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(write);
  if (DiskFull(fd)) return Fail(ENOSPC);
  if (HitFd(faultinject::kWrite, fd)) {
    FiredOnFd("write", fd, true);
    if (g_config.write_mode == WriteMode::kKill) {
      real_write(fd, buf, Half(count));
      kill(getpid(), SIGKILL);
    }
    if (g_config.write_mode == WriteMode::kFail) return Fail(g_config.err);
    if (Half(count) == 0) {
      // Nothing to cut: a disk that is full takes none of it.
      if (g_config.write_mode == WriteMode::kShort) return Fail(ENOSPC);
      g_report->harmless = 1;
      return Wrote(fd, real_write(fd, buf, count));
    }
    if (g_config.write_mode == WriteMode::kShort) g_full_fd = fd;
    return Wrote(fd, real_write(fd, buf, Half(count)));
  }
  return Wrote(fd, real_write(fd, buf, count));
}

ssize_t copy_file_range(int infd, off64_t* inoff, int outfd, off64_t* outoff, size_t len,
                        unsigned int flags) {
  REAL(copy_file_range);
  if (DiskFull(outfd)) return Fail(ENOSPC);
  if (HitFd(faultinject::kWrite, outfd)) {
    FiredOnFd("copy_file_range", outfd, true);
    if (g_config.write_mode == WriteMode::kKill) {
      // A copy asks for more than there is: part of what it asks is a part
      // of the file only when it is small.
      real_copy_file_range(infd, inoff, outfd, outoff, len < 65536 ? len / 2 : 65536, flags);
      kill(getpid(), SIGKILL);
    }
    if (g_config.write_mode == WriteMode::kFail) return Fail(g_config.err);
    // One byte: any short count shows whether the caller goes on.
    ssize_t n = real_copy_file_range(infd, inoff, outfd, outoff, len > 1 ? 1 : len, flags);
    if (n <= 0) {
      g_report->harmless = 1;  // at the end already: nothing was cut
    } else if (g_config.write_mode == WriteMode::kShort) {
      g_full_fd = outfd;
    }
    return Wrote(outfd, n);
  }
  return Wrote(outfd, real_copy_file_range(infd, inoff, outfd, outoff, len, flags));
}

// A closed number tells nothing of the next descriptor that takes it,
// which a dup (not seen here) may be.
void Forget(int fd) {
  if (!Tracked(fd)) return;
  g_writable[fd] = false;
  g_written[fd] = false;
}

int close(int fd) {
  REAL(close);
  if (HitFd(faultinject::kClose, fd)) {
    FiredOnFd("close", fd, false);
    Forget(fd);
    // Linux releases the descriptor even when close reports an error.
    real_close(fd);
    if (fd == g_full_fd) g_full_fd = -1;
    return Fail(g_config.err);
  }
  if (fd == g_full_fd) g_full_fd = -1;
  Forget(fd);
  return real_close(fd);
}

int unlink(const char* path) noexcept {
  REAL(unlink);
  if (Hit(faultinject::kUnlink, path)) {
    Fired(false, false, "unlink", path);
    return Fail(g_config.err);
  }
  return real_unlink(path);
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  REAL(unlinkat);
  if (Hit((flags & AT_REMOVEDIR) != 0 ? faultinject::kRmdir : faultinject::kUnlink, path)) {
    Fired(false, false, (flags & AT_REMOVEDIR) != 0 ? "rmdir" : "unlink", path);
    return Fail(g_config.err);
  }
  return real_unlinkat(dirfd, path, flags);
}

int rename(const char* from, const char* to) noexcept {
  REAL(rename);
  if (Hit(faultinject::kRename, from)) {
    Fired(false, false, "rename", from);
    return Fail(g_config.err);
  }
  return real_rename(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) noexcept {
  REAL(renameat);
  if (Hit(faultinject::kRename, from)) {
    Fired(false, false, "rename", from);
    return Fail(g_config.err);
  }
  return real_renameat(fromfd, from, tofd, to);
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) noexcept {
  REAL(renameat2);
  if (Hit(faultinject::kRename, from)) {
    Fired(false, false, "rename", from);
    return Fail(g_config.err);
  }
  return real_renameat2(fromfd, from, tofd, to, flags);
}

int mkdir(const char* path, mode_t mode) noexcept {
  REAL(mkdir);
  if (Hit(faultinject::kMkdir, path)) {
    Fired(false, false, "mkdir", path);
    return Fail(g_config.err);
  }
  return real_mkdir(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
  REAL(mkdirat);
  if (Hit(faultinject::kMkdir, path)) {
    Fired(false, false, "mkdir", path);
    return Fail(g_config.err);
  }
  return real_mkdirat(dirfd, path, mode);
}

int rmdir(const char* path) noexcept {
  REAL(rmdir);
  if (Hit(faultinject::kRmdir, path)) {
    Fired(false, false, "rmdir", path);
    return Fail(g_config.err);
  }
  return real_rmdir(path);
}

int chdir(const char* path) noexcept {
  REAL(chdir);
  if (Hit(faultinject::kChdir, path)) {
    Fired(false, false, "chdir", path);
    return Fail(g_config.err);
  }
  return real_chdir(path);
}

int fchdir(int fd) noexcept {
  REAL(fchdir);
  if (HitFd(faultinject::kChdir, fd)) {
    FiredOnFd("fchdir", fd, false);
    return Fail(g_config.err);
  }
  return real_fchdir(fd);
}

int fallocate(int fd, int mode, off_t offset, off_t len) {
  REAL(fallocate);
  if (HitFd(faultinject::kReserve, fd)) {
    FiredOnFd("fallocate", fd, false);
    return Fail(g_config.err);
  }
  return real_fallocate(fd, mode, offset, len);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t len) {
  REAL(fallocate64);
  if (HitFd(faultinject::kReserve, fd)) {
    FiredOnFd("fallocate", fd, false);
    return Fail(g_config.err);
  }
  return real_fallocate64(fd, mode, offset, len);
}

// posix_fallocate reports a failure as its result, not through errno.
int posix_fallocate(int fd, off_t offset, off_t len) {
  REAL(posix_fallocate);
  if (HitFd(faultinject::kReserve, fd)) {
    FiredOnFd("posix_fallocate", fd, false);
    return g_config.err;
  }
  return real_posix_fallocate(fd, offset, len);
}

int posix_fallocate64(int fd, off64_t offset, off64_t len) {
  REAL(posix_fallocate64);
  if (HitFd(faultinject::kReserve, fd)) {
    FiredOnFd("posix_fallocate", fd, false);
    return g_config.err;
  }
  return real_posix_fallocate64(fd, offset, len);
}

// posix_spawn reports a failure as its result, not through errno.
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  REAL(posix_spawn);
  if (Hit(faultinject::kSpawn, path)) {
    Fired(false, false, "spawn", path);
    return g_config.err;
  }
  return real_posix_spawn(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  REAL(posix_spawnp);
  if (Hit(faultinject::kSpawn, file)) {
    Fired(false, false, "spawn", file);
    return g_config.err;
  }
  return real_posix_spawnp(pid, file, actions, attr, argv, envp);
}

int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  REAL(execve);
  if (Hit(faultinject::kSpawn, path)) {
    Fired(false, false, "spawn", path);
    return Fail(g_config.err);
  }
  return real_execve(path, argv, envp);
}

}  // extern "C"
