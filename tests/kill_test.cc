// The programs killed with SIGKILL at many points, each kill followed by
// one normal run: nothing is lost or left half-made, and nothing of the
// killed run's work files remains after the normal run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"
#include "tests/faultinject/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts `program` in `cwd` with exactly `env`, its output thrown away, as
// the leader of a process group of its own, which the programs it starts
// join.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Kills the process and every program it started, as a crash of the
// machine would, after `delay` unless it ended first; true when the kill
// came while it still ran. Returns once the whole group is gone.
bool KillAfter(pid_t pid, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  int status = 0;
  const bool running = waitpid(pid, &status, WNOHANG) == 0;
  kill(-pid, SIGKILL);
  if (running) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (int i = 0; i < 500 && kill(-pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return running;
}

unsigned Seed() {
  const char* s = std::getenv("TROVEX_KILL_SEED");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20240517u;
}

// How many runs each test kills: 100 unless TROVEX_KILL_RUNS says.
int Kills() {
  const char* s = std::getenv("TROVEX_KILL_RUNS");
  return s ? std::max(1, std::atoi(s)) : 100;
}

// The shortest of three runs of `run`, each after `prepare`.
template <typename Prepare, typename RunOnce>
std::chrono::microseconds Span(Prepare prepare, RunOnce run) {
  std::chrono::microseconds span = std::chrono::seconds(600);
  for (int i = 0; i < 3; ++i) {
    prepare();
    const auto t0 = Clock::now();
    run();
    span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0));
  }
  return span;
}

// ---- FILOMEND -----------------------------------------------------------------------

constexpr int kListingLines = 100000;

class FilomendKills : public ::testing::TestWithParam<bool>, protected faultinject::FilomendArea {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
    listing = faultinject::MakeListing(kListingLines, 1009);
  }

  // Copying beside, a work file with a second name.
  void Prepare() { FilomendArea::Prepare(GetParam()); }
};

TEST_P(FilomendKills, ListingIsOldOrNewAfterEveryKill) {
  // How long a whole run takes here, start-up included: the kills fall
  // anywhere in it, and a little after.
  const auto span = Span(
      [this] { Prepare(); },
      [this] {
        EXPECT_EQ(
            e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"}, Env(), dir.path()).exit_code, 0);
      });
  ASSERT_EQ(e2e::ReadFile(dir / "files.bbs"), listing.new_text);

  std::mt19937 random(Seed());
  std::uniform_int_distribution<long> delay(0, span.count() * 5 / 4);
  const int kKills = Kills();
  int killed = 0, left_old = 0, left_new = 0;
  for (int i = 0; i < kKills; ++i) {
    Prepare();
    const std::string log_before = e2e::ReadFile(dir / "arcs/trovex.log");
    const long us = delay(random);
    const std::string where = "kill " + std::to_string(i) + " after " + std::to_string(us) +
                              " us (seed " + std::to_string(Seed()) + ")";
    pid_t pid = Start(e2e::Built("FILOMEND"), {dir / "files.bbs"}, Env(), dir.path());
    if (KillAfter(pid, std::chrono::microseconds(us))) ++killed;

    const std::string now = e2e::ReadFile(dir / "files.bbs");
    if (now == listing.old_text) {
      ++left_old;
    } else if (now == listing.new_text) {
      ++left_new;
    } else {
      ADD_FAILURE() << "the listing is neither the old nor the new one: " << where;
      return;
    }
    const std::string log = e2e::ReadFile(dir / "arcs/trovex.log");
    ASSERT_EQ(log.compare(0, log_before.size(), log_before), 0) << where;
    std::string bad;
    ASSERT_TRUE(faultinject::LogLinesWhole(log.substr(log_before.size()), &bad)) << bad << "\n"
                                                                                 << where;

    e2e::RunResult normal =
        e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"}, Env(), dir.path());
    ASSERT_EQ(normal.exit_code, 0) << normal.output << "\n" << where;
    ASSERT_EQ(e2e::ReadFile(dir / "files.bbs"), listing.new_text) << where;
    EXPECT_FALSE(e2e::Exists(dir / ".files.bbs.filomend")) << where;
    if (!GetParam()) {
      EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk")) << where;
    }
  }
  std::printf(
      "[ reliability ] FILOMEND, %s: %d runs killed over a listing of %d lines (%zu bytes), "
      "%d of them while running; listing old after %d, new after %d, listing lines lost: 0\n",
      GetParam() ? "copied beside" : "work file moved", kKills, kListingLines,
      listing.old_text.size(), killed, left_old, left_new);
}

INSTANTIATE_TEST_SUITE_P(Ways, FilomendKills, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "CopiedBeside" : "WorkFileMoved");
                         });

// Where the listing can only be written over in place, a kill during that
// copy leaves it part new, part old; the work file then holds the whole new
// text and dirwrk.done says so, and the next run finishes the copy first.
class FilomendKillsInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / ".files.bbs.filomend").c_str(), 0755), 0);  // no copy beside
    listing = faultinject::MakeListing(kListingLines, 1009);
  }
  void Prepare() {
    e2e::WriteFile(dir / "files.bbs", listing.old_text);
    unlink((dir / "arcs/dirwrk").c_str());
    unlink((dir / "arcs/other-name").c_str());
    e2e::WriteFile(dir / "arcs/dirwrk", "");
    ASSERT_EQ(link((dir / "arcs/dirwrk").c_str(), (dir / "arcs/other-name").c_str()), 0);
  }
  e2e::RunResult Run() {
    return e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"},
                    {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs")}, dir.path());
  }

  e2e::TempDir dir;
  faultinject::Listing listing;
};

TEST_F(FilomendKillsInPlace, ListingIsOldNewOrMarkedAfterEveryKill) {
  const auto span = Span([this] { Prepare(); }, [this] { EXPECT_EQ(Run().exit_code, 0); });
  ASSERT_EQ(e2e::ReadFile(dir / "files.bbs"), listing.new_text);

  std::mt19937 random(Seed());
  std::uniform_int_distribution<long> delay(0, span.count() * 5 / 4);
  const int kKills = Kills();
  int killed = 0, left_old = 0, left_new = 0, finished = 0;
  for (int i = 0; i < kKills; ++i) {
    Prepare();
    const long us = delay(random);
    const std::string where = "kill " + std::to_string(i) + " after " + std::to_string(us) +
                              " us (seed " + std::to_string(Seed()) + ")";
    pid_t pid = Start(e2e::Built("FILOMEND"), {dir / "files.bbs"},
                      {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs")}, dir.path());
    if (KillAfter(pid, std::chrono::microseconds(us))) ++killed;

    const std::string now = e2e::ReadFile(dir / "files.bbs");
    if (e2e::Exists(dir / "arcs/dirwrk.done")) {
      ASSERT_EQ(e2e::ReadFile(dir / "arcs/dirwrk"), listing.new_text)
          << "marked, the work file must hold the whole new text: " << where;
      ASSERT_GE(now.size(), listing.new_text.size()) << "the listing was cut short: " << where;
      ++finished;
    } else if (now == listing.old_text) {
      ++left_old;
    } else if (now == listing.new_text) {
      ++left_new;
    } else {
      ADD_FAILURE() << "the listing is neither the old nor the new one, and unmarked: " << where;
      return;
    }
    const e2e::RunResult normal = Run();
    ASSERT_EQ(normal.exit_code, 0) << normal.output << "\n" << where;
    ASSERT_EQ(e2e::ReadFile(dir / "files.bbs"), listing.new_text) << where;
    EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk.done")) << where;
    EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk")) << where;
  }
  std::printf(
      "[ reliability ] FILOMEND, copied in place: %d runs killed over a listing of %d lines "
      "(%zu bytes), %d of them while running; listing old after %d, new after %d, part "
      "copied and finished by the next run after %d, listing lines lost: 0\n",
      kKills, kListingLines, listing.old_text.size(), killed, left_old, left_new, finished);
}

// ---- cleaner ------------------------------------------------------------------------

// Thirty archives from the sample area, made with the Debian tools: zips of
// texts, zips holding ARC and PAK archives (one ARC inside another) and
// damaged zips; cleaned with the archiver programs archivers/install puts
// in place.
class CleanerKills : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zip", "nomarch", "arc"})
      if (archtest::Which(tool).empty())
        GTEST_SKIP() << "needs " << tool << " (apt-get install " << tool << ")";
    if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
    arcs = dir / "arcs";
    work = dir / "work";
    e2e::RunResult r =
        e2e::Run(e2e::Source("archivers/install"), {arcs}, archtest::kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    r = e2e::Run(e2e::Source("archivers/make-sample-area"), {dir / "sample"}, archtest::kEnv,
                 dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::pair<const char*, int> kinds[] = {
        {"texts", 8}, {"docs", 8}, {"oldarcs", 8}, {"damaged", 6}};
    for (const auto& [kind, copies] : kinds) {
      const std::string bytes = e2e::ReadFile(dir / ("sample/files/" + std::string(kind) + ".zip"));
      ASSERT_FALSE(bytes.empty()) << kind;
      for (int i = 1; i <= copies; ++i) area[kind + std::to_string(i) + ".zip"] = bytes;
    }
    // The first run writes the default configuration and stops.
    Prepare();
    ASSERT_EQ(Clean().exit_code, 0);
  }

  void Prepare() {
    std::filesystem::remove_all(work);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/files").c_str(), 0755), 0);
    for (const auto& [name, bytes] : area) e2e::WriteFile(work + "/files/" + name, bytes);
  }

  std::vector<std::string> Env() {
    std::vector<std::string> env = archtest::kEnv;
    env.push_back("SPAT=" + arcs);
    env.push_back("TERM=dumb");
    return env;
  }
  e2e::RunResult Clean(const std::vector<std::string>& args = {"files"}) {
    return e2e::Run(e2e::Built("cleaner"), args, Env(), work);
  }
  void KillRuns(const std::vector<std::string>& args, int kills, const char* what);

  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work + "/files"))
      names.insert(e.path().filename().string());
    return names;
  }

  e2e::TempDir dir;
  std::string arcs, work;
  std::map<std::string, std::string> area;       // the archives as uploaded
  std::map<std::string, std::string> converted;  // as one whole run leaves them
};

// Kills runs of cleaner with `args` `kills` times, each kill followed by a
// normal run with the same arguments.
void CleanerKills::KillRuns(const std::vector<std::string>& args, int kills, const char* what) {
  const auto span = Span([this] { Prepare(); }, [&] { EXPECT_EQ(Clean(args).exit_code, 0); });
  for (const auto& [name, old] : area) converted[name] = e2e::ReadFile(work + "/files/" + name);

  std::mt19937 random(Seed());
  std::uniform_int_distribution<long> delay(0, span.count() * 21 / 20);
  int killed = 0, set_aside = 0, rebuilt = 0;
  Prepare();
  for (int i = 0; i < kills; ++i) {
    // Half the kills over the area as uploaded, half over one already
    // cleaned, whose zips are rebuilt all the same.
    if (i % 2 == 0) Prepare();
    std::map<std::string, std::string> before;
    for (const auto& entry : area)
      before[entry.first] = e2e::ReadFile(work + "/files/" + entry.first);
    const long us = delay(random);
    const std::string where = "kill " + std::to_string(i) + " after " + std::to_string(us) +
                              " us (seed " + std::to_string(Seed()) + ")";
    pid_t pid = Start(e2e::Built("cleaner"), args, Env(), work);
    if (KillAfter(pid, std::chrono::microseconds(us))) ++killed;

    // Right after the kill: every archive holds what it held, or waits set
    // aside for the next start to put back.
    for (const auto& [name, was] : before) {
      const std::string path = work + "/files/" + name;
      const std::string kept = work + "/files/." + name + ".cleaner-keep";
      if (e2e::Exists(kept)) {
        ++set_aside;
        ASSERT_TRUE(e2e::ReadFile(kept) == was) << name << ", set aside, has changed: " << where;
        continue;
      }
      ASSERT_TRUE(e2e::Exists(path)) << name << " is gone: " << where;
      const std::string now = e2e::ReadFile(path);
      if (now != was) ++rebuilt;
      ASSERT_TRUE(now == was || faultinject::SameArchive(now, converted[name]))
          << name << " is half made: " << where;
    }

    const e2e::RunResult normal = Clean(args);
    ASSERT_EQ(normal.exit_code, 0) << normal.output << "\n" << where;
    std::set<std::string> want;
    for (const auto& [name, old] : area) {
      want.insert(name);
      ASSERT_TRUE(faultinject::SameArchive(e2e::ReadFile(work + "/files/" + name), converted[name]))
          << name << " after the normal run after " << where;
    }
    ASSERT_EQ(Names(), want) << "something is left in the area after the normal run after "
                             << where;
    for (const char* left : {"lower", "pakf.wrk"})
      ASSERT_FALSE(e2e::Exists(work + "/" + left)) << left << " is left after " << where;
  }
  std::printf(
      "[ reliability ] cleaner%s: %d runs killed over %zu archives with the real archivers, %d "
      "of them while running; archives found set aside and put back: %d, rebuilt whole: %d; "
      "archives lost or half made: 0\n",
      what, kills, area.size(), killed, set_aside, rebuilt);
}

TEST_F(CleanerKills, NoArchiveLostOrHalfMadeAfterEveryKill) { KillRuns({"files"}, Kills(), ""); }

// Four jobs at once: whatever the jobs in flight made goes with the kill
// or with the next start.
TEST_F(CleanerKills, NoArchiveLostOrHalfMadeAfterEveryKillWithFourJobs) {
  KillRuns({"-j", "4", "files"}, std::max(1, Kills() / 2), " -j 4");
}

// ---- cleaner --loose ----------------------------------------------------------------

// Loose ARC and PAK archives made by arc (one holding another), and a zip
// beside them, cleaned with --loose by the real archiver programs.
class LooseKills : public CleanerKills {
 protected:
  void SetUp() override {
    CleanerKills::SetUp();
    if (IsSkipped()) return;
    area.clear();
    e2e::TempDir stage;
    e2e::WriteFile(stage / "INNER.TXT", "inside the inner archive\r\n");
    ASSERT_EQ(archtest::Tool({"arc", "aw", "INNER.ARC", "INNER.TXT"}, stage.path()).exit_code, 0);
    for (int i = 0; i < 8; ++i) {
      const std::string name = (i % 2 ? "GAMES" : "docs") + std::to_string(i) +
                               (i % 4 < 2 ? (i % 2 ? ".ARC" : ".arc") : (i % 2 ? ".PAK" : ".pak"));
      const std::string text = "file " + std::to_string(i) + std::string(2000 * i, 'x') + "\r\n";
      e2e::WriteFile(stage / "FILE.TXT", text);
      std::vector<std::string> argv = {"arc", "aw", name, "FILE.TXT"};
      if (i % 3 == 0) argv.push_back("INNER.ARC");
      ASSERT_EQ(archtest::Tool(argv, stage.path()).exit_code, 0);
      area[name] = e2e::ReadFile(stage / name);
    }
    Prepare();
  }

  // The zip the loose archive `name` becomes.
  static std::string ZipOf(const std::string& name) {
    const bool capitals = name.back() == 'C' || name.back() == 'K';
    return name.substr(0, name.size() - 4) + (capitals ? ".ZIP" : ".zip");
  }
};

TEST_F(LooseKills, EachLooseArchiveIsWholeOrConvertedAfterEveryKill) {
  const std::vector<std::string> args = {"--loose", "files"};
  const auto span = Span([this] { Prepare(); }, [&] { EXPECT_EQ(Clean(args).exit_code, 0); });
  for (const auto& [name, old] : area) {
    converted[name] = e2e::ReadFile(work + "/files/" + ZipOf(name));
    ASSERT_FALSE(converted[name].empty()) << name;
  }
  std::mt19937 random(Seed());
  std::uniform_int_distribution<long> delay(0, span.count() * 21 / 20);
  int killed = 0, aside = 0, done = 0;
  const int kills = std::max(1, Kills() / 4);
  for (int i = 0; i < kills; ++i) {
    Prepare();
    const long us = delay(random);
    const std::string where = "kill " + std::to_string(i) + " after " + std::to_string(us) +
                              " us (seed " + std::to_string(Seed()) + ")";
    pid_t pid = Start(e2e::Built("cleaner"), args, Env(), work);
    if (KillAfter(pid, std::chrono::microseconds(us))) ++killed;
    for (const auto& [name, was] : area) {
      const std::string path = work + "/files/" + name, zip = work + "/files/" + ZipOf(name);
      const std::string kept = work + "/files/." + name + ".cleaner-keep";
      const bool whole = e2e::Exists(path) && e2e::ReadFile(path) == was;
      const bool set_aside = e2e::Exists(kept) && e2e::ReadFile(kept) == was;
      const bool zipped =
          e2e::Exists(zip) && faultinject::SameArchive(e2e::ReadFile(zip), converted[name]);
      aside += set_aside;
      done += zipped;
      ASSERT_TRUE(whole || set_aside || zipped) << name << " is lost or half made: " << where;
      if (e2e::Exists(zip)) {
        ASSERT_TRUE(zipped) << ZipOf(name) << " is half made: " << where;
      }
    }

    const e2e::RunResult normal = Clean(args);
    ASSERT_EQ(normal.exit_code, 0) << normal.output << "\n" << where;
    for (const auto& [name, was] : area) {
      const std::string path = work + "/files/" + name;
      ASSERT_TRUE(
          faultinject::SameArchive(e2e::ReadFile(work + "/files/" + ZipOf(name)), converted[name]))
          << ZipOf(name) << " after the normal run after " << where;
      // A kill between the zip taking its name and the old one going
      // leaves both, the old one put back whole.
      if (e2e::Exists(path)) {
        ASSERT_EQ(e2e::ReadFile(path), was) << name << " after the normal run after " << where;
      }
    }
    for (const std::string& name : Names())
      ASSERT_NE(name.front(), '.') << name << " is left after " << where;
    for (const char* left : {"lower", "pakf.wrk"})
      ASSERT_FALSE(e2e::Exists(work + "/" + left)) << left << " is left after " << where;
  }
  std::printf(
      "[ reliability ] cleaner --loose: %d runs killed over %zu loose archives with the real "
      "archivers, %d of them while running; found set aside: %d, converted and checked: %d; "
      "archives lost or half made: 0\n",
      kills, area.size(), killed, aside, done);
}

}  // namespace
