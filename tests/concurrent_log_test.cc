// Both programs append to "trovex.log" without any locking. Every line goes
// out whole in one append, so writers running at once interleave their
// lines but never tear one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/runlog.h"
#include "host/textfile.h"
#include "tests/e2e_util.h"
#include "tests/faultinject/harness.h"

namespace {

// The lines writer `who` appends: a FILOMEND-like line naming a long path
// (up to several pages, so a line written in pieces would show), with the
// writer and the line's number in it.
std::string WriterLine(char who, int i) {
  std::string path(static_cast<std::size_t>(100 + (i * 997) % 9000), who);
  return "specified file " + path + "/" + std::to_string(i) + " is upgrading.";
}

// The writers start together: each waits in its child until the parent
// closes the pipe.
struct StartLine {
  int fds[2] = {-1, -1};
  StartLine() { EXPECT_EQ(pipe(fds), 0); }
  ~StartLine() { Go(); }
  void Await() {
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) < 0 && errno == EINTR) {
    }
  }
  void Go() {
    for (int& fd : fds) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
};

// A forked writer: opens the log as both programs do (appending, or making
// it when missing) and appends `lines` lines, or, given a `stop` file,
// lines until that file exists.
pid_t StartWriter(const std::string& archiver_dir, char who, int lines, StartLine& start,
                  const std::string& stop = "") {
  pid_t pid = fork();
  if (pid == 0) {
    start.Await();
    SystemClock clock;
    TextFile log;
    OpenRunLog(log, e2e::HostDir(), archiver_dir, who == 'a' ? "FILOMEND" : "CLEANER", clock);
    for (int i = 0; stop.empty() ? i < lines : !e2e::Exists(stop); ++i) {
      WriteLine(log, WriterLine(who, i));
      if (!stop.empty()) usleep(100);  // a steady stream, not a flood
    }
    Close(log);
    _exit(0);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

TEST(ConcurrentLog, TwoWritersInterleaveWholeLines) {
  constexpr int kRounds = 5, kLines = 400;
  int interleaved_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    e2e::TempDir dir;
    const std::string arcs = dir.path() + "/";
    StartLine start;
    // Both find no log and make it: neither may empty what the other wrote.
    pid_t a = StartWriter(arcs, 'a', kLines, start);
    pid_t b = StartWriter(arcs, 'b', kLines, start);
    start.Go();
    ASSERT_EQ(Wait(a), 0);
    ASSERT_EQ(Wait(b), 0);

    const std::string log = e2e::ReadFile(dir / "trovex.log");
    std::string bad;
    ASSERT_TRUE(faultinject::LogLinesWhole(log, &bad)) << bad;
    // Each writer's lines are all there, whole and in order, and each
    // header once.
    std::map<char, int> next{{'a', 0}, {'b', 0}};
    int headers = 0, switches = 0;
    char last = 0;
    for (const std::string& line : Lines(log)) {
      if (line.find(" runlog. ") != std::string::npos) ++headers;
      if (line.rfind("specified file ", 0) != 0) continue;
      const char who = line[15];
      ASSERT_EQ(line, WriterLine(who, next[who])) << "round " << round;
      ++next[who];
      if (last != 0 && who != last) ++switches;
      last = who;
    }
    EXPECT_EQ(headers, 2) << "round " << round;
    EXPECT_EQ(next['a'], kLines) << "round " << round;
    EXPECT_EQ(next['b'], kLines) << "round " << round;
    if (switches > 1) ++interleaved_rounds;
  }
  std::printf(
      "[ reliability ] run log: %d rounds of two writers at once, %d lines each of up "
      "to 9 KB, %d rounds interleaved; torn lines: 0\n",
      kRounds, kLines, interleaved_rounds);
}

// The real program beside a writer that never stops: FILOMEND's sections
// come out whole among the other's lines.
TEST(ConcurrentLog, FilomendBesideAnotherWriter) {
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
  e2e::WriteFile(dir / "files.bbs", "A.ARC\r\n");
  StartLine start;
  pid_t other = StartWriter(dir / "arcs/", 'b', 0, start, dir / "stop");
  start.Go();
  constexpr int kRuns = 20;
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=dumb",
                                        "SPAT=" + (dir / "arcs")};
  for (int i = 0; i < kRuns; ++i) {
    e2e::WriteFile(dir / "files.bbs", "A.ARC\r\n");
    e2e::RunResult r = e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"}, env, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  e2e::WriteFile(dir / "stop", "");
  ASSERT_EQ(Wait(other), 0);

  const std::string log = e2e::ReadFile(dir / "arcs/trovex.log");
  std::string bad;
  ASSERT_TRUE(faultinject::LogLinesWhole(log, &bad)) << bad;
  // FILOMEND's own lines, in the order each run writes them.
  const std::string listing_line = "specified file " + (dir / "files.bbs") + " is upgrading.";
  const std::vector<std::string> section = {listing_line, " file upgrade is done..",
                                            " number of filenames changed is 1"};
  std::vector<std::string> own;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("FILOMEND runlog. ", 0) == 0 || line == section[1] || line == section[2] ||
        line == listing_line)
      own.push_back(line);
  }
  ASSERT_EQ(own.size(), static_cast<std::size_t>(kRuns) * 4);
  for (std::size_t i = 0; i < own.size(); i += 4) {
    EXPECT_EQ(own[i].rfind("FILOMEND runlog. ", 0), 0u) << "section " << i / 4;
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_EQ(own[i + 1 + k], section[k]) << "section " << i / 4;
  }
}

// The two programs themselves at once on one log: cleaner over a small
// area (with the fake archivers) while FILOMEND runs again and again.
TEST(ConcurrentLog, CleanerAndFilomendAtOnce) {
  if (!e2e::HaveZipTools()) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
  if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
  e2e::TempDir dir;
  const std::string arcs = dir / "arcs", work = dir / "work";
  ASSERT_TRUE(faultinject::InstallFakeArchivers(arcs));
  const auto area = faultinject::SmallArea();
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SPAT=" + arcs};

  pid_t filomend = fork();
  if (filomend == 0) {
    for (int i = 0; !e2e::Exists(dir / "stop"); ++i) {
      e2e::WriteFile(dir / "files.bbs", "A.ARC\r\n");
      if (e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"}, env, dir.path()).exit_code != 0)
        _exit(1);
    }
    _exit(0);
  }
  constexpr int kCleanerRuns = 4;
  for (int run = 0; run < kCleanerRuns; ++run) {
    std::filesystem::remove_all(work);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/files").c_str(), 0755), 0);
    for (const auto& [name, bytes] : area) e2e::WriteFile(work + "/files/" + name, bytes);
    e2e::RunResult r = e2e::Run(e2e::Built("cleaner"), {"files"}, env, work);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  e2e::WriteFile(dir / "stop", "");
  ASSERT_EQ(Wait(filomend), 0);

  const std::string log = e2e::ReadFile(arcs + "/trovex.log");
  std::string bad;
  ASSERT_TRUE(faultinject::LogLinesWhole(log, &bad)) << bad;
  // Each cleaner run: its header and one "processing file" line for each
  // archive; each FILOMEND run: its header and three lines.
  int cleaner_headers = 0, processing = 0, filomend_headers = 0, filomend_done = 0;
  for (const std::string& line : Lines(log)) {
    if (line.rfind("CLEANER runlog. ", 0) == 0) ++cleaner_headers;
    if (line.rfind("\xCD\xCD\xCD\xCDprocessing file files/", 0) == 0) ++processing;
    if (line.rfind("FILOMEND runlog. ", 0) == 0) ++filomend_headers;
    if (line.rfind(" number of filenames changed is 1", 0) == 0) ++filomend_done;
  }
  EXPECT_EQ(cleaner_headers, kCleanerRuns);
  EXPECT_EQ(processing, kCleanerRuns * static_cast<int>(area.size()));
  EXPECT_GT(filomend_headers, 0);
  EXPECT_EQ(filomend_done, filomend_headers);
}

}  // namespace
