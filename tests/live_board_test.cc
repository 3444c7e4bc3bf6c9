// A live board: uploads no run can be blocked by, a scratch tree of any
// depth taken down by the next start, and programs of a run that outlive
// it waited for by the next one. With the real archiver programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/dos_error.h"
#include "core/screen.h"
#include "host/child.h"
#include "host/disk.h"
#include "tests/archive_util.h"
#include "tests/big_uploads.h"
#include "tests/e2e_util.h"

namespace {

// The largest peak memory of the programs this test has waited for, in KiB.
long PeakOfChildrenKiB() {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  return use.ru_maxrss;
}

class LiveBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zip"})
      if (archtest::Which(tool).empty()) GTEST_SKIP() << "needs " << tool;
    if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
    arcs = dir / "arcs";
    work = dir / "work";
    e2e::RunResult r =
        e2e::Run(e2e::Source("archivers/install"), {arcs}, archtest::kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/files").c_str(), 0755), 0);
    // The first run writes the default configuration and stops.
    ASSERT_EQ(Clean().exit_code, 0);
  }
  e2e::RunResult Clean() {
    std::vector<std::string> env = archtest::kEnv;
    env.push_back("SPAT=" + arcs);
    env.push_back("TERM=dumb");
    return e2e::Run(e2e::Built("cleaner"), {"files"}, env, work);
  }

  e2e::TempDir dir;
  std::string arcs, work;
};

TEST_F(LiveBoard, UploadsPastTheBoundsDoNotFitAndBlockNoRun) {
  const struct {
    const char* row;
    std::string zip;
  } rows[] = {
      {"one member under 20,000 nested folders", big_uploads::ZipOfDepth(20000, false)},
      {"300,000 empty members", big_uploads::ZipOfEmptyFiles(300000)},
  };
  for (const auto& r : rows) {
    e2e::WriteFile(work + "/files/up.zip", r.zip);
    e2e::WriteFile(work + "/files/fine.zip", "");
    const e2e::RunResult first = Clean();
    EXPECT_EQ(first.exit_code, 0) << r.row << "\n" << first.output;
    EXPECT_NE(first.output.find("does not fit.. files/up.zip"), std::string::npos) << r.row;
    EXPECT_EQ(e2e::ReadFile(work + "/files/up.zip"), r.zip) << r.row;
    EXPECT_EQ(e2e::ReadFile(arcs + "/badfile.log").find("files/up.zip"), std::string::npos);
    EXPECT_FALSE(e2e::Exists(work + "/lower")) << r.row;
    const e2e::RunResult next = Clean();
    EXPECT_EQ(next.exit_code, 0) << r.row << "\n" << next.output;
    std::printf(
        "[ live board ] %s (%zu bytes): does not fit, largest peak memory of a program "
        "so far %ld KiB\n",
        r.row, r.zip.size(), PeakOfChildrenKiB());
  }
  // A crash of cleaner measured on 20,000 levels was 1.18 GB.
  if (!e2e::kAddressSanitizer) {
    EXPECT_LT(PeakOfChildrenKiB(), 200 * 1024);
  }
}

TEST_F(LiveBoard, TheArchiverRefusesUploadsPastTheBoundsAsOnesThatDoNotFit) {
  e2e::WriteFile(work + "/deep.zip", big_uploads::ZipOfDepth(257, false));
  e2e::WriteFile(work + "/many.zip", big_uploads::ZipOfEmptyFiles(100001));
  ASSERT_EQ(mkdir((work + "/out").c_str(), 0755), 0);
  for (const char* zip : {"deep.zip", "many.zip"}) {
    // The status channel on descriptor 3, a file here.
    const std::string channel = work + "/status";
    const e2e::RunResult r = e2e::Run(
        "/bin/sh",
        {"-c", "exec 3>\"$0\"; exec \"$1\" \"$2\" ./out", channel, arcs + "/PKUNZIP.EXE", zip},
        [&] {
          std::vector<std::string> env = archtest::kEnv;
          env.push_back("TROVEX_STATUS_FD=3");
          return env;
        }(),
        work);
    EXPECT_EQ(r.exit_code, 3) << zip << "\n" << r.output;
    EXPECT_EQ(e2e::ReadFile(channel), "does-not-fit\n") << zip;
    EXPECT_TRUE(std::filesystem::is_empty(work + "/out")) << zip;
  }
}

TEST_F(LiveBoard, ALowerLeftTwentyThousandLevelsDeepIsTakenDownByTheNextStart) {
  ASSERT_EQ(mkdir((work + "/lower").c_str(), 0700), 0);
  e2e::WriteFile(work + "/lower/.cleaner-scratch", "a stopped run's\r\n");
  int fd = open((work + "/lower").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < 20000 && fd >= 0; ++level) {
    ASSERT_EQ(mkdirat(fd, "0", 0755), 0);
    const int below = openat(fd, "0", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = below;
  }
  ASSERT_GE(fd, 0);
  close(openat(fd, "left.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  close(fd);
  const e2e::RunResult r = Clean();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(e2e::Exists(work + "/lower"));
  std::printf("[ live board ] a lower 20,000 levels deep taken down; largest peak memory %ld KiB\n",
              PeakOfChildrenKiB());
}

// A program a child started, still running when its run's lock is let go
// (as when the run is killed), keeps the next holder of the lock waiting
// until it has ended.
TEST(RunLockShare, ALaterLockWaitsForWhatTheChildrenStarted) {
  e2e::TempDir dir;
  const std::string go = dir / "go", done = dir / "done";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
  e2e::WriteFile(dir / "starter",
                 "#!/bin/sh\n(read -r _ < \"$1\"; echo late > \"$2\") >/dev/null 2>&1 &\n");
  chmod((dir / "starter").c_str(), 0755);

  std::unique_ptr<Disk> disk = MakeHostDisk();
  Screen screen;
  std::unique_ptr<ChildRunner> runner = MakeHostChildRunner(&screen);
  std::unique_ptr<DirLock> first;
  ASSERT_EQ(disk->LockDir(dir.path(), ".", &first), kDosOk);
  ChildStart start;
  const std::string starter = dir / "starter", tail = " " + go + " " + done;
  start.program = starter;
  start.tail = tail;
  const ChildResult started = runner->RunApart(start);
  ASSERT_TRUE(started.ok());
  first.reset();  // the run is gone; what its child started is not

  std::unique_ptr<DirLock> second;
  int got = -1;
  std::thread later([&] { got = disk->LockDir(dir.path(), ".", &second); });
  // Let the program go; the lock is had only once it has ended.
  const int fd = open(go.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "go\n", 3), 3);
  close(fd);
  later.join();
  EXPECT_EQ(got, kDosOk);
  EXPECT_EQ(e2e::ReadFile(done), "late\n") << "the lock was had while the program still ran";
}

}  // namespace
