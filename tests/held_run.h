// A program run in the background and held at a known point, so that a
// second run can be made to meet it there: a fake archiver started with the
// cue hold=NAME, or the fault shim with the mode "hold", writes a line to
// the FIFO PREFIX.held and then waits for a line on PREFIX.go. Both sides
// wait by opening and reading FIFOs, never on a clock; the only time limit
// is a guard against a run that never gets there.
#ifndef TROVEX_TESTS_HELD_RUN_H_
#define TROVEX_TESTS_HELD_RUN_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_util.h"

namespace e2e {

class HeldRun {
 public:
  // `prefix` names the two FIFOs, made here; the program is told it through
  // FAKE_HOLD or TROVEX_FAULT_HOLD.
  explicit HeldRun(std::string prefix) : prefix_(std::move(prefix)) {
    ::mkfifo((prefix_ + ".held").c_str(), 0600);
    ::mkfifo((prefix_ + ".go").c_str(), 0600);
    // Open before the program starts: its blocking open of the other end
    // then goes through at once.
    held_fd_ = ::open((prefix_ + ".held").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~HeldRun() {
    Kill();
    if (held_fd_ >= 0) ::close(held_fd_);
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  const std::string& prefix() const { return prefix_; }
  // The program's process, the leader of its group.
  pid_t pid() const { return pid_; }

  // Starts `program` in `cwd` with exactly `env`, as the leader of a process
  // group of its own (the programs it starts join it), its output kept.
  void Start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::string& cwd) {
    output_ = prefix_ + ".output";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0) _exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    ::setpgid(pid_, pid_);  // both sides, so that a kill right away finds the group
  }

  // True once the program is held; false when it ended before, or never got
  // there in a minute (`why` says which, with its output).
  bool AwaitHold(std::string* why) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd p{held_fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[64];
        if (::read(held_fd_, buf, sizeof buf) > 0) return true;
      }
      if (Ended()) {
        *why = "it ended (exit code " + std::to_string(exit_code_) + ") before it was held:\n" +
               ReadFile(output_);
        return false;
      }
    }
    *why = "it was not held within a minute:\n" + ReadFile(output_);
    return false;
  }

  // Lets a held program go on.
  void Release() {
    for (;;) {
      // Without O_NONBLOCK this would wait for a program that may be gone.
      int fd = ::open((prefix_ + ".go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        (void)!::write(fd, "go\n", 3);
        ::close(fd);
        return;
      }
      if (errno != ENXIO || Ended()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Waits for the program's end.
  RunResult Finish() {
    while (!Ended()) {
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) Reap(status);
    }
    RunResult r;
    r.exit_code = exit_code_;
    r.output = ReadFile(output_);
    return r;
  }

  // SIGKILL to the program and every program it started; waits until the
  // program itself is gone.
  void Kill() {
    if (pid_ <= 0) return;
    if (!Ended()) ::kill(-pid_, SIGKILL);
    Finish();
    for (int i = 0; i < 500 && ::kill(-pid_, 0) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pid_ = -1;
  }

 private:
  bool Ended() {
    if (ended_) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) Reap(status);
    return ended_;
  }
  void Reap(int status) {
    ended_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string prefix_, output_;
  int held_fd_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
};

}  // namespace e2e

#endif  // TROVEX_TESTS_HELD_RUN_H_
