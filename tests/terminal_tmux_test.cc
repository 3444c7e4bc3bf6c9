// cleaner and FILOMEND on a real terminal: each runs in a tmux window of
// 80×25 (or 80×24, 60×20 and 132×43), and the test reads the screen back with
// capture-pane: the closing banners' frames, titles, texts and colours, Esc
// between two archives, the cursor shown again after every stop, every
// line whole at every size, Ctrl-Z and fg in a shell with job control, and
// a resize.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

using archtest::Which;
using e2e::ReadFile;
using e2e::WriteFile;

// One cell as the terminal shows it: the character and the PC colours the
// SGR attributes stand for.
struct Cell {
  char32_t ch = U' ';
  int fg = 7, bg = 0;
  bool blink = false;
};
using Screen = std::vector<std::vector<Cell>>;  // [row 1..25][column 1..80], 0 unused

// capture-pane -e output: text with SGR sequences, one line per row.
Screen ParseCapture(const std::string& captured) {
  static const int kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};  // ANSI colour → PC colour
  Screen screen(26, std::vector<Cell>(81));
  std::istringstream in(captured);
  std::string line;
  Cell pen;
  for (int row = 1; row <= 25 && std::getline(in, line); ++row) {
    int col = 1;
    const std::u32string text = utf8::Decode(line);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == U'\x1b' && i + 1 < text.size() && text[i + 1] == U'[') {
        std::size_t end = text.find(U'm', i);
        if (end == std::u32string::npos) break;
        std::vector<int> params{0};
        for (std::size_t k = i + 2; k < end; ++k)
          if (text[k] == U';')
            params.push_back(0);
          else
            params.back() = params.back() * 10 + static_cast<int>(text[k] - U'0');
        for (std::size_t k = 0; k < params.size(); ++k) {
          const int p = params[k];
          if (p == 0)
            pen = Cell{};
          else if (p == 5)
            pen.blink = true;
          else if (p == 25)
            pen.blink = false;
          else if (p >= 30 && p <= 37)
            pen.fg = kPc[p - 30];
          else if (p == 39)
            pen.fg = 7;
          else if (p >= 40 && p <= 47)
            pen.bg = kPc[p - 40];
          else if (p == 49)
            pen.bg = 0;
          else if (p >= 90 && p <= 97)
            pen.fg = kPc[p - 90] + 8;
          else if ((p == 38 || p == 48) && k + 2 < params.size() && params[k + 1] == 5) {
            (p == 38 ? pen.fg : pen.bg) =
                params[k + 2] < 8 ? kPc[params[k + 2]] : kPc[params[k + 2] - 8] + 8;
            k += 2;
          }
        }
        i = end;
        continue;
      }
      if (col <= 80) {
        Cell cell = pen;
        cell.ch = text[i];
        screen[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)] = cell;
      }
      ++col;
    }
  }
  return screen;
}

std::u32string Text(const Screen& s, int row, int col, std::size_t length) {
  std::u32string out;
  for (std::size_t k = 0; k < length && col + static_cast<int>(k) <= 80; ++k)
    out += s[static_cast<std::size_t>(row)][static_cast<std::size_t>(col) + k].ch;
  return out;
}

std::string Rows(const Screen& s) {
  std::string out;
  for (int row = 1; row <= 25; ++row) {
    std::u32string line = Text(s, row, 1, 80);
    out += (row < 10 ? " " : "") + std::to_string(row) + "|";
    out += utf8::Encode(line);  // back to UTF-8 for the message
    out += "|\n";
  }
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool WaitFor(const std::function<bool()>& done, double seconds = 20) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A tmux server of its own, with one 80×25 window running one program. The
// window stays after the program ends, so the screen can be read as the
// program left it; its exit code goes to a file.
class Tmux {
 public:
  explicit Tmux(const std::string& scratch)
      : socket_(scratch + "/tmux.sock"),
        status_(scratch + "/tmux.status"),
        pid_(scratch + "/tmux.pid") {}
  // Ends what runs in the window (its shell leads the process group), even
  // a program that hangs, and then the server.
  ~Tmux() {
    const std::string leader = Format("#{pane_pid}");
    if (!leader.empty() && std::isdigit(static_cast<unsigned char>(leader[0])))
      kill(-static_cast<pid_t>(std::stol(leader)), SIGKILL);
    Command({"kill-server"});
  }

  void Start(const std::string& cwd, const std::vector<std::string>& env,
             const std::vector<std::string>& argv, int cols = 80, int rows = 25) {
    std::string run = "echo $$ >" + Quote(pid_) + "; exec env -i";
    for (const std::string& e : env) run += " " + Quote(e);
    for (const std::string& a : argv) run += " " + Quote(a);
    // The shell stays for the exit code when the program ends by a signal
    // that the terminal sends to all of them (Ctrl-C).
    const std::string shell = "trap : INT HUP TERM QUIT; sh -c " + Quote(run) + "; echo $? >" +
                              Quote(status_ + ".new") + "; mv " + Quote(status_ + ".new") + " " +
                              Quote(status_) + "; exec sleep 3600";
    e2e::RunResult r = Command({"new-session", "-d", "-x", std::to_string(cols), "-y",
                                std::to_string(rows), "-s", "t", "-c", cwd, shell});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(WaitFor([this] { return !ReadFile(pid_).empty(); })) << "the program did not start";
  }
  // An interactive shell with job control, for commands typed as a user
  // types them; a command line ending in "; echo $? >STATUS" gives Ended
  // and ExitCode their answer. dash sets no keyboard mode of its own when a
  // job stops or goes on, so the mode seen is the program's doing.
  void StartShell(const std::string& cwd, const std::string& dash) {
    e2e::RunResult r = Command({"new-session", "-d", "-x", "80", "-y", "25", "-s", "t", "-c", cwd,
                                "env", "PS1=$ ", "ENV=", dash, "-i"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  const std::string& status_file() const { return status_; }
  void Type(const std::string& line) {
    Command({"send-keys", "-t", "t", "-l", line});
    Command({"send-keys", "-t", "t", "Enter"});
  }
  void Resize(int cols, int rows) {
    e2e::RunResult r = Command(
        {"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  std::string PaneTty() { return Format("#{pane_tty}"); }
  bool Ended(double seconds = 30) {
    return WaitFor([this] { return e2e::Exists(status_); }, seconds);
  }
  int ExitCode() { return std::stoi(ReadFile(status_)); }
  pid_t Pid() { return static_cast<pid_t>(std::stol(ReadFile(pid_))); }

  // The screen as the program drew it: the lines a last line end pushed up
  // into the history are put back on top.
  Screen Read() {
    const std::string history = Format("#{history_size}");
    return ParseCapture(
        Command({"capture-pane", "-p", "-e", "-t", "t", "-S", "-" + history}).output);
  }
  // The window's own rows alone, as they are now: what a clear pushed into
  // the history is not among them.
  Screen ReadScreen() {
    return ParseCapture(Command({"capture-pane", "-p", "-e", "-t", "t"}).output);
  }
  // Every line the window has shown, as text.
  std::string AllText() {
    const std::string history = Format("#{history_size}");
    return Command({"capture-pane", "-p", "-t", "t", "-S", "-" + history}).output;
  }
  // The same, each line without its trailing blanks, with the lines that
  // the terminal wrapped joined again (so that no line is longer than the
  // window unless the terminal had to wrap it). Without `history`, the
  // window's own rows alone.
  std::vector<std::string> Lines(bool history = true) {
    std::vector<std::string> args = {"capture-pane", "-p", "-J", "-t", "t"};
    if (history) args.insert(args.end(), {"-S", "-" + Format("#{history_size}")});
    std::istringstream in(Command(args).output);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    return out;
  }
  bool CursorShown() { return Format("#{cursor_flag}") == "1"; }
  void Keys(const std::string& key) { Command({"send-keys", "-t", "t", key}); }

 private:
  std::string Format(const std::string& format) {
    std::string out = Command({"display-message", "-p", "-t", "t", format}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  // The server tmux starts keeps the client's output open: the client's
  // output goes to a file, not a pipe, so that its end is seen.
  e2e::RunResult Command(std::vector<std::string> args) {
    args.insert(args.begin(), {"-u", "-f", "/dev/null", "-S", socket_});
    const std::string tmux = Which("tmux");
    e2e::RunResult r;
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int in = open("/dev/null", O_RDONLY);
      if (out < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(tmux.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      char path[] = "PATH=/usr/bin:/bin", lang[] = "LANG=C.UTF-8";
      char* envp[] = {path, lang, nullptr};
      execve(tmux.c_str(), argv.data(), envp);
      _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = ReadFile(output_);
    return r;
  }

  std::string socket_, status_, pid_, output_ = status_ + ".out";
};

// The closing banner of either program (rows 10–17, columns 54–74), and
// the colours its spans give.
struct Span {
  int row, col, cols, attribute;
};
void ExpectBanner(const Screen& s, const std::u32string& title, const std::u32string (&texts)[4],
                  const std::vector<Span>& spans) {
  SCOPED_TRACE("screen:\n" + Rows(s));
  EXPECT_EQ(Text(s, 10, 54, 21), U"╒═════" + title + U"═════╕");
  for (int row = 11; row <= 16; ++row) {
    EXPECT_EQ(Text(s, row, 54, 1), U"│") << "row " << row;
    EXPECT_EQ(Text(s, row, 74, 1), U"│") << "row " << row;
  }
  EXPECT_EQ(Text(s, 17, 54, 21), U"╘" + std::u32string(19, U'═') + U"╛");
  EXPECT_EQ(Text(s, 11, 55, 19), std::u32string(19, U' '));
  EXPECT_EQ(Text(s, 16, 55, 19), std::u32string(19, U' '));
  for (int line = 0; line < 4; ++line) EXPECT_EQ(Text(s, 12 + line, 57, 14), texts[line]);
  auto expect_attribute = [&s](int row, int col, int attribute) {
    const Cell& c = s[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
    EXPECT_EQ(c.fg + c.bg * 16 + (c.blink ? 128 : 0), attribute)
        << "row " << row << " column " << col;
  };
  const std::pair<int, int> frame[] = {{10, 54}, {10, 64}, {13, 54}, {17, 74}};
  for (auto [row, col] : frame) expect_attribute(row, col, 23);
  expect_attribute(13, 64, 11);
  // A later span recolours what an earlier one coloured.
  std::map<std::pair<int, int>, int> want;
  for (const Span& span : spans)
    for (int col = span.col; col < span.col + span.cols; ++col)
      want[{span.row, col}] = span.attribute;
  for (const auto& [cell, attribute] : want) expect_attribute(cell.first, cell.second, attribute);
}

// Each program's banner: its title, its lines and the colours of its words,
// alike but for the fourth line's.
std::vector<Span> BannerSpans(Span fourth_line) {
  return {{12, 60, 9, 14},   {12, 57, 3, 140}, {12, 68, 3, 140}, {14, 57, 1, 140},
          {15, 57, 14, 140}, {14, 70, 1, 140}, {14, 60, 9, 15},  fourth_line};
}
void ExpectCleanerBanner(const Screen& s) {
  ExpectBanner(s, U"═╗rev g╔═",
               {U"╔══CLEANER!══╗", U"CLEANS UP ZIPS", U"║  quorvin's ║", U"╚════════════╝"},
               BannerSpans({13, 67, 4, 15}));
}
void ExpectFilomendBanner(const Screen& s) {
  ExpectBanner(s, U"═╗rev a╔═",
               {U"╔══FILOMEND══╗", U"arcs sunk boss", U"║  quorvin's ║", U"╚════════════╝"},
               BannerSpans({13, 57, 14, 11}));
}

const char* const kArchivers[] = {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"};

// A scratch directory with an archiver directory, a file area and a tmux
// server.
struct Board {
  // The fake archivers, which record each start and can be told to wait.
  void FakeArchivers() {
    const std::string script = ReadFile(e2e::Source("tests/fake_archivers/fake_archiver.sh"));
    ASSERT_FALSE(script.empty());
    for (const char* p : kArchivers) {
      WriteFile(arcs + "/" + p, script);
      ASSERT_EQ(chmod((arcs + "/" + p).c_str(), 0755), 0);
    }
  }
  void RealArchivers() {
    e2e::RunResult r =
        e2e::Run(e2e::Source("archivers/install"), {arcs}, archtest::kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  // The first run writes the default configuration file.
  void Configure() {
    e2e::RunResult r = e2e::Run(e2e::Built("cleaner"), {}, Env(), area);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_TRUE(e2e::Exists(arcs + "/trovex.cfg"));
  }
  void MakeZip(const std::string& name, const std::string& member) {
    WriteFile(dir / member, "contents of " + member + "\r\n");
    e2e::RunResult r = archtest::Tool({"zip", "-q", "-X", area + "/" + name, member}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  std::vector<std::string> Env(const std::string& cue = "") {
    // The terminal tmux gives is a UTF-8 one, as a sysop's is.
    return {"PATH=/usr/bin:/bin", "TERM=screen",     "SPAT=" + arcs,
            "FAKE_LOG=" + log,    "FAKE_CUE=" + cue, "LANG=C.UTF-8"};
  }
  std::string Calls() { return ReadFile(log); }

  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  const std::string area = dir / "area";
  const std::string log = dir / "calls.log";
  const bool made = mkdir(arcs.c_str(), 0755) == 0 && mkdir(area.c_str(), 0755) == 0;
  Tmux tmux{dir.path()};
};

class OnATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Which("tmux").empty()) GTEST_SKIP() << "needs tmux (apt-get install tmux)";
    for (const char* tool : {"zip", "unzip"})
      if (Which(tool).empty()) GTEST_SKIP() << "needs " << tool;
    for (const char* program : {"cleaner", "FILOMEND"})
      if (!e2e::Exists(e2e::Built(program))) GTEST_SKIP() << program << " is not built";
    ASSERT_TRUE(board.made);
  }

  Board board;
  const std::string& arcs = board.arcs;
  const std::string& area = board.area;
  Tmux& tmux = board.tmux;
};

TEST_F(OnATerminal, CleanerEndsWithItsBanner) {
  board.RealArchivers();
  board.Configure();
  board.MakeZip("one.zip", "ONE.TXT");
  tmux.Start(area, board.Env(), {e2e::Built("cleaner")});
  ASSERT_TRUE(tmux.Ended());
  EXPECT_EQ(tmux.ExitCode(), 0);
  EXPECT_TRUE(tmux.CursorShown());
  // The window shows the banner; the run's text went into the history above
  // it before the screen was cleared, once, the summary last.
  ExpectCleanerBanner(tmux.ReadScreen());
  const std::string all = tmux.AllText();
  const std::size_t processing = all.find("processing zip file one.zip");
  const std::size_t summary = all.find("summary: 1 archive rebuilt, 0 embedded archives");
  ASSERT_NE(processing, std::string::npos) << all;
  EXPECT_EQ(all.find("processing zip file one.zip", processing + 1), std::string::npos) << all;
  ASSERT_NE(summary, std::string::npos) << all;
  EXPECT_LT(processing, summary);
  EXPECT_LT(summary, all.find("CLEANS UP ZIPS"));
}

TEST_F(OnATerminal, FilomendEndsWithItsBanner) {
  WriteFile(area + "/files.bbs", "GAMES.ARC  An old archive\r\nutil.pak  another\r\n");
  tmux.Start(area, board.Env(), {e2e::Built("FILOMEND"), area + "/files.bbs"});
  ASSERT_TRUE(tmux.Ended());
  EXPECT_EQ(tmux.ExitCode(), 0);
  EXPECT_TRUE(tmux.CursorShown());
  ExpectFilomendBanner(tmux.Read());
  EXPECT_EQ(ReadFile(area + "/files.bbs"), "GAMES.ZIP  An old archive\r\nutil.zip  another\r\n");
}

TEST_F(OnATerminal, EscBetweenTwoArchivesEndsTheRun) {
  board.FakeArchivers();
  board.Configure();
  board.MakeZip("a.zip", "A.TXT");
  board.MakeZip("b.zip", "B.TXT");
  const std::string go = board.dir / "go";
  tmux.Start(area, board.Env("waitfor=" + go), {e2e::Built("cleaner")});
  // Esc while the first archive is being unpacked: it waits in the keyboard
  // until that archive is done, and the second is never started.
  ASSERT_TRUE(
      WaitFor([this] { return board.Calls().find("call 1 PKUNZIP.EXE") != std::string::npos; }));
  tmux.Keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteFile(go, "");
  ASSERT_TRUE(tmux.Ended()) << Rows(tmux.Read());
  EXPECT_EQ(tmux.ExitCode(), 0);
  EXPECT_TRUE(tmux.CursorShown());

  const std::string calls = board.Calls();
  const std::string first = calls.find("arg a.zip") != std::string::npos ? "a.zip" : "b.zip";
  const std::string second = first == "a.zip" ? "b.zip" : "a.zip";
  EXPECT_NE(calls.find("call 2 PKZIP.EXE"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("call 3"), std::string::npos) << "the run went on after Esc:\n" << calls;
  EXPECT_EQ(calls.find(second), std::string::npos) << calls;
  EXPECT_FALSE(e2e::Exists(area + "/pakf.wrk"));
  EXPECT_FALSE(e2e::Exists(area + "/lower"));
  EXPECT_EQ(archtest::Tool({"unzip", "-Z1", area + "/" + second}, area).output,
            (second == "a.zip" ? "A.TXT\n" : "B.TXT\n"));
  EXPECT_EQ(Text(tmux.ReadScreen(), 13, 57, 14), U"CLEANS UP ZIPS");
  EXPECT_NE(tmux.AllText().find("ended by Esc after 1 of 2 archives"), std::string::npos);
}

// Every way a run stops shows the cursor again: the orderly stops, a
// run-time error and the signals.
TEST_F(OnATerminal, TheCursorIsShownAgainAfterEveryStop) {
  struct Case {
    const char* name;
    std::function<void(Board&)> arrange;
    std::vector<std::string> args;
    std::string cue;
    // What to do while it runs; then what the screen must show.
    std::function<void(Board&, Tmux&)> meanwhile;
    std::string shows;
  };
  // With the cue "waitfor=@go" the first archiver start waits for the file
  // "go" of the case's scratch directory.
  auto when_started = [](std::function<void(Board&, Tmux&)> act) {
    return [act](Board& t, Tmux& term) {
      ASSERT_TRUE(
          WaitFor([&t] { return t.Calls().find("call 1 PKUNZIP.EXE") != std::string::npos; }));
      act(t, term);
      WriteFile(t.dir / "go", "");
    };
  };
  auto none = [](Board&, Tmux&) {};
  auto configured = [](Board& t) {
    t.FakeArchivers();
    t.Configure();
    t.MakeZip("a.zip", "A.TXT");
  };
  std::vector<Case> cases = {
      {"SPAT not set", [](Board&) {}, {}, "", none, "your environment string SPAT needs to be set"},
      {"first run writes the configuration",
       [](Board& t) { t.FakeArchivers(); },
       {},
       "",
       none,
       "created configuration file TROVEX.CFG.."},
      {"an archiver missing",
       [](Board& t) {
         t.FakeArchivers();
         t.Configure();
         std::remove((t.arcs + "/PAK.EXE").c_str());
       },
       {},
       "",
       none,
       "are not"},
      {"no such directory",
       configured,
       {"nowhere"},
       "",
       [](Board&, Tmux& term) {
         ASSERT_TRUE(WaitFor(
             [&term] { return Rows(term.Read()).find("the sons of bits") != std::string::npos; }));
         term.Keys("x");
       },
       ""},
      {"end of the run", configured, {}, "", none, "CLEANS UP ZIPS"},
      {"zip program failure", configured, {}, "fail=PKZIP.EXE", none, "shuttin er down boss.."},
      {"run-time error",
       [configured](Board& t) {
         configured(t);
         ASSERT_EQ(mkdir((t.arcs + "/badfile.log").c_str(), 0755), 0);  // cannot be appended to
       },
       {},
       "",
       none,
       "Runtime error"},
      {"SIGTERM",
       configured,
       {},
       "waitfor=@go",
       when_started([](Board&, Tmux& term) { kill(term.Pid(), SIGTERM); }),
       ""},
      {"SIGHUP",
       configured,
       {},
       "waitfor=@go",
       when_started([](Board&, Tmux& term) { kill(term.Pid(), SIGHUP); }),
       ""},
      {"Ctrl-C",
       configured,
       {},
       "waitfor=@go",
       when_started([](Board&, Tmux& term) { term.Keys("C-c"); }),
       ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in a scratch directory of its own.
    Board fresh;
    ASSERT_TRUE(fresh.made);
    c.arrange(fresh);
    std::string cue = c.cue;
    if (auto at = cue.find("@go"); at != std::string::npos) cue.replace(at, 3, fresh.dir / "go");
    std::vector<std::string> env = fresh.Env(cue);
    if (std::string(c.name) == "SPAT not set") env.erase(env.begin() + 2);
    std::vector<std::string> argv = {e2e::Built("cleaner")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    fresh.tmux.Start(fresh.area, env, argv);
    c.meanwhile(fresh, fresh.tmux);
    ASSERT_TRUE(fresh.tmux.Ended()) << Rows(fresh.tmux.Read());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(fresh.tmux.CursorShown()) << "exit code " << fresh.tmux.ExitCode() << "\n"
                                          << Rows(fresh.tmux.Read());
    const std::string shown = fresh.tmux.AllText();
    EXPECT_NE(shown.find(c.shows), std::string::npos) << shown;
    WriteFile(fresh.dir / "go", "");  // a fake archiver still waiting goes on and ends
  }
}

// On a terminal unzip asks for the password of an encrypted member at the
// terminal itself; the archiver program must fail instead of waiting.
TEST_F(OnATerminal, AnEncryptedUploadIsBadAndDoesNotWait) {
  board.RealArchivers();
  board.Configure();
  WriteFile(board.dir / "SECRET.TXT", "secret\r\n");
  ASSERT_EQ(archtest::Tool({"zip", "-q", "-P", "pw", area + "/locked.zip", "SECRET.TXT"},
                           board.dir.path())
                .exit_code,
            0);
  const std::string locked = ReadFile(area + "/locked.zip");
  tmux.Start(area, board.Env(), {e2e::Built("cleaner")});
  ASSERT_TRUE(tmux.Ended(20)) << "still running:\n" << Rows(tmux.Read());
  EXPECT_EQ(tmux.ExitCode(), 0);
  EXPECT_EQ(ReadFile(area + "/locked.zip"), locked);
  EXPECT_NE(ReadFile(arcs + "/badfile.log").find("locked.zip"), std::string::npos);
}

// ---- Terminals of other sizes, Ctrl-Z and fg, a resize ----------------------------

std::size_t Width(const std::string& text) { return utf8::Decode(text).size(); }

std::string Trimmed(std::string_view utf8) {
  std::string t(utf8);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// Every line shown, none wrapped by the terminal, and each of `texts` whole
// on a line of its own.
void ExpectEveryLineWhole(const std::vector<std::string>& lines, int cols,
                          const std::vector<std::string>& texts) {
  std::string all;
  for (const std::string& l : lines) all += l + "|\n";
  SCOPED_TRACE("shown:\n" + all);
  for (const std::string& l : lines) EXPECT_LE(Width(l), static_cast<std::size_t>(cols)) << l;
  for (const std::string& text : texts) {
    bool found = false;
    for (const std::string& l : lines) found = found || l.find(Trimmed(text)) != std::string::npos;
    EXPECT_TRUE(found) << "not shown whole: " << text;
  }
}

struct Size {
  int cols, rows;
};
const Size kSizes[] = {{80, 24}, {60, 20}, {132, 43}};

TEST_F(OnATerminal, FilomendAtEverySize) {
  for (const Size& size : kSizes) {
    const std::string name = std::to_string(size.cols) + "x" + std::to_string(size.rows);
    SCOPED_TRACE(name);
    Board b;
    ASSERT_TRUE(b.made);
    WriteFile(b.area + "/files.bbs", "GAMES.ARC  An old archive\r\nutil.pak  another\r\n");
    b.tmux.Start(b.area, b.Env(), {e2e::Built("FILOMEND"), b.area + "/files.bbs"}, size.cols,
                 size.rows);
    ASSERT_TRUE(b.tmux.Ended());
    EXPECT_EQ(b.tmux.ExitCode(), 0);
    EXPECT_TRUE(b.tmux.CursorShown());
    ExpectEveryLineWhole(
        b.tmux.Lines(), size.cols,
        {"╔════════════════╗", "║  Filomend...   ║", "╚════════════════╝",
         "resetting and checking file..", "the dirs are checked and updated boss...!",
         "2 filenames were changed..", "═╗rev a╔═", "╔══FILOMEND══╗", "arcs sunk boss",
         "║  quorvin's ║", "╚════════════╝"});
    if (size.cols >= 80) {
      // The screen itself: its box on top, the banner at its place.
      const Screen screen = b.tmux.Read();
      EXPECT_EQ(Text(screen, 1, 1, 18), U"╔════════════════╗") << Rows(screen);
      ExpectFilomendBanner(screen);
    }
    EXPECT_EQ(ReadFile(b.area + "/files.bbs"),
              "GAMES.ZIP  An old archive\r\nutil.zip  another\r\n");
  }
}

TEST_F(OnATerminal, CleanerAtEverySize) {
  for (const Size& size : kSizes) {
    const std::string name = std::to_string(size.cols) + "x" + std::to_string(size.rows);
    SCOPED_TRACE(name);
    Board b;
    ASSERT_TRUE(b.made);
    b.RealArchivers();
    b.Configure();
    b.MakeZip("one.zip", "ONE.TXT");
    b.tmux.Start(b.area, b.Env(), {e2e::Built("cleaner")}, size.cols, size.rows);
    ASSERT_TRUE(b.tmux.Ended());
    EXPECT_EQ(b.tmux.ExitCode(), 0);
    EXPECT_TRUE(b.tmux.CursorShown());
    std::vector<std::string> texts = {"═╗rev g╔═", "╔══CLEANER!══╗", "CLEANS UP ZIPS",
                                      "║  quorvin's ║", "╚════════════╝"};
    // Lines the run wrote before it cleared the screen stay to be read: as
    // lines, or in the history above the screen.
    texts.push_back("processing zip file one.zip");
    texts.push_back("summary: 1 archive rebuilt");
    ExpectEveryLineWhole(b.tmux.Lines(), size.cols, texts);
    if (size.cols >= 80) ExpectCleanerBanner(b.tmux.ReadScreen());
  }
}

// A run that ends on a full screen (the zip program's failure after a few
// archives): 80x24 shows the same screen as 80x25 but for its top row, which
// it has scrolled into the history.
TEST_F(OnATerminal, EightyByTwentyFourLosesAtMostTheTopRow) {
  std::vector<std::string> seen[2];
  const int rows[2] = {25, 24};
  for (int k = 0; k < 2; ++k) {
    Board b;
    ASSERT_TRUE(b.made);
    b.FakeArchivers();
    b.Configure();
    for (const char* zip : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip"})
      b.MakeZip(zip, std::string(1, static_cast<char>(std::toupper(zip[0]))) + ".TXT");
    b.tmux.Start(b.area, b.Env("fail=PKZIP.EXE#6"), {e2e::Built("cleaner")}, 80, rows[k]);
    ASSERT_TRUE(b.tmux.Ended());
    EXPECT_EQ(b.tmux.ExitCode(), 1);
    std::vector<std::string> lines = b.tmux.Lines();
    // The model's 25 rows: the last 25 lines, history included.
    ASSERT_GE(lines.size(), 25u);
    seen[k].assign(lines.end() - 25, lines.end());
    for (const std::string& l : lines) EXPECT_LE(Width(l), 80u) << l;
  }
  std::string both;
  for (int r = 0; r < 25; ++r) both += seen[0][r] + " | " + seen[1][r] + "\n";
  EXPECT_NE(both.find("shuttin er down boss.."), std::string::npos) << both;
  for (int r = 0; r < 24; ++r) EXPECT_EQ(seen[1][r], seen[0][r]) << "row " << r + 1 << "\n" << both;
}

// Ctrl-Z in a shell with job control gives the terminal back (its mode,
// the cursor); fg takes it again and draws the screen afresh, and Esc
// still ends the run.
TEST_F(OnATerminal, CtrlZAndFgGiveTheTerminalBackAndTakeItAgain) {
  const std::string dash = Which("dash");
  if (dash.empty()) GTEST_SKIP() << "needs dash for a shell with job control";
  board.FakeArchivers();
  board.Configure();
  board.MakeZip("a.zip", "A.TXT");
  board.MakeZip("b.zip", "B.TXT");
  const std::string go = board.dir / "go";
  tmux.StartShell(area, dash);
  std::string command = "(env -i";
  for (const std::string& e : board.Env("waitfor=" + go)) command += " " + Quote(e);
  command += " " + Quote(e2e::Built("cleaner")) + "; echo $? >" +
             Quote(tmux.status_file() + ".new") + "; mv " + Quote(tmux.status_file() + ".new") +
             " " + Quote(tmux.status_file()) + ")";
  tmux.Type(command);
  ASSERT_TRUE(WaitFor([this] {
    return board.Calls().find("call 1 PKUNZIP.EXE") != std::string::npos;
  })) << tmux.AllText();
  const std::string tty = tmux.PaneTty();
  auto keyboard_mode = [&tty] {
    int fd = open(tty.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    termios t{};
    const bool got = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    return got ? std::string((t.c_lflag & ICANON) ? "icanon " : "-icanon ") +
                     ((t.c_lflag & ECHO) ? "echo" : "-echo")
               : std::string("unknown");
  };
  ASSERT_TRUE(WaitFor([&] { return keyboard_mode() == "-icanon -echo"; })) << keyboard_mode();
  EXPECT_FALSE(tmux.CursorShown());

  tmux.Keys("C-z");
  ASSERT_TRUE(WaitFor([this] { return tmux.AllText().find("Stopped") != std::string::npos; }))
      << tmux.AllText();
  EXPECT_TRUE(WaitFor([&] { return keyboard_mode() == "icanon echo"; })) << keyboard_mode();
  EXPECT_TRUE(tmux.CursorShown());

  tmux.Type("fg");
  EXPECT_TRUE(WaitFor([&] { return keyboard_mode() == "-icanon -echo"; })) << keyboard_mode();
  // Drawn afresh: the shell's lines are gone, cleaner's screen is back.
  EXPECT_TRUE(WaitFor([this] {
    const std::string shown = Rows(tmux.ReadScreen());
    return shown.find("Stopped") == std::string::npos &&
           shown.find("processing zip file") != std::string::npos;
  })) << Rows(tmux.ReadScreen());
  EXPECT_FALSE(tmux.CursorShown());

  tmux.Keys("Escape");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteFile(go, "");
  ASSERT_TRUE(tmux.Ended()) << tmux.AllText();
  EXPECT_EQ(tmux.ExitCode(), 0);
  const std::string calls = board.Calls();
  EXPECT_EQ(calls.find("call 3"), std::string::npos) << "Esc did not end the run:\n" << calls;
  EXPECT_TRUE(WaitFor([&] { return keyboard_mode() == "icanon echo"; })) << keyboard_mode();
}

// A resize while the missing-directory window waits for its key: drawn
// afresh for each size, as lines when too narrow, then the window at its
// place again.
TEST_F(OnATerminal, AResizeRedraws) {
  board.FakeArchivers();
  board.Configure();
  tmux.Start(area, board.Env(), {e2e::Built("cleaner"), "nowhere"});
  ASSERT_TRUE(
      WaitFor([this] { return Rows(tmux.Read()).find("the sons of bits") != std::string::npos; }));
  // What the window showed before is tmux's to keep or fold: only its rows
  // from now on are the program's.
  tmux.Resize(60, 20);
  ASSERT_TRUE(WaitFor([this] {
    for (const std::string& l : tmux.Lines(false))
      if (l.find("the sons of bits don't exist gizmonut..!") != std::string::npos) return true;
    return false;
  })) << tmux.AllText();
  for (const std::string& l : tmux.Lines(false)) EXPECT_LE(Width(l), 60u) << l;
  tmux.Resize(132, 43);
  ASSERT_TRUE(WaitFor([this] {
    const Screen screen = tmux.ReadScreen();
    return Text(screen, 9, 10, 1) == U"╒" && Text(screen, 11, 69, 1) == U"╛" &&
           Text(screen, 10, 20, 40) == U"the sons of bits don't exist gizmonut..!";
  })) << Rows(tmux.ReadScreen());
  tmux.Keys("x");
  ASSERT_TRUE(tmux.Ended());
  EXPECT_EQ(tmux.ExitCode(), 1);
  EXPECT_TRUE(tmux.CursorShown());
}

// Resizes while cleaner -j 4 works on several archives: only the main
// thread draws (its job threads touch nothing of the terminal), so the
// screen is drawn afresh for the last size, the banner at its place, and
// the run ends as ever.
TEST_F(OnATerminal, AResizeWhileJobsRunIsDrawnByTheMainThreadAlone) {
  board.FakeArchivers();
  board.Configure();
  for (const char* zip : {"a.zip", "b.zip", "c.zip", "d.zip", "e.zip", "f.zip"})
    board.MakeZip(zip, std::string(1, static_cast<char>(std::toupper(zip[0]))) + ".TXT");
  const std::string go = board.dir / "go";
  // The first start waits for `go`: the run lasts while the sizes change.
  tmux.Start(area, board.Env("waitfor=" + go), {e2e::Built("cleaner"), "-j", "4"});
  // Two starts at least: jobs are under way (starts at once may number
  // themselves alike).
  ASSERT_TRUE(WaitFor([this] {
    const std::string calls = board.Calls();
    const std::size_t first = calls.find("call ");
    return first != std::string::npos && calls.find("call ", first + 1) != std::string::npos;
  })) << board.Calls();
  tmux.Resize(60, 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tmux.Resize(132, 43);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WriteFile(go, "");
  ASSERT_TRUE(tmux.Ended()) << tmux.AllText();
  EXPECT_EQ(tmux.ExitCode(), 0) << tmux.AllText();
  EXPECT_TRUE(tmux.CursorShown());
  ExpectCleanerBanner(tmux.ReadScreen());
  for (const std::string& l : tmux.Lines(false)) EXPECT_LE(Width(l), 132u) << l;
  const std::string calls = board.Calls();
  for (const char* zip : {"a.zip", "f.zip"})
    EXPECT_NE(calls.find(std::string("arg ") + zip), std::string::npos) << zip << "\n" << calls;
}

}  // namespace
