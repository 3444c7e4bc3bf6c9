/*
 * Exercises the terminal keyboard at two levels. The decoding tests feed bytes through a pipe and
 * compare what ReadKey yields with the codes DOS would give. The mode tests fork a child on a
 * pseudo-terminal, let it set up the host keyboard there, and learn the outcome from its wait
 * status: the child returns a small number for the check that failed, or 0. After a fatal signal
 * the parent reads the terminal's mode itself, as the child can no longer report.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/halt.h"
#include "host/keyboard.h"
#include "host/posix/terminal_keyboard.h"

namespace {

class Pipe {
 public:
  Pipe() { EXPECT_EQ(pipe(fds_), 0); }
  ~Pipe() {
    CloseWriter();
    close(fds_[0]);
  }
  int reader() const { return fds_[0]; }
  void Send(std::string_view bytes) {
    ASSERT_EQ(write(fds_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (fds_[1] >= 0) close(fds_[1]);
    // Keeps the destructor from closing the descriptor again after a test has ended the input
    // early.
    fds_[1] = -1;
  }

 private:
  int fds_[2] = {-1, -1};
};

struct KeyCase {
  const char* name;
  const char* bytes;
  // What successive ReadKey calls return; an extended key takes two, 0 and then its scan code.
  std::vector<int> codes;
};

TEST(TerminalKeyboard, KeysAsDosReportsThem) {
  // The 1 of alt+1 is written \x31 because a plain digit would be read as part of the hex escape
  // before it.
  const KeyCase cases[] = {
      {"a lone Esc", "\x1b", {27}},
      {"up arrow", "\x1b[A", {0, 72}},
      {"arrows in application mode", "\x1bOD", {0, 75}},
      {"F1 as SS3", "\x1bOP", {0, 59}},
      {"F5", "\x1b[15~", {0, 63}},
      {"F10", "\x1b[21~", {0, 68}},
      {"F12", "\x1b[24~", {0, 134}},
      {"Delete", "\x1b[3~", {0, 83}},
      {"Page Down", "\x1b[6~", {0, 81}},
      {"ctrl+right, modifier ignored", "\x1b[1;5C", {0, 77}},
      {"the Linux console's F2", "\x1b[[B", {0, 60}},
      {"shift+tab", "\x1b[Z", {0, 15}},
      {"a sequence nobody knows", "\x1b[200~", {0, 0}},
      {"Esc then an arrow", "\x1b\x1b[B", {27, 0, 80}},
      {"alt+x", "\x1bx", {0, 45}},
      {"alt+1", "\x1b\x31", {0, 120}},
      {"plain keys, Enter and Backspace", "a\n\r\x7f", {'a', 13, 13, 8}},
      {"a UTF-8 character in code page 437", "\xc3\xa9", {0x82}},
      {"one the page lacks", "\xe2\x82\xac", {'?'}},
      {"control keys pass", "\x01\t", {1, 9}},
  };
  for (const KeyCase& c : cases) {
    Pipe p;
    TerminalKeyboard kb(p.reader(), 20);
    p.Send(c.bytes);
    // KeyPressed stays true while the decoder holds a code, so up arrow is gathered as 0, then 72.
    // The writer is still open, so the loop ends on an empty pipe, not on end of input.
    std::vector<int> got;
    while (kb.KeyPressed()) got.push_back(kb.ReadKey());
    EXPECT_EQ(got, c.codes) << c.name;
  }
}

TEST(TerminalKeyboard, ASequenceArrivingInPiecesIsOneKey) {
  Pipe p;
  // 500 ms leaves ample room for the two 30 ms gaps; a short wait could take the Esc for a lone
  // key.
  TerminalKeyboard kb(p.reader(), 500);
  p.Send("\x1b");
  std::thread rest([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    p.Send("[");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    p.Send("C");
  });
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_EQ(kb.ReadKey(), 77);
  rest.join();
  EXPECT_FALSE(kb.KeyPressed());
}

TEST(TerminalKeyboard, WaitForKeyLeavesTheKeyWaiting) {
  Pipe p;
  TerminalKeyboard kb(p.reader(), 20);
  EXPECT_FALSE(kb.KeyPressed());
  p.Send("q");
  kb.WaitForKey();
  EXPECT_TRUE(kb.KeyPressed());
  EXPECT_EQ(kb.ReadKey(), 'q');
  EXPECT_FALSE(kb.KeyPressed());
}

TEST(TerminalKeyboard, EndedInputHasNoKeys) {
  Pipe p;
  TerminalKeyboard kb(p.reader(), 20);
  p.Send("k");
  p.CloseWriter();
  EXPECT_EQ(kb.ReadKey(), 'k');
  // The byte sent before the close is still delivered; only the next read meets the end of input,
  // which gives 0.
  EXPECT_EQ(kb.ReadKey(), 0);
  EXPECT_FALSE(kb.KeyPressed());
  kb.WaitForKey();  // returns at once
}

// A child process on a pseudo-terminal of its own, with it as standard input.
// The test keeps the slave open too: a terminal's mode is reset once nobody
// has it open, which would hide a mode the child failed to restore.
struct PtyChild {
  int master = -1, slave = -1;
  std::string slave_name;
  PtyChild() {
    // O_NOCTTY keeps the test process from taking this terminal as its own.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    slave_name = ptsname(master);
    slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
  }
  ~PtyChild() {
    close(slave);
    close(master);
  }
  // Runs `body` in a child whose controlling terminal and standard input
  // are the slave; returns the wait status.
  template <typename F>
  int Run(F body) {
    pid_t pid = fork();
    if (pid == 0) {
      // A new session has no controlling terminal, so the open below, without O_NOCTTY, makes the
      // slave the controlling one. MakeHostKeyboard needs that, as it compares the terminal's
      // foreground group with its own.
      setsid();
      int fd = open(slave_name.c_str(), O_RDWR);
      if (fd < 0) _exit(100);
      dup2(fd, STDIN_FILENO);
      // The body's locals are destroyed before _exit, which then skips the exit handlers inherited
      // from the test runner.
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  termios Mode() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave, &t), 0);
    return t;
  }
};

bool Cooked(const termios& t) { return (t.c_lflag & ICANON) && (t.c_lflag & ECHO); }

TEST(HostKeyboard, RawForTheRunAndRestoredByTheHaltHooks) {
  PtyChild pty;
  ASSERT_TRUE(Cooked(pty.Mode()));
  int status = pty.Run([] {
    auto kb = MakeHostKeyboard();
    termios t;
    tcgetattr(STDIN_FILENO, &t);
    if (!kb->HasKeyboard()) return 1;
    if (t.c_lflag & (ICANON | ECHO)) return 2;
    // The keyboard is still alive here, so a restored mode is the work of the hooks and not of its
    // destructor.
    RunHaltHooks();
    tcgetattr(STDIN_FILENO, &t);
    if (!(t.c_lflag & ICANON) || !(t.c_lflag & ECHO)) return 3;
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HostKeyboard, RestoredWhenASignalEndsTheRun) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    PtyChild pty;
    int status = pty.Run([sig] {
      auto kb = MakeHostKeyboard();
      termios t;
      tcgetattr(STDIN_FILENO, &t);
      if (t.c_lflag & ICANON) return 2;
      kill(getpid(), sig);
      // Reached only if the signal failed to end the child; WIFSIGNALED is then false.
      return 3;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << " status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_TRUE(Cooked(pty.Mode())) << "signal " << sig;
  }
}

TEST(HostKeyboard, NoTerminalNoKeys) {
  PtyChild pty;
  int status = pty.Run([] {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    auto kb = MakeHostKeyboard();
    if (kb->HasKeyboard() || kb->KeyPressed()) return 1;
    // Must return although no key can ever come, or the parent would hang in waitpid.
    kb->WaitForKey();
    return 0;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
