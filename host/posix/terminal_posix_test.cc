#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/cp437.h"
#include "core/renderer.h"
#include "core/window.h"
#include "host/child.h"
#include "host/halt.h"
#include "host/terminal.h"
#include "testing/vt.h"

namespace {

// The host output in a child process whose standard output is a
// pseudo-terminal (or a pipe), as a program has it.
struct HostRun {
  int status = 0;
  std::string bytes;
};

// The terminal's size, as a pseudo-terminal reports it (0: none set).
struct Size {
  unsigned short rows = 0, cols = 0;
};

// With `stopped`, the run is seen stopping once (as Ctrl-Z stops it): the
// bytes it sent until then are put there, and it is sent on with SIGCONT.
template <typename F>
HostRun RunWithOutput(bool on_terminal, const char* term, const char* no_color, F body,
                      Size size = {}, std::string* stopped = nullptr) {
  int reader = -1, writer = -1;
  if (on_terminal) {
    reader = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(grantpt(reader), 0);
    EXPECT_EQ(unlockpt(reader), 0);
    writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
    if (size.rows != 0) {
      winsize ws{};
      ws.ws_row = size.rows;
      ws.ws_col = size.cols;
      EXPECT_EQ(ioctl(reader, TIOCSWINSZ, &ws), 0);
    }
  } else {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    reader = fds[0];
    writer = fds[1];
  }
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, as a shell's job: a stop from the terminal then
    // stops it.
    setpgid(0, 0);
    dup2(writer, STDOUT_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (term)
      setenv("TERM", term, 1);
    else
      unsetenv("TERM");
    unsetenv("COLORTERM");
    if (no_color)
      setenv("NO_COLOR", no_color, 1);
    else
      unsetenv("NO_COLOR");
    _exit(body());
  }
  close(writer);
  HostRun run;
  char buf[4096];
  bool seen_stop = false;
  for (;;) {
    pollfd p{reader, POLLIN, 0};
    int ready = poll(&p, 1, stopped && !seen_stop ? 50 : 5000);
    if (ready > 0) {
      ssize_t n = read(reader, buf, sizeof buf);
      if (n <= 0) break;  // the pipe's end, or EIO once the terminal's last writer is gone
      run.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (!stopped || seen_stop) break;
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED | WNOHANG) == pid && WIFSTOPPED(status)) {
      seen_stop = true;
      *stopped = run.bytes;
      kill(pid, SIGCONT);
    }
  }
  waitpid(pid, &run.status, 0);
  close(reader);
  return run;
}

// A program's run in short; `then` ends it. Returns the video mode.
int DrawBannerAfterLines(void (*then)(Screen&) = nullptr) {
  Screen s;
  auto out = MakeHostOutput(s);
  KitStartup(s);
  HiddenCursor(s);
  s.TextColor(11);
  for (int i = 0; i < 3; ++i) s.WriteLn("converting");
  OpenWindow(s, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(s, 2, 23, "═╗rev g╔═"_cp);
  if (then) then(s);
  return s.video_mode();
}

TEST(HostOutput, TerminalRestoredByTheHaltHooks) {
  HostRun run = RunWithOutput(true, "xterm-256color", nullptr, [] {
    DrawBannerAfterLines([](Screen&) { Halt(0); });
    return 1;
  });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  Vt vt;
  vt.Feed(run.bytes);
  EXPECT_NE(run.bytes.find("\x1b[?25l"), std::string::npos) << "the cursor was hidden";
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_EQ(vt.row, 18);  // below the banner, the last thing shown
  EXPECT_EQ(vt.col, 1);
  EXPECT_EQ(vt.At(10, 60).ch, 0xCD);  // the banner's title stays on the screen
  EXPECT_EQ(vt.At(10, 61).ch, 0xBB);
  EXPECT_EQ(vt.At(1, 1).ch, 'c');
  EXPECT_EQ(vt.At(1, 1).fg, 11);
}

TEST(HostOutput, TerminalRestoredWhenASignalEndsTheRun) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    static int signal_to_send;
    signal_to_send = sig;
    HostRun run = RunWithOutput(true, "xterm", nullptr, [] {
      DrawBannerAfterLines([](Screen&) { kill(getpid(), signal_to_send); });
      return 1;
    });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "signal " << sig;
    EXPECT_EQ(WTERMSIG(run.status), sig);
    Vt vt;
    vt.Feed(run.bytes);
    EXPECT_TRUE(vt.cursor_visible) << "signal " << sig;
    EXPECT_EQ(vt.row, 26) << "signal " << sig;
    EXPECT_EQ(vt.pen.fg, 7) << "signal " << sig;
    EXPECT_EQ(vt.top, 1) << "signal " << sig;
  }
}

// Taken at the next line end, a signal still shows what the run had
// drawn but not yet sent (output held for a burst of lines).
TEST(HostOutput, ASignalShowsWhatWasHeldBeforeItEndsTheRun) {
  HostRun run = RunWithOutput(true, "xterm", nullptr, [] {
    DrawBannerAfterLines([](Screen& s) {
      s.HoldOutput();
      s.WriteLn("held line");
      kill(getpid(), SIGTERM);
      s.WriteLn("next");
    });
    return 1;
  });
  ASSERT_TRUE(WIFSIGNALED(run.status));
  EXPECT_EQ(WTERMSIG(run.status), SIGTERM);
  Vt vt;
  vt.Feed(run.bytes);
  bool shown = false;
  for (const std::string& line : vt.AllText())
    shown = shown || line.find("held line") != std::string::npos;
  EXPECT_TRUE(shown) << run.bytes;
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_EQ(vt.row, 26);
}

// The terminal's size chooses the view, and a resize (SIGWINCH) draws it
// afresh: 60x20 gets lines, then 132x43 the whole screen.
TEST(HostOutput, DrawnForTheTerminalsSizeAndAgainWhenItChanges) {
  HostRun run = RunWithOutput(true, "xterm", nullptr,
                              [] {
                                DrawBannerAfterLines([](Screen& s) {
                                  s.Flush();
                                  winsize ws{};
                                  ws.ws_row = 43;
                                  ws.ws_col = 132;
                                  ioctl(STDOUT_FILENO, TIOCSWINSZ, &ws);
                                  raise(SIGWINCH);  // what the terminal sends its foreground
                                  s.Flush();
                                  Halt(0);
                                });
                                return 1;
                              },
                              {20, 60});
  ASSERT_TRUE(WIFEXITED(run.status));
  const std::size_t resized = run.bytes.rfind("\x1b[2J");
  ASSERT_NE(resized, std::string::npos);
  Vt narrow(20, 60);
  narrow.Feed(run.bytes.substr(0, resized));
  EXPECT_EQ(narrow.AllText(), (std::vector<std::string>{"converting", "converting", "converting",
                                                        std::string("═╗rev g╔═"_cp)}));
  EXPECT_TRUE(narrow.oddities.empty()) << narrow.oddities[0];
  Vt wide(43, 132);
  wide.Feed(run.bytes.substr(resized - 3));  // from the attributes' reset before the clear
  EXPECT_EQ(wide.Text(1), "converting");
  EXPECT_EQ(wide.At(10, 54).ch, 0xD5);  // the banner's frame, at its place
  EXPECT_EQ(wide.At(10, 61).ch, 0xBB);
  EXPECT_EQ(wide.row, 18);
}

// A resize while a worker waits for its child is not drawn by the worker
// (it touches nothing of the terminal); the main thread's wait for a child
// draws it.
TEST(HostOutput, AWorkersChildWaitNeverDrawsTheMainThreadsDoes) {
  HostRun run = RunWithOutput(
      true, "xterm", nullptr,
      [] {
        DrawBannerAfterLines([](Screen& s) {
          s.Flush();
          auto mark = [](std::string_view m) { (void)!write(STDOUT_FILENO, m.data(), m.size()); };
          mark("<resized>");
          winsize ws{};
          ws.ws_row = 43;
          ws.ws_col = 132;
          ioctl(STDOUT_FILENO, TIOCSWINSZ, &ws);
          kill(getpid(), SIGWINCH);  // to the process, as the terminal sends it
          auto runner = MakeHostChildRunner(&s);
          std::thread worker([&runner] {
            ChildStart start;
            start.program = "/bin/sleep";
            start.tail = "0.5";  // longer than a quiet poll
            runner->RunApart(start);
          });
          worker.join();
          mark("<worker done>");
          runner->Run("/bin/sleep", "0.3");
          mark("<main done>");
          Halt(0);
        });
        return 1;
      },
      {20, 60});
  ASSERT_TRUE(WIFEXITED(run.status));
  const std::size_t resized = run.bytes.find("<resized>"), worker = run.bytes.find("<worker done>"),
                    main = run.bytes.find("<main done>");
  ASSERT_NE(main, std::string::npos) << run.bytes;
  ASSERT_LT(resized, worker);
  const std::string while_worker = run.bytes.substr(resized, worker - resized);
  const std::string while_main = run.bytes.substr(worker, main - worker);
  EXPECT_EQ(while_worker.find("\x1b["), std::string::npos) << "the worker drew";
  EXPECT_NE(while_main.find("\x1b[2J"), std::string::npos) << "the main thread did not draw";
}

// Ctrl-Z: the terminal is given back as the shell expects it (the cursor
// shown) before the program stops; going on, everything is drawn again and
// the cursor hidden again.
TEST(HostOutput, AStopGivesTheTerminalBackAndGoingOnDrawsItAgain) {
  std::string until_stop;
  HostRun run = RunWithOutput(
      true, "xterm", nullptr,
      [] {
        DrawBannerAfterLines([](Screen& s) {
          s.Flush();
          raise(SIGTSTP);
          // Going on: the next drawing draws everything.
          s.WriteLn("after");
          _exit(0);
        });
        return 1;
      },
      {25, 80}, &until_stop);
  ASSERT_TRUE(WIFEXITED(run.status));
  ASSERT_FALSE(until_stop.empty()) << "it never stopped";
  Vt at_stop(25, 80);
  at_stop.Feed(until_stop);
  EXPECT_TRUE(at_stop.cursor_visible);
  EXPECT_EQ(at_stop.top, 1);
  EXPECT_EQ(at_stop.pen.fg, 7);
  const std::string after = run.bytes.substr(until_stop.size());
  EXPECT_NE(after.find("\x1b[2J"), std::string::npos) << "drawn afresh";
  Vt vt(25, 80);
  vt.Feed(run.bytes);
  EXPECT_FALSE(vt.cursor_visible);
  EXPECT_EQ(vt.Text(1), "converting");
  EXPECT_EQ(vt.At(10, 54).ch, 0xD5);
}

TEST(HostOutput, MonochromeWithNoColorOrAColourlessTerminal) {
  struct {
    const char* term;
    const char* no_color;
    int mode;
  } cases[] = {{"xterm", nullptr, 3}, {"xterm", "1", 7}, {"vt100", nullptr, 7}};
  for (const auto& c : cases) {
    HostRun run = RunWithOutput(true, c.term, c.no_color, [] { return DrawBannerAfterLines(); });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), c.mode)
        << c.term << " NO_COLOR=" << (c.no_color ? c.no_color : "");
    Vt vt;
    vt.Feed(run.bytes);
    bool colour = false;
    for (int code : vt.sgr_codes) colour = colour || (code >= 30 && code != 39 && code != 49);
    EXPECT_EQ(colour, c.mode == 3) << c.term;
  }
}

TEST(HostOutput, PlainLinesWithoutATerminal) {
  struct {
    bool tty;
    const char* term;
  } cases[] = {{false, "xterm"}, {true, "dumb"}, {true, nullptr}};
  for (const auto& c : cases) {
    HostRun run = RunWithOutput(c.tty, c.term, nullptr, [] {
      DrawBannerAfterLines([](Screen& s) {
        s.Write("no line end");
        Halt(0);
      });
      return 1;
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    std::string text = run.bytes;
    for (std::size_t p; (p = text.find('\r')) != std::string::npos;) text.erase(p, 1);
    EXPECT_EQ(text, "converting\nconverting\nconverting\n═╗rev g╔═\nno line end\n")
        << (c.tty ? "terminal " : "pipe ") << (c.term ? c.term : "(no TERM)");
  }
}

// Not a test of speed but a way to measure it:
//   trovex_tests --gtest_also_run_disabled_tests --gtest_filter='*Benchmark*'
// 100,000 console lines through the renderer into a pseudo-terminal that is
// read as fast as it fills, against the same text written as cat writes it:
// the program's own cost, a write per console line included. (A terminal
// emulator's own work comes on top of both.)
TEST(TerminalRenderer, DISABLED_Benchmark100000ConsoleLines) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_WRONLY | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::thread drain([master] {
    char buf[65536];
    while (read(master, buf, sizeof buf) > 0) {
    }
  });
  auto write_all = [slave](std::string_view b) {
    while (!b.empty()) {
      ssize_t n = write(slave, b.data(), b.size());
      if (n <= 0) return;
      b.remove_prefix(static_cast<std::size_t>(n));
    }
  };
  std::vector<std::string> lines;
  for (int i = 0; i < 100000; ++i)
    lines.push_back("lower/lower/FILE" + std::to_string(i) + ".ARC  inflating: some/member.txt");

  auto t0 = std::chrono::steady_clock::now();
  std::string all;
  for (const std::string& l : lines) {
    all += l;
    all += '\n';
    if (all.size() >= 131072) {
      write_all(all);
      all.clear();
    }
  }
  write_all(all);
  auto t1 = std::chrono::steady_clock::now();
  {
    Screen s;
    TerminalRenderer r(write_all, {});
    s.set_output(&r);
    KitStartup(s);
    s.TextColor(11);
    for (const std::string& l : lines) s.WriteLn(l);
    s.Flush();
  }
  auto t2 = std::chrono::steady_clock::now();
  using ms = std::chrono::milliseconds;
  std::printf("cat-like: %lld ms, renderer: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<ms>(t1 - t0).count()),
              static_cast<long long>(std::chrono::duration_cast<ms>(t2 - t1).count()));
  close(slave);
  close(master);
  drain.join();
}

}  // namespace
