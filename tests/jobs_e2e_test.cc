// cleaner -j N against cleaner -j 1 over the same archives: the same plain
// screen text, run log, bad-file log and archives, with the first entry held
// back so that the archives after it are done first. The real archiver
// programs (archivers/install) do the work, behind a stand-in that can hold
// one unpack on a FIFO or fail the zip program for one archive
// (tests/fake_archivers/holding_archiver.sh).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

const char* const kPrograms[] = {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"};

Lines SplitLines(const std::string& text) {
  Lines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A log with the date and time of its header lines taken out.
std::string WithoutStamps(const std::string& log) {
  static const std::regex stamp(R"((CLEANER (runlog\.|badfiles)) [^\r\n]* time [^\r\n]*)");
  return std::regex_replace(log, stamp, "$1 DATE time TIME");
}

// The regular files under `root`, by path relative to it; folders as "DIR/".
Files TreeOf(const std::string& root) {
  Files out;
  if (!e2e::Exists(root)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string rel = e.path().string().substr(root.size() + 1);
    if (e.is_directory())
      out[rel + "/"] = "";
    else
      out[rel] = e2e::ReadFile(e.path().string());
  }
  return out;
}

std::string Describe(const Files& a, const Files& b) {
  std::string d;
  for (const auto& [name, bytes] : a) {
    auto it = b.find(name);
    if (it == b.end())
      d += "  only in the first: " + name + "\n";
    else if (it->second != bytes)
      d += "  differs: " + name + "\n";
  }
  for (const auto& [name, bytes] : b)
    if (!a.count(name)) d += "  only in the second: " + name + "\n";
  return d;
}

// What an archive holds as the archivers make it: each member's path, date
// and bytes (a zip inside, the same way), and the zip comment; not the
// bytes of the archive itself, as Info-ZIP's zip stores the time each file
// was last read. An archive that does not unpack is its bytes.
std::string ArchiveView(const std::string& path, const std::string& scratch) {
  const std::string bytes = e2e::ReadFile(path);
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  if (archtest::Tool({"unzip", "-qq", "-o", path, "-d", scratch}, "/").exit_code != 0) {
    std::filesystem::remove_all(scratch);
    return "bytes " + bytes;
  }
  std::string view;
  const std::size_t end = bytes.rfind(std::string("PK\5\6", 4));
  if (end != std::string::npos && end + 22 <= bytes.size())
    view += "comment [" + bytes.substr(end + 22) + "]\n";
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(scratch))
    names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  int inner = 0;
  for (const std::string& name : names) {
    struct stat st;
    if (lstat(name.c_str(), &st) != 0) continue;
    view += name.substr(scratch.size()) + " ";
    if (S_ISDIR(st.st_mode)) {
      view += "folder\n";
      continue;
    }
    view += std::to_string(static_cast<long long>(st.st_mtime)) + " " +
            std::to_string(st.st_mode & 07777) + " ";
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".zip")
      view += "{" + ArchiveView(name, scratch + ".in" + std::to_string(inner++)) + "}\n";
    else
      view += std::to_string(crafted::Crc32(e2e::ReadFile(name))) + "\n";
  }
  std::filesystem::remove_all(scratch);
  return view;
}

// One run's world: the area, an archiver directory with the stand-ins over
// the real archiver programs, and a work directory.
class World {
 public:
  World(const std::string& root, const Files& area) : root_(root) {
    std::filesystem::create_directories(root + "/work/files");
    // Every world's archives have the same old dates, as uploads have.
    long stamp = 694224000;  // 1992-01-01
    for (const auto& [name, bytes] : area) {
      const std::string path = root + "/work/files/" + name;
      e2e::WriteFile(path, bytes);
      struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
      stamp += 86400 + 3600 + 62;
    }
    mkfifo((root + "/hold").c_str(), 0600);
  }

  // Installs the archivers and writes the default configuration (the
  // first run does, and stops).
  bool SetUp() {
    e2e::RunResult r =
        e2e::Run(e2e::Source("archivers/install"), {root_ + "/real"}, archtest::kEnv, root_);
    if (r.exit_code != 0) return false;
    const std::string stand_in =
        e2e::ReadFile(e2e::Source("tests/fake_archivers/holding_archiver.sh"));
    std::filesystem::create_directories(root_ + "/arcs");
    for (const char* p : kPrograms) {
      e2e::WriteFile(root_ + "/arcs/" + p, stand_in);
      chmod((root_ + "/arcs/" + p).c_str(), 0755);
    }
    std::filesystem::create_directories(root_ + "/empty");
    return e2e::Run(e2e::Built("cleaner"), {}, Env(), root_ + "/empty").exit_code == 0 &&
           e2e::Exists(root_ + "/arcs/trovex.cfg");
  }

  std::vector<std::string> Env() const {
    std::vector<std::string> env = archtest::kEnv;
    env.push_back("SPAT=" + root_ + "/arcs");
    env.push_back("TERM=dumb");
    env.push_back("HOLD_REAL=" + root_ + "/real");
    env.push_back("HOLD_LOG=" + root_ + "/hold.log");
    env.push_back("HOLD_FIFO=" + root_ + "/hold");
    for (const std::string& e : extra) env.push_back(e);
    return env;
  }

  // Runs cleaner with `args` in the work directory; with `held`, that
  // archive's unpack waits until the others in flight have all ended, then
  // goes on. `ran_at_once` says how many archives ended their work while
  // the held one waited.
  e2e::RunResult Clean(const Lines& args, const std::string& held = "",
                       int* ran_at_once = nullptr) {
    if (held.empty()) {
      e2e::RunResult r = e2e::Run(e2e::Built("cleaner"), args, Env(), root_ + "/work");
      r.output = Shown(r.output);
      return r;
    }
    extra.push_back("HOLD_NAME=" + held);
    const std::string out = root_ + "/out";
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDONLY);
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (chdir((root_ + "/work").c_str()) != 0) _exit(126);
      std::string program = e2e::Built("cleaner");
      std::vector<char*> argv{program.data()};
      std::vector<std::string> a = args, env = Env();
      for (std::string& s : a) argv.push_back(s.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    extra.pop_back();
    // Wait until the held unpack is waiting and every other start has
    // ended, and that has lasted a moment: the jobs beside it are done.
    int ended_others = 0;
    const auto until = std::chrono::steady_clock::now() + 60s;
    int quiet = 0;
    while (std::chrono::steady_clock::now() < until && quiet < 5) {
      std::this_thread::sleep_for(50ms);
      const Lines log = SplitLines(e2e::ReadFile(root_ + "/hold.log"));
      int starts = 0, ends = 0;
      bool is_held = false;
      std::set<std::string> archives;
      for (const std::string& l : log) {
        if (l.rfind("start ", 0) == 0) ++starts;
        if (l.rfind("end ", 0) == 0) ++ends;
        if (l.rfind("held ", 0) == 0) is_held = true;
        if (l.rfind("end PKUNZIP.EXE ", 0) == 0) archives.insert(l);
      }
      ended_others = static_cast<int>(archives.size());
      quiet = is_held && starts == ends + 1 ? quiet + 1 : 0;
    }
    if (ran_at_once) *ran_at_once = ended_others;
    int fifo = open((root_ + "/hold").c_str(), O_WRONLY);
    if (fifo >= 0) {
      (void)!write(fifo, "go\n", 3);
      close(fifo);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    e2e::RunResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.output = Shown(e2e::ReadFile(out));
    return r;
  }

  // What a run showed, with this world's own directory (which archivers
  // name in their messages) as "ROOT".
  std::string Shown(std::string text) const {
    for (std::size_t at = text.find(root_); at != std::string::npos; at = text.find(root_, at))
      text.replace(at, root_.size(), "ROOT");
    return text;
  }

  Files Area() const { return TreeOf(root_ + "/work/files"); }
  // Each archive of the area as ArchiveView has it, with its own date and
  // permission bits.
  Files Archives() const {
    Files out;
    const std::string files = root_ + "/work/files";
    for (const auto& e : std::filesystem::directory_iterator(files)) {
      struct stat st;
      lstat(e.path().c_str(), &st);
      out[e.path().filename().string()] = std::to_string(static_cast<long long>(st.st_mtime)) +
                                          " " + std::to_string(st.st_mode & 07777) + "\n" +
                                          ArchiveView(e.path().string(), root_ + "/view");
    }
    return out;
  }
  // The scratch tree, its zips as ArchiveView has them.
  Files Scratch() const {
    Files tree = TreeOf(root_ + "/work/lower");
    for (auto& [name, bytes] : tree) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".zip")
        bytes = ArchiveView(root_ + "/work/lower/" + name, root_ + "/view");
    }
    return tree;
  }
  std::string RunLog() const { return WithoutStamps(e2e::ReadFile(root_ + "/arcs/trovex.log")); }
  std::string BadFiles() const { return WithoutStamps(e2e::ReadFile(root_ + "/arcs/badfile.log")); }
  bool WorkListLeft() const { return e2e::Exists(root_ + "/work/pakf.wrk"); }
  const std::string& root() const { return root_; }

  std::vector<std::string> extra;  // more environment for the runs

 private:
  std::string root_;
};

// A zip of `members` (path, bytes) made with Info-ZIP zip.
std::string ZipOf(const std::string& scratch, const Files& members) {
  std::filesystem::remove_all(scratch);
  for (const auto& [name, bytes] : members) {
    std::filesystem::create_directories(std::filesystem::path(scratch + "/" + name).parent_path());
    e2e::WriteFile(scratch + "/" + name, bytes);
  }
  archtest::Tool({"zip", "-q", "-r", "-X", "../out.zip", "."}, scratch);
  std::string zip = e2e::ReadFile(scratch + "/../out.zip");
  std::filesystem::remove(scratch + "/../out.zip");
  std::filesystem::remove_all(scratch);
  return zip;
}

class JobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zip", "nomarch", "arc"})
      if (archtest::Which(tool).empty())
        GTEST_SKIP() << "needs " << tool << " (apt-get install " << tool << ")";
    if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
    e2e::RunResult r = e2e::Run(e2e::Source("archivers/make-sample-area"), {dir / "sample"},
                                archtest::kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const auto& [name, bytes] : TreeOf(dir / "sample/files")) sample[name] = bytes;
  }

  // The sample area, and one with more: copies, bad archives outside and
  // inside, archives inside folders, and two archives differing only in
  // the case of their names.
  Files Corpus() {
    Files area = sample;
    for (int i = 2; i <= 3; ++i) {
      area["texts" + std::to_string(i) + ".zip"] = sample["texts.zip"];
      area["oldarcs" + std::to_string(i) + ".zip"] = sample["oldarcs.zip"];
    }
    area["damaged2.zip"] = sample["damaged.zip"];
    const std::string arc = e2e::ReadFile(dir / "sample/files/oldarcs.zip");
    area["twin.zip"] = ZipOf(dir / "mk", {{"lower.txt", "the lower-case twin\r\n"}});
    area["twin.ZIP"] = sample["docs.zip"];
    area["badinside.zip"] = ZipOf(dir / "mk", {{"BROKEN.ARC", "no arc at all, only text\r\n"},
                                               {"KEEP.TXT", "kept beside it\r\n"}});
    area["deep.zip"] = ZipOf(dir / "mk", {{"sub/dir/OLD.ZIP", sample["oldarcs.zip"]},
                                          {"sub/README", "a folder of uploads\r\n"}});
    return area;
  }

  e2e::TempDir dir;
  Files sample;
};

// The first entry in the work list: the names in byte order.
std::string FirstZip(const Files& area) {
  for (const auto& [name, bytes] : area) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() > 4 && lower.substr(lower.size() - 4) == ".zip") return name;
  }
  return "";
}

TEST_F(JobsTest, FourJobsGiveWhatOneGivesWithTheFirstArchiveHeldBack) {
  struct Case {
    const char* name;
    Files area;
  };
  const Case cases[] = {{"the sample area", sample}, {"the corpus", Corpus()}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World one(dir / ("one" + std::to_string(n)), c.area);
    World four(dir / ("four" + std::to_string(n)), c.area);
    ++n;
    ASSERT_TRUE(one.SetUp());
    ASSERT_TRUE(four.SetUp());
    e2e::RunResult a = one.Clean({"-j", "1", "files"});
    int at_once = 0;
    e2e::RunResult b = four.Clean({"-j", "4", "files"}, "files/" + FirstZip(c.area), &at_once);
    EXPECT_EQ(a.exit_code, 0) << a.output;
    EXPECT_EQ(b.exit_code, 0) << b.output;
    EXPECT_EQ(b.output, a.output);
    EXPECT_EQ(four.RunLog(), one.RunLog());
    EXPECT_EQ(four.BadFiles(), one.BadFiles());
    const Files area_a = one.Archives(), area_b = four.Archives();
    EXPECT_TRUE(area_a == area_b) << Describe(area_a, area_b);
    // The archives beside the held one were done while it waited.
    EXPECT_GE(at_once, 3);
    EXPECT_TRUE(four.Scratch().empty());
    EXPECT_FALSE(four.WorkListLeft());
    // Without -j, exactly what -j 1 gives.
    World plain(dir / ("plain" + std::to_string(n)), c.area);
    ASSERT_TRUE(plain.SetUp());
    e2e::RunResult p = plain.Clean({"files"});
    EXPECT_EQ(p.output, a.output);
    EXPECT_TRUE(plain.Archives() == area_a) << Describe(plain.Archives(), area_a);
  }
}

TEST_F(JobsTest, ZipProgramFailingInOneJobStopsTheRunWhereOneJobWould) {
  const Files area = Corpus();
  World one(dir / "one", area), four(dir / "four", area);
  ASSERT_TRUE(one.SetUp());
  ASSERT_TRUE(four.SetUp());
  // The zip program fails for a later archive; those after it are in
  // flight (done, or waiting to be) when its turn comes.
  one.extra.push_back("HOLD_FAIL=oldarcs2");
  four.extra.push_back("HOLD_FAIL=oldarcs2");
  e2e::RunResult a = one.Clean({"-j", "1", "files"});
  int at_once = 0;
  e2e::RunResult b = four.Clean({"-j", "4", "files"}, "files/" + FirstZip(area), &at_once);
  EXPECT_EQ(a.exit_code, 1) << a.output;
  EXPECT_EQ(b.exit_code, 1) << b.output;
  EXPECT_NE(a.output.find("error occured during zip creation of files/oldarcs2.zip"),
            std::string::npos)
      << a.output;
  EXPECT_EQ(b.output, a.output);
  EXPECT_EQ(four.RunLog(), one.RunLog());
  EXPECT_EQ(four.BadFiles(), one.BadFiles());
  const Files area_a = one.Archives(), area_b = four.Archives();
  EXPECT_TRUE(area_a == area_b) << Describe(area_a, area_b);
  EXPECT_EQ(four.Area().at("oldarcs2.zip"), area.at("oldarcs2.zip"));
  // The unpacked files stay where the failure screen says they are.
  const Files lower_a = one.Scratch(), lower_b = four.Scratch();
  EXPECT_FALSE(lower_a.empty());
  EXPECT_TRUE(lower_a == lower_b) << Describe(lower_a, lower_b);
}

TEST_F(JobsTest, BadJobCountsShowTheUsageAndChangeNothing) {
  World w(dir / "w", sample);
  ASSERT_TRUE(w.SetUp());
  const Files before = w.Area();
  const std::string log = w.RunLog();
  const Lines cases[] = {{"-j", "x", "files"},
                         {"-j"},
                         {"--jobs", "-2", "files"},
                         {"-j", "5000", "files"},
                         {"--jobs=", "files"}};
  for (const Lines& args : cases) {
    e2e::RunResult r = w.Clean(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_NE(r.output.find("usage: cleaner [-j N | --jobs N] [--loose] [DIRECTORY | PATTERN]"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(w.Area() == before);
    EXPECT_EQ(w.RunLog(), log);
    EXPECT_FALSE(w.WorkListLeft());
  }
}

// ---- Esc on a terminal, with jobs in flight --------------------------------------

TEST_F(JobsTest, EscWithJobsInFlightEndsTheRunAfterTheArchiveBeingFinished) {
  const Files area = Corpus();
  World w(dir / "w", area);
  ASSERT_TRUE(w.SetUp());
  const std::string first = FirstZip(area);
  w.extra.push_back("HOLD_NAME=files/" + first);
  std::vector<std::string> env = w.Env();
  for (std::string& e : env)
    if (e == "TERM=dumb") e = "TERM=xterm";

  // Esc is typed while the first archive is held and the three after it
  // are worked on; then the first goes on.
  bool typed = false, released = false;
  int ended_others = 0;
  e2e::RunResult r = e2e::RunOnTerminal(
      e2e::Built("cleaner"), {"-j", "4", "files"}, env, w.root() + "/work", [&](int master) {
        const Lines log = SplitLines(e2e::ReadFile(w.root() + "/hold.log"));
        std::set<std::string> unpacked;
        bool held = false;
        for (const std::string& l : log) {
          if (l.rfind("held ", 0) == 0) held = true;
          if (l.rfind("end PKUNZIP.EXE ", 0) == 0) unpacked.insert(l);
        }
        ended_others = static_cast<int>(unpacked.size());
        if (held && !typed && ended_others >= 3) {
          ASSERT_EQ(write(master, "\x1b", 1), 1);
          std::this_thread::sleep_for(300ms);
          typed = true;
        }
        if (typed && !released) {
          int fifo = open((w.root() + "/hold").c_str(), O_WRONLY);
          ASSERT_GE(fifo, 0);
          ASSERT_EQ(write(fifo, "go\n", 3), 3);
          close(fifo);
          released = true;
        }
      });
  ASSERT_NE(r.exit_code, 128 + SIGKILL) << "cleaner did not end";
  EXPECT_TRUE(typed);
  EXPECT_GE(ended_others, 3);
  EXPECT_EQ(r.exit_code, 0);
  // The first archive was finished; the rest are as they were, and nothing
  // the jobs made is left.
  const Files now = w.Area();
  EXPECT_NE(now.at(first), area.at(first));
  Files rest = now, was = area;
  rest.erase(first);
  was.erase(first);
  EXPECT_TRUE(rest == was) << Describe(rest, was);
  EXPECT_TRUE(w.Scratch().empty());
  EXPECT_FALSE(e2e::Exists(w.root() + "/work/lower"));
  EXPECT_FALSE(w.WorkListLeft());
  // The run log names only the first archive.
  EXPECT_NE(w.RunLog().find("processing file files/" + first), std::string::npos);
  EXPECT_EQ(w.RunLog().find("processing file files/damaged"), std::string::npos);
}

}  // namespace
