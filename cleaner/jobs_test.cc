#include "cleaner/jobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "cleaner/cleaner.h"
#include "host/halt.h"
#include "testing/cleaner_world.h"
#include "testing/stops.h"

namespace {

TEST(SpaceClaimsTest, EachCheckCountsWhatTheOthersClaimed) {
  SpaceClaims claims(3);
  struct Step {
    const char* name;
    int job;
    std::uint64_t need, free;  // free: what the disk says
    bool fits;
    std::uint64_t left;  // free once the others' claims are taken
  };
  // The rows share one `claims`, so their order matters. After the third row job 0 holds 600 and
  // job 1 holds 400; the fourth sees 1000 - 400 = 600 free and raises job 0 to 900. The fifth then
  // finds 1300 claimed against 1000, which gives 0 and does not wrap below it.
  const Step steps[] = {
      {"first claim", 0, 600, 1000, true, 1000},
      {"the first's claim is taken from the second's room", 1, 500, 1000, false, 400},
      {"what is left fits", 1, 400, 1000, true, 400},
      {"a job's own claim is not held against it", 0, 300, 1000, true, 600},
      {"nothing left for a third", 2, 1, 1000, false, 0},
      {"claims beyond the disk leave no room, not less", 2, 0, 500, true, 0},
  };
  for (const Step& st : steps) {
    // Claim overwrites its argument with the room left, even when it refuses, so each row works on
    // a copy.
    std::uint64_t free = st.free;
    EXPECT_EQ(claims.Claim(st.job, st.need, &free), st.fits) << st.name;
    EXPECT_EQ(free, st.left) << st.name;
  }
  // Job 0 ends: only job 1's 400 stay claimed.
  claims.Release(0);
  std::uint64_t free = 1000;
  EXPECT_TRUE(claims.Claim(2, 600, &free));
  EXPECT_EQ(free, 600u);
}

TEST(AsOneJobTest, TheJobsScratchTreeIsNamedAsOneJobNamesIt) {
  EXPECT_EQ(AsOneJob("lower", "lower/j2/0/X.ARC"), "lower/j2/0/X.ARC");
  const std::pair<std::string, std::string> cases[] = {
      {"pkunpak.EXE: lower/j2/0/X.ARC: damaged", "pkunpak.EXE: lower/0/X.ARC: damaged"},
      {"./lower/j2/1 and ./lower/j2/0/sub/A.PAK", "./lower/1 and ./lower/0/sub/A.PAK"},
      {"lower/j20/0 is another job's", "lower/j20/0 is another job's"},
      {"no scratch name", "no scratch name"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(AsOneJob("lower/j2", in), want) << in;
}

}  // namespace

// ---- Whole runs on the fake disk: three jobs against one ------------------------------

namespace jobs_world {

using cleaner_test::CleanerWorld;
using Lines = std::vector<std::string>;

// One world of the test world's kind, made inside a test so that two can
// be compared.
class World : public CleanerWorld {
 public:
  // Google Test calls SetUp only on fixtures it creates itself, so a world made by hand calls it
  // here.
  World() { SetUp(); }
  void TestBody() override {}

  void MakeArea() {
    ReadyForEntries();
    contents_["c"] = {{"c.txt", "C"}};
    contents_["a"] = {{"INNER.ARC", "archive c"}, {"a.txt", "A"}};
    MakeArchive("files/1first.zip", "first", {{"1.txt", "one"}});
    MakeArchive("files/2nest.zip", "nest", {{"A.ARC", "archive a"}, {"top.txt", "T"}});
    File("files/3bad.zip", crafted::Zip({{"LOST.TXT", "lost"}}));
    MakeArchive("files/4four.zip", "four", {{"4.txt", "four"}});
    MakeArchive("files/x.zip", "lowerx", {{"lower.txt", "l"}});
    MakeArchive("files/x.ZIP", "upperx", {{"upper.txt", "u"}});
    MakeArchive("files/5five.zip", "five", {{"5.txt", "five"}});
    File("pakf.wrk",
         "files/1first.zip\r\n21440\r\n5729\r\nfiles/2nest.zip\r\n21440\r\n5729\r\n"
         "files/4four.zip\r\n21440\r\n5730\r\nfiles/3bad.zip\r\n-32768\r\n5729\r\n"
         "files/5five.zip\r\n21440\r\n5729\r\nfiles/x.ZIP\r\n21440\r\n5729\r\n"
         "files/x.zip\r\n21440\r\n5729\r\n\r\n");
    // Dated as the listing found them: one dated otherwise changed since.
    for (const char* name :
         {"files/1first.zip", "files/2nest.zip", "files/5five.zip", "files/x.ZIP", "files/x.zip"})
      disk_.SetTime(Path(name), UnixFromDos({21440, 5729}));
    disk_.SetTime(Path("files/4four.zip"), UnixFromDos({21440, 5730}));
    disk_.SetTime(Path("files/3bad.zip"), UnixFromDos({0x8000, 5729}));
    Reset(s_.work_list, s_.here, "pakf.wrk");
    s_.tally.listed = 7;
    File(arcs_ + "/badfile.log", "");
  }

  // Runs the entries `jobs` at a time. The programs' work is done one at a
  // time (the fake archivers share this world); with `hold_first`, the
  // first archive's unpack waits until the other jobs in flight have packed.
  int Run(int jobs, bool hold_first) {
    s_.settings.jobs = jobs;
    auto play = runner_.on_run;
    runner_.on_run = [this, play, hold_first, jobs](const ChildCall& c) {
      if (hold_first && c.tail.find("1first.zip") != std::string::npos &&
          c.program.ends_with("PKUNZIP.EXE")) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until && Packed() < jobs - 1)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        packed_while_held = Packed();
      }
      std::lock_guard<std::mutex> lock(play_mutex_);
      ChildResult r = play(c);
      if (c.program.ends_with("PKZIP.EXE") && c.tail.find("./lower/j") != std::string::npos &&
          c.tail.find("/0/*.*") != std::string::npos)
        ++packed_;
      return r;
    };
    return cleaner_test_stop([&] { RunEntries(s_); });
  }
  // The same to its stop, with what puts back a set-aside archive on it.
  StopResult RunToItsStop(int jobs) {
    s_.settings.jobs = jobs;
    AddHaltHook(PutBackOnHalt, &s_);
    StopResult stop = RunToStop([&] { RunEntries(s_); });
    RemoveHaltHook(PutBackOnHalt, &s_);
    return stop;
  }
  // What an archiver answers instead of doing its work, when not success.
  void Answer(std::function<ChildResult(const std::string& program, int nth)> f) {
    fail_when = std::move(f);
  }
  // Seen at every archiver start, before the archiver does anything.
  void AtEveryStart(std::function<void(const ChildCall&)> f) { on_start = std::move(f); }
  int Packed() {
    std::lock_guard<std::mutex> lock(play_mutex_);
    return packed_;
  }
  static int cleaner_test_stop(const std::function<void()>& f) { return StopCode(f); }

  Lines ScreenLines() const {
    Lines out;
    for (const auto& l : transcript_.lines) {
      std::string line = l.text + " |";
      for (std::uint8_t a : l.attrs) line += static_cast<char>('a' + (a & 15));
      out.push_back(line);
    }
    return out;
  }
  std::map<std::string, std::string> Area() const {
    std::map<std::string, std::string> out;
    for (const std::string& name : disk_.List(work_ + "/files"))
      out[name] = Describe(Read("files/" + name)) + " @" + std::to_string(MTime("files/" + name));
    return out;
  }
  std::string BadFiles() const { return Read(arcs_ + "/badfile.log"); }
  std::vector<std::pair<std::string, bool>> Progress() const { return transcript_.progress; }
  std::string Log() const { return Read(work_ + "/run.log"); }
  bool Left(const std::string& name) const { return Exists(name); }

  CleanerState& state() { return s_; }
  using CleanerWorld::Dir;
  using CleanerWorld::Exists;
  using CleanerWorld::File;
  using CleanerWorld::Read;

  // Stays -1 when no unpack was held.
  int packed_while_held = -1;

 private:
  std::mutex play_mutex_;
  int packed_ = 0;
};

TEST(JobsRunTest, ThreeJobsShowLogAndLeaveWhatOneJobDoes) {
  World one, three;
  one.MakeArea();
  three.MakeArea();
  EXPECT_EQ(one.Run(1, false), 0);
  EXPECT_EQ(three.Run(3, true), 0);
  // The two archives after the first were packed while it waited.
  EXPECT_EQ(three.packed_while_held, 2);
  EXPECT_EQ(three.ScreenLines(), one.ScreenLines());
  EXPECT_EQ(three.Log(), one.Log());
  EXPECT_EQ(three.BadFiles(), one.BadFiles());
  EXPECT_EQ(three.Area(), one.Area());
  EXPECT_NE(one.BadFiles().find("files/3bad.zip"), std::string::npos);
  EXPECT_NE(one.Log().find("processing INNER.ARC in files/2nest.zip"), std::string::npos);
  EXPECT_GT(one.ScreenLines().size(), 20u);
  // The summary counts each entry as it finishes, and so the same.
  const RunTally& a = one.state().tally;
  const RunTally& b = three.state().tally;
  EXPECT_GT(a.rebuilt, 0);
  EXPECT_GT(a.embedded, 0);
  EXPECT_GT(a.bad, 0);
  EXPECT_EQ(
      std::tie(b.listed, b.finished, b.rebuilt, b.embedded, b.bad, b.kept, b.before, b.after),
      std::tie(a.listed, a.finished, a.rebuilt, a.embedded, a.bad, a.kept, a.before, a.after));
  EXPECT_NE(one.Log().find("\r\nsummary: "), std::string::npos);
  EXPECT_EQ(three.Progress(), one.Progress());
  EXPECT_EQ(one.Progress().size(), static_cast<std::size_t>(a.listed));
  for (const char* left : {"lower", "pakf.wrk", "files/.x.zip.cleaner-new.ZIP"})
    EXPECT_FALSE(three.Left(left)) << left;
}

// Jobs hold their archives' directory as one entry at a time does: once,
// from the first hand-out there on, and each job gives up its use.
TEST(JobsRunTest, JobsHoldTheirDirectoryOnce) {
  World w;
  w.MakeArea();
  cleaner_test::HoldRecorder holds(w.state().disk);
  w.state().disk = &holds;
  w.state().here.disk = &holds;
  EXPECT_EQ(w.Run(3, false), 0);
  EXPECT_EQ(holds.holds, (Lines{"/t/work|files|named"}));
  EXPECT_EQ(holds.live(), 1);
  w.state().entry_dirs = HeldDirs();
  EXPECT_EQ(holds.live(), 0);
  EXPECT_FALSE(w.Left("files/.x.zip.cleaner-new.ZIP"));
}

}  // namespace jobs_world

namespace jobs_world {}  // namespace jobs_world

namespace jobs_world {

// The work list decides what may be removed: a rebuilt archive goes only if its old archive is
// listed, however much its name looks like the cleaner's.
TEST(JobsRecoveryTest, StartUpRemovesWhatAKilledRunsJobsMadeBesideUntouchedArchives) {
  World w;
  w.Dir("files");
  w.File("files/a.zip", "old a");                             // its job had packed it
  w.File("files/.a.zip.cleaner-new.ZIP", "rebuilt a");        // and waited for its turn
  w.File("files/b.zip", "old b");                             // its job had not packed yet
  w.File("files/.c.zip.cleaner-new.ZIP", "not ours to say");  // c is not listed
  w.File("pakf.wrk", "files/a.zip\r\n1\r\n2\r\nfiles/b.zip\r\n1\r\n2\r\n");
  RecoverSetAside(w.state());
  EXPECT_EQ(w.Read("files/a.zip"), "old a");
  EXPECT_EQ(w.Read("files/b.zip"), "old b");
  EXPECT_FALSE(w.Exists("files/.a.zip.cleaner-new.ZIP"));
  EXPECT_TRUE(w.Exists("files/.c.zip.cleaner-new.ZIP"));
}

}  // namespace jobs_world

namespace jobs_world {

// What an exception thrown by `f` says of itself.
std::string WhatOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// An exception that no rule of the run expects, thrown where the zip
// program packs the second archive (after that archive went aside), ends
// the run in that entry's turn as a run-time error, one job at a time or
// three, and the archive is put back as it was.
TEST(JobsRunTest, AnUnexpectedExceptionEndsTheRunAsARunTimeErrorWithTheArchivePutBack) {
  const struct {
    const char* name;
    std::function<void()> throw_it;
    int code;
    bool names_it;  // the message ends with what the exception says
  } cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, 8, false},
      {"a length beyond the most", [] { throw std::length_error("too long"); }, 11, true},
      {"a system call's failure",
       [] {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                 "thread");
       },
       11, true},
  };
  for (const auto& c : cases) {
    std::string want = "Runtime error " + std::to_string(c.code) + " at files/2nest.zip";
    if (c.names_it) want += " (" + WhatOf(c.throw_it) + ")";
    want += ".\n";
    for (int jobs : {1, 3}) {
      const std::string where = std::string(c.name) + ", " + std::to_string(jobs) + " jobs";
      World w;
      w.MakeArea();
      const std::string first = w.Read("files/1first.zip"), second = w.Read("files/2nest.zip");
      w.AtEveryStart([&](const ChildCall& call) {
        if (call.program.ends_with("PKZIP.EXE") && call.tail.find("2nest") != std::string::npos)
          c.throw_it();
      });
      const StopResult stop = w.RunToItsStop(jobs);
      EXPECT_TRUE(stop.stopped) << where;
      EXPECT_EQ(stop.code, c.code) << where;
      EXPECT_EQ(stop.message, want) << where;
      EXPECT_EQ(w.Read("files/2nest.zip"), second) << where;
      for (const char* left : {"files/.2nest.zip.cleaner-keep", "files/.2nest.zip.cleaner-new.ZIP"})
        EXPECT_FALSE(w.Exists(left)) << where << ": " << left;
      // The entry before it was finished in its turn.
      EXPECT_NE(w.Read("files/1first.zip"), first) << where;
    }
  }
}

}  // namespace jobs_world

namespace jobs_world {

// A job's stop is ended by the main thread in the job's turn by what it
// was, with its place named as a run one at a time names it: the .arc
// unpacker of the second archive finds the disk full, or is stopped by
// SIGTERM.
TEST(JobsRunTest, AStopInAJobEndsTheRunByItsKindAndPlace) {
  const struct {
    const char* name;
    ChildResult answer;
    int code;
    const char* message;
  } cases[] = {
      {"disk full",
       {0, kArchiverDiskFull, "disk-full"},
       101,
       "Runtime error 101 at unpack lower/0/A.ARC.\n"},
      {"stopped by SIGTERM", {0, 128 + 15, "signal 15"}, 128 + 15, ""},
  };
  for (const auto& c : cases) {
    for (int jobs : {1, 3}) {
      const std::string where = std::string(c.name) + ", " + std::to_string(jobs) + " jobs";
      World w;
      w.MakeArea();
      const std::string second = w.Read("files/2nest.zip");
      w.Answer([&](const std::string& program, int) {
        return program == "pkunpak.EXE" ? c.answer : ChildResult{};
      });
      const StopResult stop = w.RunToItsStop(jobs);
      EXPECT_EQ(stop.code, c.code) << where;
      EXPECT_EQ(stop.message, c.message) << where;
      EXPECT_EQ(w.Read("files/2nest.zip"), second) << where;
      EXPECT_FALSE(w.Exists("files/.2nest.zip.cleaner-keep")) << where;
    }
  }
}

}  // namespace jobs_world
