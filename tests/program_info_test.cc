// --help and --version of the built programs: the answer and exit code 0,
// before anything else, so that nothing around them changes; and the
// manual pages show the same usage and version.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_util.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;

// Every path under `root` with its kind, size, mode and modification time.
std::string Snapshot(const std::string& root) {
  std::vector<std::string> rows;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (lstat(e.path().c_str(), &st) != 0) continue;
    std::ostringstream row;
    row << e.path().string().substr(root.size()) << " " << std::oct << st.st_mode << std::dec << " "
        << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    rows.push_back(row.str());
  }
  std::sort(rows.begin(), rows.end());
  std::string out;
  for (const std::string& r : rows) out += r + "\n";
  return out;
}

// The usage block of a manual page: the lines between .nf and .fi after
// the --help entry, as the page shows them.
std::string ManUsage(const std::string& page) {
  std::istringstream in(ReadFile(e2e::Source(page)));
  std::string line, out;
  enum { kBefore, kHelp, kBlock, kDone } at = kBefore;
  while (at != kDone && std::getline(in, line)) {
    if (at == kBefore && line == ".B \\-\\-help")
      at = kHelp;
    else if (at == kHelp && line == ".nf")
      at = kBlock;
    else if (at == kBlock && line == ".fi")
      at = kDone;
    else if (at == kBlock) {
      std::string shown;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
          shown += '-';
          ++i;
        } else if (line[i] == '\\') {
          return "an escape the test does not know: " + line;
        } else {
          shown += line[i];
        }
      }
      out += shown + "\n";
    }
  }
  return at == kDone ? out : "no usage block in " + page;
}

struct Program {
  const char* name;
  const char* page;
};
const Program kPrograms[] = {{"cleaner", "man/cleaner.1"}, {"FILOMEND", "man/FILOMEND.1"}};

class InfoArguments : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Program& p : kPrograms)
      if (!e2e::Exists(e2e::Built(p.name))) GTEST_SKIP() << p.name << " is not built";
  }
};

TEST_F(InfoArguments, TheManualPageShowsWhatHelpPrints) {
  e2e::TempDir dir;
  for (const Program& p : kPrograms) {
    e2e::RunResult r = e2e::Run(e2e::Built(p.name), {"--help"}, {"PATH=/usr/bin:/bin"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << p.name;
    EXPECT_EQ(r.output, ManUsage(p.page)) << p.name;
  }
}

TEST_F(InfoArguments, VersionIsTheProjectsAndTheManualPagesSayIt) {
  e2e::TempDir dir;
  for (const Program& p : kPrograms) {
    e2e::RunResult r = e2e::Run(e2e::Built(p.name), {"--version"}, {}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << p.name;
    EXPECT_EQ(r.output, std::string(p.name) + " " + TROVEX_VERSION + "\n");
    const std::string page = ReadFile(e2e::Source(p.page));
    const std::string th = page.substr(0, page.find('\n'));
    EXPECT_NE(th.find(std::string("\"trovex ") + TROVEX_VERSION + "\""), std::string::npos)
        << p.page << ": " << th;
  }
}

// With SPAT set or not, on a terminal's TERM or none, beside a folder named
// lower and a work list: nothing is read, made, emptied or logged.
TEST_F(InfoArguments, AnsweredBeforeAnythingElseTouchingNothing) {
  e2e::TempDir dir;
  const std::string arcs = dir / "arcs", work = dir / "work";
  ASSERT_EQ(mkdir(arcs.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((work + "/lower").c_str(), 0755), 0);
  WriteFile(work + "/lower/keep.txt", "someone's file\r\n");
  WriteFile(work + "/pakf.wrk", "x.zip\r\n1\r\n2\r\n");
  WriteFile(work + "/files.bbs", "GAMES.ARC  a game\r\n");
  const std::string before = Snapshot(dir.path());
  const std::vector<std::vector<std::string>> envs = {
      {"PATH=/usr/bin:/bin", "SPAT=" + arcs, "TERM=xterm"},
      {"PATH=/usr/bin:/bin"},
  };
  for (const Program& p : kPrograms) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"--version"}, {"--help", "files.bbs"}}) {
      for (const auto& env : envs) {
        const std::string row =
            std::string(p.name) + " " + args[0] + (env.size() > 1 ? " SPAT" : "");
        e2e::RunResult r = e2e::Run(e2e::Built(p.name), args, env, work);
        EXPECT_EQ(r.exit_code, 0) << row;
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << row << ": " << r.output;
        EXPECT_EQ(r.output.rfind(args[0] == "--help" ? "usage: " : p.name, 0), 0u)
            << row << ": " << r.output;
        EXPECT_EQ(Snapshot(dir.path()), before) << row;
      }
    }
  }
}

// FILOMEND takes its options anywhere, -h for --help: answered the same,
// touching nothing, after a listing too; after "--" each is a listing.
TEST_F(InfoArguments, FilomendAsksAnywhere) {
  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  ASSERT_EQ(mkdir(arcs.c_str(), 0755), 0);
  WriteFile(dir / "files.bbs", "GAMES.ARC  a game\r\n");
  const std::string before = Snapshot(dir.path());
  const std::string usage = ManUsage("man/FILOMEND.1");
  const std::string version = std::string("FILOMEND ") + TROVEX_VERSION + "\n";
  const struct {
    std::vector<std::string> args;
    const std::string& answer;
  } rows[] = {
      {{"-h"}, usage},
      {{"files.bbs", "--help"}, usage},
      {{"files.bbs", "-h", "-x"}, usage},
      {{"files.bbs", "--version"}, version},
      {{"--version", "--help"}, version},
  };
  for (const auto& row : rows) {
    e2e::RunResult r =
        e2e::Run(e2e::Built("FILOMEND"), row.args, {"SPAT=" + arcs, "TERM=xterm"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << row.args.back();
    EXPECT_EQ(r.output, row.answer) << row.args.back();
    EXPECT_EQ(Snapshot(dir.path()), before) << row.args.back();
  }
  WriteFile(dir / "--help", "GAMES.ARC  a game\r\n");
  e2e::RunResult r =
      e2e::Run(e2e::Built("FILOMEND"), {"--", "--help", "files.bbs"}, {"SPAT=" + arcs}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "--help"), "GAMES.ZIP  a game\r\n");
  EXPECT_EQ(ReadFile(dir / "files.bbs"), "GAMES.ZIP  a game\r\n");
  EXPECT_EQ(r.output.find("usage:"), std::string::npos) << r.output;
}

// A directory or listing of either name is given as ./--help; for cleaner
// the answer is for the first argument only.
TEST_F(InfoArguments, OnlyTheFirstArgumentAsks) {
  e2e::TempDir dir;
  WriteFile(dir / "--help", "GAMES.ARC  a game\r\n");
  const std::string arcs = dir / "arcs";
  ASSERT_EQ(mkdir(arcs.c_str(), 0755), 0);
  e2e::RunResult r = e2e::Run(e2e::Built("FILOMEND"), {"./--help"}, {"SPAT=" + arcs}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "--help"), "GAMES.ZIP  a game\r\n");
  EXPECT_EQ(r.output.find("usage:"), std::string::npos) << r.output;
}

TEST_F(InfoArguments, AnAnswerThatCannotBeWrittenIsNoSuccess) {
  if (!e2e::Exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  e2e::TempDir dir;
  for (const Program& p : kPrograms) {
    for (const char* arg : {"--help", "--version"}) {
      e2e::RunResult r = e2e::Run(
          "/bin/sh", {"-c", "exec \"$0\" " + std::string(arg) + " >/dev/full", e2e::Built(p.name)},
          {}, dir.path());
      EXPECT_EQ(r.exit_code, 1) << p.name << " " << arg << ": " << r.output;
    }
  }
}

}  // namespace
