// The programs killed with SIGKILL at many points, each kill followed by
// one normal run: nothing is lost or left half-made, and nothing of the
// killed run's work files remains after the normal run.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_util.h"
#include "tests/faultinject/harness.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts `program` in `cwd` with exactly `env`, its output thrown away.
pid_t Start(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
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

// Kills the process after `delay` unless it ended first; true when the
// kill came while it still ran.
bool KillAfter(pid_t pid, std::chrono::microseconds delay) {
  std::this_thread::sleep_for(delay);
  int status = 0;
  bool running = waitpid(pid, &status, WNOHANG) == 0;
  if (running) kill(pid, SIGKILL);
  if (running) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return running;
}

unsigned Seed() {
  const char* s = std::getenv("TROVEX_KILL_SEED");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 20240517u;
}

// ---- FILOMEND -----------------------------------------------------------------------

constexpr int kListingLines = 100000;

class FilomendKills : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
    listing = faultinject::MakeListing(kListingLines, 1009);
  }

  // The old listing back in place; copying beside, a work file with a
  // second name, which cannot be moved.
  void Prepare() {
    e2e::WriteFile(dir / "files.bbs", listing.old_text);
    if (!GetParam()) return;
    unlink((dir / "arcs/dirwrk").c_str());
    unlink((dir / "arcs/other-name").c_str());
    e2e::WriteFile(dir / "arcs/dirwrk", "");
    ASSERT_EQ(link((dir / "arcs/dirwrk").c_str(), (dir / "arcs/other-name").c_str()), 0);
  }

  std::vector<std::string> Env() {
    return {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs")};
  }

  e2e::TempDir dir;
  faultinject::Listing listing;
};

TEST_P(FilomendKills, ListingIsOldOrNewAfterEveryKill) {
  // How long a whole run takes here, start-up included: the kills fall
  // anywhere in it, and a little after.
  // The shortest of three runs, the first of which also makes the log.
  std::chrono::microseconds span = std::chrono::seconds(10);
  for (int i = 0; i < 3; ++i) {
    Prepare();
    const auto t0 = Clock::now();
    ASSERT_EQ(e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"}, Env(), dir.path()).exit_code, 0);
    span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0));
    ASSERT_EQ(e2e::ReadFile(dir / "files.bbs"), listing.new_text);
  }

  std::mt19937 random(Seed());
  std::uniform_int_distribution<long> delay(0, span.count() * 5 / 4);
  constexpr int kKills = 100;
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

    e2e::RunResult normal = e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"}, Env(), dir.path());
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
      GetParam() ? "copied beside" : "work file moved", kKills,
      kListingLines, listing.old_text.size(), killed, left_old, left_new);
}

INSTANTIATE_TEST_SUITE_P(Ways, FilomendKills, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "CopiedBeside" : "WorkFileMoved");
                         });

}  // namespace
