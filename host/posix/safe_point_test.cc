// The signals as the programs take them: held in every thread, taken on the
// main thread at a safe point, the halt hooks run there as ordinary code.
// Each case runs in a child process of its own, with real signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/child.h"
#include "host/halt.h"
#include "host/posix/terminal_keyboard.h"
#include "host/speaker.h"
#include "host/textfile.h"
#include "tests/e2e_util.h"

namespace {

int g_out = -1;  // the child's report to the test: a pipe

void Say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!write(g_out, text.data(), text.size());
}

struct Ended {
  int status = 0;
  std::string said;
  bool ByExit(int code) const { return WIFEXITED(status) && WEXITSTATUS(status) == code; }
  bool BySignal(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
};

// Runs `body` in a child that holds the signals from its start, as the
// programs' main does; what it says comes back.
template <typename F>
Ended InChild(F body) {
  int fds[2];
  // Not handed on to the programs the child starts: its end is the child's.
  EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    g_out = fds[1];
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT would leave one
    HoldSignalsForSafePoints();
    _exit(body());
  }
  close(fds[1]);
  Ended e;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) e.said.append(buf, n);
  close(fds[0]);
  waitpid(pid, &e.status, 0);
  return e;
}

bool g_at_safe_point = false;

// What a hook may do now that it runs as ordinary code: build strings, and
// see that it runs on the main thread, at the safe point, with no handler
// for the signal installed anywhere.
void ReportingHook(void*) {
  std::string where = g_at_safe_point ? "at the safe point" : "before the safe point";
  struct sigaction sa;
  sigaction(SIGTERM, nullptr, &sa);
  if (sa.sa_handler != SIG_DFL) where += ", with a handler";
  if (gettid() != getpid()) where += ", on another thread";
  Say("hook ran " + where);
}

TEST(SafePoint, APendingSignalRunsTheHooksAsOrdinaryCodeThenEndsByIt) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    static int to_send;
    to_send = sig;
    Ended e = InChild([] {
      AddHaltHook(ReportingHook, nullptr);
      kill(getpid(), to_send);
      Say("went on");  // held: the signal waits for the safe point
      g_at_safe_point = true;
      SafePoint();
      Say("past the safe point");
      return 0;
    });
    EXPECT_TRUE(e.BySignal(sig)) << "signal " << sig << ", status " << e.status;
    EXPECT_EQ(e.said, "went on\nhook ran at the safe point\n") << "signal " << sig;
  }
}

TEST(SafePoint, ASignalIgnoredAtStartStaysIgnored) {
  // Ignored before the hold, as nohup leaves it: not InChild, which holds
  // first.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGHUP, SIG_IGN);
    HoldSignalsForSafePoints();
    g_out = fds[1];
    kill(getpid(), SIGHUP);
    SafePoint();
    Say("still here");
    _exit(0);
  }
  close(fds[1]);
  char buf[64];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "still here\n");
}

// Hooks run last-added first: the first to run sends a second signal and
// reaches a safe point; the rest still run, and the first signal ends it.
void SecondSignalHook(void*) {
  kill(getpid(), SIGINT);
  SafePoint();
  Say("first hook done");
}
void LastHook(void*) { Say("last hook done"); }

TEST(SafePoint, ASecondSignalDuringTheHooksDoesNotCutThemShort) {
  Ended e = InChild([] {
    AddHaltHook(LastHook, nullptr);
    AddHaltHook(SecondSignalHook, nullptr);
    kill(getpid(), SIGTERM);
    SafePoint();
    return 0;
  });
  EXPECT_TRUE(e.BySignal(SIGTERM)) << e.status;
  EXPECT_EQ(e.said, "first hook done\nlast hook done\n");
}

// A signal while a run-time error's or an orderly stop's hooks run: they
// finish, and the stop ends as it began.
void SignalledHook(void*) {
  kill(getpid(), SIGTERM);
  SafePoint();
  Say("hook done");
}

TEST(SafePoint, ASignalDuringARunTimeErrorsOrAStopsHooksDoesNotCutThemShort) {
  struct Case {
    const char* name;
    int (*stop)();
    int code;
  } cases[] = {
      {"run-time error", []() -> int { RunTimeError(5, "erase lower/readme.txt"); }, 5},
      {"orderly stop", []() -> int { Halt(3); }, 3},
  };
  for (const Case& c : cases) {
    static int (*stop)();
    stop = c.stop;
    Ended e = InChild([] {
      AddHaltHook(LastHook, nullptr);
      AddHaltHook(SignalledHook, nullptr);
      // The run-time error's line goes to standard output: the report too.
      dup2(g_out, STDOUT_FILENO);
      return stop();
    });
    EXPECT_TRUE(e.ByExit(c.code)) << c.name << ", status " << e.status;
    const std::string line = c.code == 5 ? "Runtime error 5 at erase lower/readme.txt.\n" : "";
    EXPECT_EQ(e.said, "hook done\nlast hook done\n" + line) << c.name;
  }
}

TEST(SafePoint, DoesNothingOnAnotherThread) {
  Ended e = InChild([] {
    AddHaltHook(ReportingHook, nullptr);
    kill(getpid(), SIGTERM);
    std::thread worker([] {
      SafePoint();
      Say(SafePointFd() == -1 ? "worker went on, no descriptor" : "worker has the descriptor");
    });
    worker.join();
    g_at_safe_point = true;
    SafePoint();
    return 0;
  });
  EXPECT_TRUE(e.BySignal(SIGTERM)) << e.status;
  EXPECT_EQ(e.said, "worker went on, no descriptor\nhook ran at the safe point\n");
}

TEST(SafePoint, EveryThreadStartsWithTheSignalsHeld) {
  Ended e = InChild([] {
    std::thread worker([] {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      std::string missing;
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGWINCH, SIGTSTP, SIGCONT})
        if (sigismember(&mask, sig) != 1) missing += " " + std::to_string(sig);
      Say("not held:" + missing);
    });
    worker.join();
    return 0;
  });
  EXPECT_TRUE(e.ByExit(0)) << e.status;
  EXPECT_EQ(e.said, "not held:\n");
}

// The waits watch for signals: the keyboard's wait for a key that comes
// only later is ended by a signal at once.
TEST(SafePoint, TheKeyboardsWaitTakesASignal) {
  Ended e = InChild([] {
    int keys[2];
    if (pipe(keys) != 0) return 100;
    AddHaltHook(ReportingHook, nullptr);
    g_at_safe_point = true;
    std::thread sender([keys] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      kill(getpid(), SIGTERM);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      (void)!write(keys[1], "k", 1);  // the key, far too late
    });
    sender.detach();
    TerminalKeyboard kb(keys[0]);
    kb.WaitForKey();
    Say("a key came first");
    return 0;
  });
  EXPECT_TRUE(e.BySignal(SIGTERM)) << e.status;
  EXPECT_EQ(e.said, "hook ran at the safe point\n");
}

// The main thread's other waits are safe points too: for a child program
// (also one that has closed its output and goes on), and a tune's pause.
TEST(SafePoint, TheMainThreadsWaitsTakeASignal) {
  struct Case {
    const char* name;
    void (*wait)();
  } cases[] = {
      {"child", [] { MakeHostChildRunner(nullptr)->Run("/bin/sleep", "3"); }},
      {"child that closed its output",
       [] { MakeHostChildRunner(nullptr)->Run("/bin/sh", "-c \"exec >&- 2>&-; sleep 3\""); }},
      {"speaker", [] { MakeHostSpeaker()->Delay(3000); }},
  };
  for (const Case& c : cases) {
    static void (*wait)();
    wait = c.wait;
    Ended e = InChild([] {
      AddHaltHook(ReportingHook, nullptr);
      g_at_safe_point = true;
      std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(getpid(), SIGTERM);
      });
      sender.detach();
      wait();
      Say("the wait ran out first");
      return 0;
    });
    EXPECT_TRUE(e.BySignal(SIGTERM)) << c.name << ", status " << e.status;
    EXPECT_EQ(e.said, "hook ran at the safe point\n") << c.name;
  }
}

// Long work outside any wait takes a signal too: reading a text file of
// many buffers stops at the next buffer.
TEST(SafePoint, ALongTextFileTakesASignalAsItIsRead) {
  e2e::TempDir dir;
  static std::string path;
  path = dir / "long.txt";
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "a line of a long listing " + std::to_string(i) + "\r\n";
  e2e::WriteFile(path, text);
  Ended e = InChild([] {
    AddHaltHook(ReportingHook, nullptr);
    g_at_safe_point = true;
    TextFile f;
    Reset(f, e2e::HostDir(), path);
    kill(getpid(), SIGTERM);
    int lines = 0;
    for (std::string spill; !Eof(f); ++lines) ReadLongLine(f, spill);
    Say("read all " + std::to_string(lines) + " lines");
    return 0;
  });
  EXPECT_TRUE(e.BySignal(SIGTERM)) << e.status;
  EXPECT_EQ(e.said, "hook ran at the safe point\n");
}

}  // namespace
