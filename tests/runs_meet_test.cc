// Two runs at once. The first is held at a known point (a fake archiver
// that waits on a FIFO, or the fault shim holding FILOMEND before its first
// write of the work file), the second is started then: where the two would
// meet it must stop with exit code 1, say which run is in the way, and
// leave every file as it was; where they would not (cleaner and FILOMEND,
// which share only the run log), both must do their work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"
#include "tests/faultinject/harness.h"
#include "tests/held_run.h"

namespace {

const std::string kOld = "FOO.ARC  1234  an old upload\r\nbar.pak  99  another\r\n";
const std::string kNew = "FOO.ZIP  1234  an old upload\r\nbar.zip  99  another\r\n";

class RunsMeet : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::HaveZipTools()) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
  }

  // An archiver directory with the fake archivers and the configuration.
  std::string Arcs(const std::string& name) {
    const std::string arcs = dir / name;
    EXPECT_TRUE(faultinject::InstallFakeArchivers(arcs)) << name;
    return arcs;
  }
  // A directory holding one zip, "x.zip".
  std::string Area(const std::string& name) {
    const std::string area = dir / name;
    mkdir(area.c_str(), 0755);
    e2e::WriteFile(area + "/x.zip", kZip);
    return area;
  }
  std::string Dir(const std::string& name) {
    mkdir((dir / name).c_str(), 0755);
    return dir / name;
  }

  std::vector<std::string> Env(const std::string& arcs) {
    return {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + arcs};
  }

  // Starts the first cleaner and holds it in its first zip program: its
  // archive is set aside and its scratch directory full.
  void HoldCleaner(const std::string& arcs, const std::string& work, const std::string& area) {
    std::vector<std::string> env = Env(arcs);
    env.push_back("FAKE_CUE=hold=PKZIP.EXE");
    env.push_back("FAKE_HOLD=" + held.prefix());
    held.Start(e2e::Built("cleaner"), {area}, env, work);
    std::string why;
    ASSERT_TRUE(held.AwaitHold(&why)) << why;
  }

  // Starts the first FILOMEND and holds it before it first writes its work
  // file: its locks are taken and its log header written.
  void HoldFilomend(const std::string& arcs, const std::string& listing) {
    std::vector<std::string> env = Env(arcs);
    env.push_back("LD_PRELOAD=" TROVEX_FAULT_SHIM);
    env.push_back("TROVEX_FAULT=write:1:0:hold");
    env.push_back("TROVEX_FAULT_MATCH=dirwrk");
    env.push_back("TROVEX_FAULT_HOLD=" + held.prefix());
    env.push_back("TROVEX_FAULT_REPORT=" + held.prefix() + ".report");
    faultinject::AddSanitizerOptions(env);
    held.Start(e2e::Built("FILOMEND"), {listing}, env, dir.path());
    std::string why;
    ASSERT_TRUE(held.AwaitHold(&why)) << why;
  }

  // The second run, which must be refused: `in_the_way` names what it says
  // is in use. Nothing anywhere may change.
  void ExpectRefused(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, const std::string& cwd,
                     const std::string& in_the_way) {
    const archtest::Listing before = archtest::Tree(dir.path());
    const e2e::RunResult r = e2e::Run(e2e::Built(program), args, env, cwd);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_NE(
        r.output.find("another " + std::string(program == "cleaner" ? "cleaner" : "FILOMEND") +
                      " run is using " + in_the_way + ").. nothing was done"),
        std::string::npos)
        << r.output;
    const archtest::Listing after = archtest::Tree(dir.path());
    EXPECT_EQ(after, before) << "before:\n"
                             << archtest::Describe(before) << "after:\n"
                             << archtest::Describe(after);
  }

  // The held cleaner goes on and rebuilds its archive whole.
  void ExpectCleanerFinishes(const std::string& area) {
    held.Release();
    const e2e::RunResult r = held.Finish();
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(faultinject::SameArchive(e2e::ReadFile(area + "/x.zip"), kZip))
        << "x.zip is not the archive it was";
    EXPECT_FALSE(e2e::Exists(area + "/.x.zip.cleaner-keep"));
  }

  e2e::TempDir dir;
  e2e::HeldRun held{dir / "hold"};
  const std::string kZip = crafted::Zip({{"readme.txt", "read me\r\n"}, {"game.doc", "a game"}});
};

TEST_F(RunsMeet, TwoCleanersInOneWorkDirectory) {
  const std::string arcs = Arcs("arcs"), other_arcs = Arcs("other-arcs");
  const std::string work = Dir("work"), area = Area("files"), other_area = Area("other-files");
  HoldCleaner(arcs, work, area);
  ASSERT_TRUE(e2e::Exists(area + "/.x.zip.cleaner-keep")) << "held before the archive went aside";
  ExpectRefused("cleaner", {other_area}, Env(other_arcs), work, work + " (the work directory");
  ExpectCleanerFinishes(area);
}

TEST_F(RunsMeet, TheSameCleanerTwice) {
  const std::string arcs = Arcs("arcs"), work = Dir("work"), area = Area("files");
  HoldCleaner(arcs, work, area);
  ExpectRefused("cleaner", {area}, Env(arcs), work, work + " (the work directory");
  ExpectCleanerFinishes(area);
}

TEST_F(RunsMeet, TwoCleanersWithOneArchiverDirectory) {
  const std::string arcs = Arcs("arcs");
  const std::string work = Dir("work"), other_work = Dir("other-work");
  const std::string area = Area("files"), other_area = Area("other-files");
  HoldCleaner(arcs, work, area);
  ExpectRefused("cleaner", {other_area}, Env(arcs), other_work, arcs + "/ (the archiver directory");
  ExpectCleanerFinishes(area);
}

TEST_F(RunsMeet, TwoCleanersOnOneDirectoryOfArchives) {
  const std::string arcs = Arcs("arcs"), other_arcs = Arcs("other-arcs");
  const std::string work = Dir("work"), other_work = Dir("other-work"), area = Area("files");
  HoldCleaner(arcs, work, area);
  ExpectRefused("cleaner", {area}, Env(other_arcs), other_work,
                area + "/ (the directory of archives");
  ExpectCleanerFinishes(area);
}

TEST_F(RunsMeet, ACleanerWorkingInAnotherOnesDirectoryOfArchives) {
  const std::string arcs = Arcs("arcs"), other_arcs = Arcs("other-arcs");
  const std::string work = Dir("work"), area = Area("files"), other_area = Area("other-files");
  HoldCleaner(arcs, work, area);
  // Its work directory is the held run's directory of archives...
  ExpectRefused("cleaner", {other_area}, Env(other_arcs), area, area + " (the work directory");
  // ... and the other way round.
  ExpectRefused("cleaner", {work}, Env(other_arcs), other_area,
                work + "/ (the directory of archives");
  ExpectCleanerFinishes(area);
}

// What a stopped run set aside is put back only where no run works now.
TEST_F(RunsMeet, NothingIsPutBackWhereAnotherCleanerWorks) {
  const std::string arcs = Arcs("arcs"), other_arcs = Arcs("other-arcs");
  const std::string work = Dir("work"), stopped = Dir("stopped"), area = Area("files");
  // A run stopped in "stopped" had set y.zip of the area aside.
  e2e::WriteFile(area + "/.y.zip.cleaner-keep", kZip);
  e2e::WriteFile(stopped + "/pakf.wrk", area + "/y.zip\r\n0\r\n0\r\n");
  HoldCleaner(arcs, work, area);
  ExpectRefused("cleaner", {Dir("elsewhere")}, Env(other_arcs), stopped,
                area + " (archives that a stopped run set aside");
  ExpectCleanerFinishes(area);
}

TEST_F(RunsMeet, TwoFilomendsWithOneArchiverDirectory) {
  const std::string arcs = Dir("arcs");
  e2e::WriteFile(dir / "one.bbs", kOld);
  e2e::WriteFile(dir / "two.bbs", kOld);
  HoldFilomend(arcs, dir / "one.bbs");
  ExpectRefused("FILOMEND", {dir / "two.bbs"}, Env(arcs), dir.path(),
                arcs + "/ (the archiver directory");
  held.Release();
  const e2e::RunResult r = held.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(e2e::ReadFile(dir / "one.bbs"), kNew);
  EXPECT_EQ(e2e::ReadFile(dir / "two.bbs"), kOld);
  EXPECT_FALSE(e2e::Exists(arcs + "/dirwrk"));
}

TEST_F(RunsMeet, TwoFilomendsOnOneListing) {
  const std::string arcs = Dir("arcs"), other_arcs = Dir("other-arcs");
  e2e::WriteFile(dir / "files.bbs", kOld);
  HoldFilomend(arcs, dir / "files.bbs");
  ExpectRefused("FILOMEND", {dir / "files.bbs"}, Env(other_arcs), dir.path(),
                dir / "files.bbs (the listing");
  EXPECT_FALSE(e2e::Exists(other_arcs + "/dirwrk")) << "the refused run left its work file";
  held.Release();
  const e2e::RunResult r = held.Finish();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(e2e::ReadFile(dir / "files.bbs"), kNew);
}

// They share only the run log, whose lines go out whole.
TEST_F(RunsMeet, CleanerAndFilomendBothWork) {
  const std::string arcs = Arcs("arcs"), work = Dir("work"), area = Area("files");
  e2e::WriteFile(area + "/files.bbs", kOld);
  HoldCleaner(arcs, work, area);
  const e2e::RunResult f = e2e::Run(e2e::Built("FILOMEND"), {area + "/files.bbs"}, Env(arcs), work);
  EXPECT_EQ(f.exit_code, 0) << f.output;
  EXPECT_EQ(e2e::ReadFile(area + "/files.bbs"), kNew);
  ExpectCleanerFinishes(area);
  std::string bad;
  EXPECT_TRUE(faultinject::LogLinesWhole(e2e::ReadFile(arcs + "/trovex.log"), &bad)) << bad;
}

// A lock dies with its process: the next run goes on, and puts back what
// the killed one had set aside.
TEST_F(RunsMeet, AKilledCleanerHoldsNothing) {
  const std::string arcs = Arcs("arcs"), work = Dir("work"), area = Area("files");
  HoldCleaner(arcs, work, area);
  held.Kill();
  ASSERT_TRUE(e2e::Exists(area + "/.x.zip.cleaner-keep"));
  const e2e::RunResult r = e2e::Run(e2e::Built("cleaner"), {area}, Env(arcs), work);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("put back " + area + "/x.zip"), std::string::npos) << r.output;
  EXPECT_TRUE(faultinject::SameArchive(e2e::ReadFile(area + "/x.zip"), kZip));
  EXPECT_FALSE(e2e::Exists(area + "/.x.zip.cleaner-keep"));
  EXPECT_FALSE(e2e::Exists(work + "/lower"));
  // The zip program held at its FIFO did not outlive its cleaner: nobody
  // reads the FIFO it waited on.
  const int go = open((held.prefix() + ".go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_LT(go, 0) << "the held zip program is still there";
  if (go >= 0) close(go);
}

TEST_F(RunsMeet, AKilledFilomendHoldsNothing) {
  const std::string arcs = Dir("arcs");
  e2e::WriteFile(dir / "files.bbs", kOld);
  HoldFilomend(arcs, dir / "files.bbs");
  held.Kill();
  const e2e::RunResult r =
      e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"}, Env(arcs), dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(e2e::ReadFile(dir / "files.bbs"), kNew);
  EXPECT_FALSE(e2e::Exists(arcs + "/dirwrk"));
}

// A signal to cleaner alone (its archivers run in groups of their own)
// while its zip program is at work: the zip program dies with it, and a
// run started at once after it finds every archive as it was or rebuilt
// and checked, never holding another's files, nothing set aside left.
class KilledAlone : public RunsMeet, public ::testing::WithParamInterface<int> {};

TEST_P(KilledAlone, WhileItsZipProgramRunsThenARunAtOnceLosesNothing) {
  const std::string arcs = Arcs("arcs"), area = Area("files"), work = Dir("work");
  e2e::WriteFile(area + "/y.zip", kZip);
  HoldCleaner(arcs, work, area);
  ASSERT_EQ(kill(held.pid(), GetParam()), 0);
  const e2e::RunResult first = held.Finish();
  EXPECT_EQ(first.exit_code, 128 + GetParam()) << first.output;

  const e2e::RunResult next = e2e::Run(e2e::Built("cleaner"), {area}, Env(arcs), work);
  EXPECT_EQ(next.exit_code, 0) << next.output;
  for (const char* zip : {"x.zip", "y.zip"}) {
    EXPECT_TRUE(faultinject::SameArchive(e2e::ReadFile(area + "/" + zip), kZip)) << zip;
    EXPECT_FALSE(e2e::Exists(area + "/." + zip + ".cleaner-keep")) << zip;
  }
  EXPECT_FALSE(e2e::Exists(work + "/lower"));
  // The zip program held at its FIFO did not outlive its cleaner: nobody
  // reads the FIFO it waited on.
  const int go = open((held.prefix() + ".go").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_LT(go, 0) << "the held zip program is still there";
  if (go >= 0) close(go);
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledAlone, ::testing::Values(SIGKILL, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGKILL ? "Sigkill" : "Sigterm");
                         });

}  // namespace
