#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/archiver_exit.h"
#include "core/console_feed.h"
#include "core/dos_error.h"
#include "core/screen.h"
#include "core/tail.h"
#include "host/child.h"
#include "host/halt.h"
#include "host/posix/children_share.h"
#include "host/posix/held_dirs.h"
#include "host/posix/posix_error.h"

extern char** environ;

namespace {

// Why a start failed, in the numbers DOS's program execution gives.
int StartErrorFromErrno(int err) {
  // A missing program, a lack of resources and a file of the wrong format each have their own
  // number; any other failure counts as access denied.
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return kFileNotFound;
    case ENOMEM:
    case EAGAIN:
    case E2BIG:
      return kNotEnoughMemory;
    case ENOEXEC:
      return kBadFormat;
    default:
      return kAccessDenied;
  }
}

// Packs the kind of end into the high byte and the code into the low one: exit 3 gives 0x0003,
// SIGINT (2) gives 0x0102, SIGTERM (15) gives 0x020F.
std::uint16_t StatusWord(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint16_t>(WEXITSTATUS(status) & 0xFF);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    int kind = sig == SIGINT ? 1 : 2;
    return static_cast<std::uint16_t>((kind << 8) | (sig & 0xFF));
  }
  return 2 << 8;
}

// The children running now, so that a stop can end them first. A child
// leaves the list as it is reaped, under the same lock: a number on it
// never names a process that has been reused.
std::mutex live_mutex;
std::vector<pid_t> live;

// What every child is handed (host/posix/children_share.h). Held across
// each start, so that none is closed, and its number used again, while a
// child is between its fork and its exec.
std::mutex handed_mutex;
std::vector<int> handed;

void Started(pid_t pid) {
  std::lock_guard<std::mutex> hold(live_mutex);
  live.push_back(pid);
}

int WaitFor(pid_t pid, bool block, int* status) {
  if (block) {
    // Waited for without reaping, so that the lock is not held meanwhile.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
  std::lock_guard<std::mutex> hold(live_mutex);
  for (;;) {
    pid_t r = waitpid(pid, status, block ? 0 : WNOHANG);
    if (r == pid) std::erase(live, pid);
    if (r >= 0 || errno != EINTR) return static_cast<int>(r);
  }
}

class HostChildRunner final : public ChildRunner {
 public:
  explicit HostChildRunner(Screen* screen);
  ~HostChildRunner() override;
  ChildResult Run(std::string_view program, std::string_view tail) override;
  int RedirectInput(std::string_view name) override;
  int RestoreInput() override;
  ChildResult RunApart(const ChildStart& start) override;
  int ChangeDir(std::string_view dir) override;

 private:
  Screen* screen_;
  // The duplicate of the former handle 0 while input is redirected; -1 when there is nothing to
  // restore.
  int saved_input_ = -1;
  // The file opened for the redirection, closed by RestoreInput.
  int input_file_ = -1;
};

}  // namespace

// stat follows links, so a link to an executable file counts. A name with a NUL byte is turned
// away, since the host would read only the part before it.
bool ProgramExists(std::string_view path) {
  std::string p(path);
  struct stat st;
  if (p.empty() || p.find('\0') != std::string::npos || stat(p.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return false;
  return access(p.c_str(), X_OK) == 0;
}

int StopSignalOf(const ChildResult& r) {
  if (r.start_error != 0) return 0;
  const int kind = r.exit_status >> 8, code = r.exit_status & 0xFF;
  int sig = 0;
  if (kind == 1) sig = SIGINT;
  if (kind == 2) sig = code;
  if (kind == 0 && code > archiver::kSignalBase &&
      r.status ==
          std::string(archiver::kStatusSignal) + " " + std::to_string(code - archiver::kSignalBase))
    sig = code - archiver::kSignalBase;
  return sig == SIGINT || sig == SIGTERM || sig == SIGHUP ? sig : 0;
}

bool ArchiverSays(const ChildResult& r, int code) {
  if (r.start_error != 0 || r.exit_status != code) return false;
  if (code == archiver::kDoesNotFit) return r.status == archiver::kStatusDoesNotFit;
  if (code == archiver::kDiskFull) return r.status == archiver::kStatusDiskFull;
  return false;
}

// An ignored SIGCHLD can be inherited from the parent; the system would then discard ended
// children and waitpid could not tell how they ended.
HostChildRunner::HostChildRunner(Screen* screen) : screen_(screen) { signal(SIGCHLD, SIG_DFL); }

HostChildRunner::~HostChildRunner() {
  // Handle 0 gets its former file back even when the caller did not restore it.
  if (saved_input_ >= 0 || input_file_ >= 0) RestoreInput();
}

namespace {

// Where a child's output goes as it comes.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Put(std::string_view bytes) = 0;
};

class FeedSink final : public OutputSink {
 public:
  explicit FeedSink(ConsoleFeed* feed) : feed_(feed) {}
  void Put(std::string_view bytes) override { feed_->Put(bytes); }

 private:
  ConsoleFeed* feed_;
};

class KeepSink final : public OutputSink {
 public:
  explicit KeepSink(std::string* out) : out_(out) {}
  void Put(std::string_view bytes) override { out_->append(bytes); }

 private:
  std::string* out_;
};

// The path to start `program` by, checked as a start checks it: 0, or the
// start error.
int ProgramPath(std::string_view program, std::string_view tail, std::string_view dir,
                std::string* path) {
  *path = std::string(program);
  // The host passes names and arguments as C strings: a NUL byte would make
  // them name something else.
  if (path->empty() || path->find('\0') != std::string::npos ||
      dir.find('\0') != std::string_view::npos)
    return kFileNotFound;
  if (tail.find('\0') != std::string_view::npos) return kBadFormat;
  struct stat st;
  if (stat(path->c_str(), &st) != 0) return StartErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return kAccessDenied;
  // The program is the one found here, wherever the child starts.
  if (!dir.empty() && path->front() != '/') {
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) return kNotEnoughMemory;
    *path = std::string(here) + "/" + *path;
    free(here);
  }
  return 0;
}

// The descriptor a child finds its status channel on, and the environment
// that names it: this process's own, less any such name it was given.
constexpr int kStatusFd = 3;

std::vector<char*> ChildEnvironment(std::string* named) {
  const std::string prefix = std::string(archiver::kStatusFdVariable) + "=";
  *named = prefix + std::to_string(kStatusFd);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.push_back(*e);
  env.push_back(named->data());
  env.push_back(nullptr);
  return env;
}

int NewPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) == 0) return 0;
  return StartErrorFromErrno(errno == EMFILE || errno == ENFILE ? ENOMEM : errno);
}

// The pipes a child is given: its output and errors, and its status channel.
struct ChildPipes {
  int output[2] = {-1, -1};
  int status[2] = {-1, -1};
};

// The child's side of a start: it dies with the thread that started it
// (and so with the program), starts with the signals as a freshly started
// program has them (none held, as this program holds them, none handled),
// and then runs the program. A failure is reported through `report`.
[[noreturn]] void RunInChild(pid_t parent, const char* path, char* const* argv, char* const* env,
                             const char* dir, int dir_fd, int input_fd, int output_fd,
                             int status_fd, int report) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  // A group of its own, which a stop ends with whatever it started. Out of
  // the terminal's foreground, it is not stopped for touching the terminal.
  if (setpgid(0, 0) != 0) _exit(127);
  struct sigaction dfl = {}, ign = {};
  dfl.sa_handler = SIG_DFL;
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGCHLD})
    sigaction(sig, &dfl, nullptr);
  for (int sig : {SIGTTIN, SIGTTOU}) sigaction(sig, &ign, nullptr);
  for (int fd : handed) fcntl(fd, F_SETFD, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  if (dir_fd >= 0 ? fchdir(dir_fd) != 0 : dir != nullptr && chdir(dir) != 0) error = errno;
  if (error == 0 && input_fd >= 0 && dup2(input_fd, STDIN_FILENO) < 0) error = errno;
  if (error == 0 && (dup2(output_fd, STDOUT_FILENO) < 0 || dup2(output_fd, STDERR_FILENO) < 0))
    error = errno;
  // Last, so that whatever this process had on the number was handed on
  // first; only the project's archiver program looks at it.
  if (error == 0 && status_fd == kStatusFd && fcntl(kStatusFd, F_SETFD, 0) < 0) error = errno;
  if (error == 0 && status_fd != kStatusFd && dup2(status_fd, kStatusFd) < 0) error = errno;
  if (error == 0) {
    execve(path, argv, env);
    error = errno;
  }
  (void)!write(report, &error, sizeof error);
  _exit(127);
}

// Starts the program at `path` with its output and errors into a new pipe
// and its status channel into another, whose reading ends come back in
// `*output` and `*status`: 0, or the start error.
int StartChild(std::string& path, std::string_view tail, std::string_view dir, int dir_fd,
               int input_fd, pid_t* pid, int* output, int* status) {
  std::vector<std::string> args = SplitTail(tail);
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  ChildPipes p;
  if (int rc = NewPipe(p.output)) return rc;
  if (int rc = NewPipe(p.status)) {
    close(p.output[0]);
    close(p.output[1]);
    return rc;
  }
  int* fds = p.output;

  // Everything the child does before exec is a system call: a thread of
  // this process may hold any lock at the fork. It shares this memory and
  // this thread waits until the exec (as posix_spawn does it), so nothing
  // of the process is copied for it.
  const std::string where(dir);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    for (int fd : {fds[0], fds[1], p.status[0], p.status[1]}) close(fd);
    return StartErrorFromErrno(ENOMEM);
  }
  std::string named;
  std::vector<char*> env = ChildEnvironment(&named);
  const pid_t parent = getpid();
  std::unique_lock<std::mutex> hand(handed_mutex);
  *pid = vfork();
  if (*pid == 0) {
    close(fds[0]);
    close(p.status[0]);
    close(report[0]);
    RunInChild(parent, path.c_str(), argv.data(), env.data(),
               where.empty() ? nullptr : where.c_str(), dir_fd, input_fd, fds[1], p.status[1],
               report[1]);
  }
  const int fork_error = *pid < 0 ? errno : 0;
  hand.unlock();
  if (*pid > 0) Started(*pid);
  close(fds[1]);
  close(p.status[1]);
  close(report[1]);
  // The exec closes the report pipe; a failure before it writes its errno.
  int exec_error = 0;
  ssize_t got;
  do {
    got = *pid > 0 ? read(report[0], &exec_error, sizeof exec_error) : 0;
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  int rc = fork_error != 0 ? fork_error : got == sizeof exec_error ? exec_error : 0;
  if (got == sizeof exec_error) {
    int ended;
    WaitFor(*pid, true, &ended);
  }
  if (rc != 0) {
    close(fds[0]);
    close(p.status[0]);
    return StartErrorFromErrno(rc);
  }
  *output = fds[0];
  *status = p.status[0];
  return 0;
}

// The line an ended child left on its status channel, without its end.
std::string ReadStatus(int fd) {
  fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string line;
  char buf[64];
  ssize_t got;
  while (line.size() < 256 && (got = read(fd, buf, sizeof buf)) > 0)
    line.append(buf, static_cast<std::size_t>(got));
  close(fd);
  if (const std::size_t end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

// Hands the child's output to `sink` until the pipe ends or the child has
// gone quiet and ended; true when it was reaped here, its status in
// `*status`. Only the main thread takes signals meanwhile: no other thread
// touches the terminal.
bool PumpOutput(pid_t pid, int fd, OutputSink& sink, const std::atomic<bool>* cancel, int* status) {
  char buf[65536];
  bool killed = false;
  for (;;) {
    if (cancel != nullptr && !killed && cancel->load()) {
      kill(-pid, SIGKILL);  // and what it started
      killed = true;
    }
    const int signals = SafePointFd();
    pollfd p[2] = {{fd, POLLIN, 0}, {signals, POLLIN, 0}};
    int n = poll(p, 2, cancel != nullptr ? 50 : 200);
    if (n < 0 && errno != EINTR) return false;
    // A signal, or a while without output: a resize or a stop is seen to,
    // a fatal signal ends the run here.
    if (signals >= 0 && (n <= 0 || p[1].revents != 0)) SafePoint();
    if (n > 0 && p[0].revents != 0) {
      ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0) {
        sink.Put(std::string_view(buf, static_cast<std::size_t>(got)));
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) return false;
      continue;
    }
    if (n != 0) continue;
    // Quiet for a while: a program that has ended but left something of its
    // own holding the pipe must not keep us waiting.
    if (WaitFor(pid, false, status) == pid) {
      fcntl(fd, F_SETFL, O_NONBLOCK);
      ssize_t got;
      while ((got = read(fd, buf, sizeof buf)) > 0)
        sink.Put(std::string_view(buf, static_cast<std::size_t>(got)));
      return true;
    }
  }
}

// Waits for the child once its output has ended; on the main thread a
// signal meanwhile is taken (a program may close its output and go on).
int Reap(pid_t pid, int* status) {
  const int signals = SafePointFd();
  const int ended = signals >= 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (ended >= 0) {
    for (;;) {
      pollfd p[2] = {{ended, POLLIN, 0}, {signals, POLLIN, 0}};
      const int n = poll(p, 2, -1);
      if ((n < 0 && errno != EINTR) || (n > 0 && p[0].revents != 0)) break;
      if (n > 0) SafePoint();
    }
    close(ended);
  }
  return WaitFor(pid, true, status);
}

// The descriptor a child enters `dir` by, where it is at or below a held
// directory (else -1, and the child enters the path): 0, or the start error.
int DirToStartIn(std::string_view dir, int* fd) {
  *fd = -1;
  if (dir.empty()) return 0;
  HostPath p({}, dir);
  if (!p.ok()) return kFileNotFound;
  const int rc = HeldDirToEnter(p.c_str(), fd);
  return rc == kDosOk ? 0 : rc == kPathNotFound ? kFileNotFound : rc;
}

// Starts `program` (in `dir` when not empty, with `input_fd` as its handle
// 0 when not -1), hands its output to `sink` and waits for it. Touches
// nothing shared: safe from several threads at once.
ChildResult Spawn(std::string_view program, std::string_view tail, std::string_view dir,
                  int input_fd, OutputSink& sink, const std::atomic<bool>* cancel) {
  ChildResult result;
  std::string path;
  pid_t pid;
  int output = -1, channel = -1, dir_fd = -1;
  if ((result.start_error = ProgramPath(program, tail, dir, &path)) != 0 ||
      (result.start_error = DirToStartIn(dir, &dir_fd)) != 0)
    return result;
  result.start_error = StartChild(path, tail, dir, dir_fd, input_fd, &pid, &output, &channel);
  if (dir_fd >= 0) close(dir_fd);
  if (result.start_error != 0) return result;
  int status = 0;
  const bool reaped = PumpOutput(pid, output, sink, cancel, &status);
  close(output);
  if (!reaped && Reap(pid, &status) != pid) status = 2 << 8;
  result.exit_status = StatusWord(status);
  result.status = ReadStatus(channel);
  return result;
}

// The file a child reads as its handle 0, in `*fd`: opened without
// waiting (a FIFO in its place must not keep the open waiting), and below
// a held directory never through a link. 0, or the DOS number.
int OpenInput(const std::string& name, int* fd) {
  HeldPlace w(name.c_str(), HeldPlace::kEntry);
  if (w.error() != 0) return w.error();
  do {
    *fd = openat(w.dir(), w.leaf(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | w.nofollow());
  } while (*fd < 0 && errno == EINTR);
  if (*fd < 0) return DosErrorFromErrno(errno == ELOOP && w.held() ? EACCES : errno, name);
  fcntl(*fd, F_SETFL, 0);
  return kDosOk;
}

}  // namespace

ChildResult HostChildRunner::Run(std::string_view program, std::string_view tail) {
  ConsoleFeed feed(screen_);
  FeedSink sink(&feed);
  // With -1 the child inherits handle 0 as it is, including a file put there by RedirectInput.
  ChildResult result = Spawn(program, tail, {}, -1, sink, nullptr);
  feed.Finish();
  return result;
}

ChildResult HostChildRunner::RunApart(const ChildStart& start) {
  if (start.input_error != nullptr) *start.input_error = kDosOk;
  int input = -1;
  if (!start.input.empty()) {
    std::string n(start.input);
    int err = OpenInput(n, &input);
    struct stat st;
    if (err == kDosOk && (fstat(input, &st) != 0 || S_ISDIR(st.st_mode))) err = kAccessDenied;
    if (err != kDosOk) {
      if (input >= 0) close(input);
      if (start.input_error != nullptr) *start.input_error = err;
      return ChildResult{kFileNotFound, 0};
    }
  }
  std::string dropped;
  KeepSink sink(start.output != nullptr ? start.output : &dropped);
  ChildResult result = Spawn(start.program, start.tail, start.dir, input, sink, start.cancel);
  if (input >= 0) close(input);
  return result;
}

int HostChildRunner::RedirectInput(std::string_view name) {
  if (saved_input_ >= 0 || input_file_ >= 0) RestoreInput();
  std::string n(name);
  int fd = -1;
  if (int rc = OpenInput(n, &fd)) return rc;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  int saved = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 && errno != EBADF) {
    int err = errno;
    close(fd);
    return DosErrorFromErrno(err == EMFILE ? EMFILE : err, n);
  }
  if (dup2(fd, STDIN_FILENO) < 0) {
    int err = errno;
    if (saved >= 0) close(saved);
    close(fd);
    return DosErrorFromErrno(err, n);
  }
  // -2: handle 0 was closed before, and is closed again on restore.
  saved_input_ = saved >= 0 ? saved : -2;
  input_file_ = fd;
  return kDosOk;
}

// May be called with nothing redirected: both fields are then -1 and it returns 0. Afterwards both
// are -1 again, so a second call does nothing.
int HostChildRunner::RestoreInput() {
  if (saved_input_ >= 0) {
    dup2(saved_input_, STDIN_FILENO);
    close(saved_input_);
  } else if (saved_input_ == -2) {
    close(STDIN_FILENO);
  }
  saved_input_ = -1;
  int rc = kDosOk;
  // A close broken off by a signal is not reported as a failure.
  if (input_file_ >= 0 && close(input_file_) != 0 && errno != EINTR) rc = DosErrorFromErrno(errno);
  input_file_ = -1;
  return rc;
}

int HostChildRunner::ChangeDir(std::string_view dir) {
  HostPath p({}, dir);
  if (!p.ok()) return kPathNotFound;
  // At or below a held directory: that directory, whatever is at its name now.
  int fd = -1;
  if (int rc = HeldDirToEnter(p.c_str(), &fd)) return rc;
  char normal[PATH_MAX];
  const bool named = NormalPath(p.c_str(), normal, sizeof normal);
  int rc = kDosOk;
  if (fd >= 0) {
    rc = ::fchdir(fd) == 0 ? kDosOk : DosDirectoryError(errno, {});
    ::close(fd);
  } else if (::chdir(p.c_str()) != 0) {
    rc = DosDirectoryError(errno, p.view());
  }
  // Names relative to it are held names as long as it was entered by one.
  if (rc == kDosOk) NoteCurrentDir(named ? normal : nullptr);
  return rc;
}

void EndChildren() {
  std::vector<pid_t> ending;
  {
    std::lock_guard<std::mutex> hold(live_mutex);
    // Each with its group: what it started must not write after it either.
    for (pid_t pid : live) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
    ending = live;
  }
  // Gone, not only told: whoever waits for each reaps it.
  for (pid_t pid : ending) {
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
  }
}

void HandToChildren(int fd) {
  std::lock_guard<std::mutex> hold(handed_mutex);
  handed.push_back(fd);
}

void TakeFromChildren(int fd) {
  std::lock_guard<std::mutex> hold(handed_mutex);
  std::erase(handed, fd);
  close(fd);
}

// The runner keeps the screen pointer without owning it, so the screen must outlive the runner.
std::unique_ptr<ChildRunner> MakeHostChildRunner(Screen* screen) {
  return std::make_unique<HostChildRunner>(screen);
}
