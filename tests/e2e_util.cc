/*
 * Gives tests a scratch directory, small file helpers and two ways to run a program as a child
 * process. Both runners fork, wire up the child's descriptors, change directory and execve, while
 * the parent gathers output and turns the wait status into an exit code. One collects through a
 * pipe until end of file; the other polls a pseudo-terminal and lets the caller act between reads.
 */
#include "tests/e2e_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/trovex-test-XXXXXX";
  // mkdtemp fills in the X's in place, so the path is taken from the buffer only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests make read-only files and directories; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so a symlink is skipped lest its target outside the tree change. A
    // directory is opened up here before the increment descends into it.
    if (!it->is_symlink()) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  std::filesystem::remove_all(path_, ec);
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& cwd,
              const std::string& input) {
  int pipefd[2];
  if (pipe(pipefd) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // Opened before the chdir, so a relative input name counts from the caller's directory, while
    // a relative program name counts from cwd.
    int in = open(input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0) _exit(126);
    dup2(pipefd[1], 1);
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only if execve failed; _exit keeps the child from flushing stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held this write end, the read loop would never see end of file.
  close(pipefd[1]);
  RunResult r;
  char buf[65536];
  for (;;) {
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    r.output.append(buf, static_cast<std::size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  // Waiting comes after draining, since a child blocked on a full pipe could not exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGKILL (9) gives 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string> env, const std::string& cwd,
                        const std::function<void(int master)>& drive) {
  RunResult run;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  // Without a terminal the result keeps exit code -1 and no output.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    // A new session has no controlling terminal, so on Linux the slave opened next becomes it.
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    close(master);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  int status = 0;
  bool done = false;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.output.append(buf, static_cast<std::size_t>(n));
      // After the child is reaped, leftover output is still drained until a read fails or 50 ms
      // pass quietly.
      if (n <= 0 && done) break;
    } else if (done) {
      break;
    }
    // Killing only while unreaped keeps the pid from belonging to another process; a later pass
    // collects the status.
    if (!done && std::chrono::steady_clock::now() > until) kill(pid, SIGKILL);
    if (!done && waitpid(pid, &status, WNOHANG) == pid) done = true;
    if (!done) drive(master);
  }
  close(master);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string Built(const std::string& program) {
  return std::string(TROVEX_BIN_DIR) + "/" + program;
}
std::string Source(const std::string& path) { return std::string(TROVEX_SOURCE_DIR) + "/" + path; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

DiskDir HostDir(const std::string& dir) {
  // Made once, shared by later calls and never deleted.
  static Disk* const disk = MakeHostDisk().release();
  return {disk, dir};
}

bool HaveZipTools() { return Exists("/usr/bin/zip") && Exists("/usr/bin/unzip"); }

std::int64_t MTime(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
}

bool SetMTime(const std::string& path, std::int64_t mtime) {
  // The access time stays untouched.
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat makes a dangling symlink count as existing, though MTime gives -1 for it.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace e2e
