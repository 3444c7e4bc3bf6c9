/*
 * Finds a decoder program and runs it as a child process, gathering what it prints. A path from
 * FindTool serves as argv[0] for RunDecoder, which forks; StartChild then sets up the child and
 * replaces it with the decoder. The parent drains the pipe to its end before it waits for the
 * child, and passes a stop request on as one SIGTERM.
 */
#include "archivers/decoder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/archiver_exit.h"

namespace archiver {
namespace {

constexpr std::size_t kOutputKept = 64 * 1024;

// Between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const std::vector<char*>& argv, int cwd_fd, int in_fd, int out_fd,
                             rlim_t max_file_size) {
  // The copies made by dup2 stay open across execv, while the originals are close-on-exec and
  // vanish.
  if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) _exit(127);
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  // An ignored signal would stay ignored after execv; SIGXFSZ must kill the decoder for Decode to
  // see it in `signal`.
  for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGXFSZ}) sigaction(sig, &sa, nullptr);
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  // Only ever lowered: a hard limit already below the wanted one is kept, as raising it can need
  // privileges.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > max_file_size)
    limit.rlim_max = max_file_size;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || fchdir(cwd_fd) != 0) _exit(127);
  execv(argv[0], argv.data());
  const char* why = strerror(errno);
  const char* parts[] = {"cannot start ", argv[0], ": ", why, "\n"};
  for (const char* s : parts)
    if (write(2, s, strlen(s)) < 0) break;
  _exit(127);
}

}  // namespace

std::string FindTool(const std::string& tool) {
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr && *path != '\0' ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    // For the last entry `colon` is npos, and substr cuts the length to what is left.
    const std::string_view dir = dirs.substr(start, colon - start);
    // Only folders from the root: an empty or relative entry would be looked
    // up from the current folder, which may be one of unpacked uploads.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate(dir);
      candidate += '/';
      candidate += tool;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return "";
    start = colon + 1;
  }
}

bool RunDecoder(const std::vector<std::string>& argv, int cwd_fd, std::uint64_t max_file_size,
                DecoderRun* run, Problem* p) {
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing < 0) return FailErrno(p, "/dev/null", errno);
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    close(nothing);
    return FailErrno(p, "a pipe", errno);
  }
  std::vector<char*> args;
  // Built before the fork, since allocating in the child is not safe there. The pointers borrow
  // from `argv`.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(nothing);
    return FailErrno(p, "starting " + argv[0], err);
  }
  if (pid == 0) StartChild(args, cwd_fd, nothing, pipe_fds[1], static_cast<rlim_t>(max_file_size));
  // While the parent held a write end, the read below would never see the end of the output.
  close(pipe_fds[1]);
  close(nothing);
  run->output.clear();
  bool told_to_stop = false;
  char buffer[8192];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n > 0) {
      // Output beyond the kept part is still read and dropped, or the decoder would block on a
      // full pipe. With 64000 bytes held, 1536 more are kept.
      const std::size_t room = kOutputKept - std::min(kOutputKept, run->output.size());
      run->output.append(buffer, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) break;
    if (errno != EINTR) break;
    if (StopRequested() && !told_to_stop) {
      kill(pid, SIGTERM);
      told_to_stop = true;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return FailErrno(p, "waiting for " + argv[0], errno);
    if (StopRequested() && !told_to_stop) {
      kill(pid, SIGTERM);
      told_to_stop = true;
    }
  }
  // A stop request wins even if the decoder finished well.
  if (CheckStop(p)) return false;
  run->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return true;
}

}  // namespace archiver
