// The host disk's walk of a tree as deep as an upload can make one: no
// more descriptors than a flat one, and a failure named without the path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/dos_error.h"
#include "host/disk.h"
#include "tests/e2e_util.h"

namespace {

// Makes `levels` folders "d" one in another under `top`, with a file at
// every `every`-th level; the deepest is left open, its descriptor back.
int MakeDeepTree(const std::string& top, int levels, int every) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int level = 0; level < levels && fd >= 0; ++level) {
    if (mkdirat(fd, "d", 0755) != 0) return -1;
    if (level % every == 0) close(openat(fd, "f.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const int below = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = below;
  }
  return fd;
}

// The descriptor limit is set to what is open now and a few more while it lives.
class FewDescriptors {
 public:
  FewDescriptors() {
    getrlimit(RLIMIT_NOFILE, &old_);
    int highest = 0;
    for (int fd = 0; fd < 1024; ++fd)
      if (fcntl(fd, F_GETFD) >= 0) highest = fd;
    rlimit few = old_;
    few.rlim_cur = static_cast<rlim_t>(highest + 8);
    setrlimit(RLIMIT_NOFILE, &few);
  }
  ~FewDescriptors() { setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  rlimit old_;
};

TEST(HostDiskTreeTest, EmptyDirTakesTwentyThousandLevelsWithAFewDescriptors) {
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "lower").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0755), 0);
  e2e::WriteFile(dir / "outside/keep.txt", "k");
  const int deepest = MakeDeepTree(dir / "lower", 20000, 1000);
  ASSERT_GE(deepest, 0);
  // A link at the bottom to outside, which must not be followed.
  ASSERT_EQ(symlinkat((dir / "outside").c_str(), deepest, "out"), 0);
  close(deepest);

  std::unique_ptr<Disk> disk = MakeHostDisk();
  std::string failed;
  {
    FewDescriptors few;
    EXPECT_EQ(disk->EmptyDir(dir.path(), "lower", &failed), kDosOk) << failed;
  }
  struct stat st;
  EXPECT_NE(lstat((dir / "lower/d").c_str(), &st), 0);
  EXPECT_EQ(lstat((dir / "lower").c_str(), &st), 0);
  EXPECT_EQ(e2e::ReadFile(dir / "outside/keep.txt"), "k");
}

TEST(HostDiskTreeTest, EmptyDirNamesAFailureDeepDownWithoutTheWholePath) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser removes what the bits forbid";
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "lower").c_str(), 0755), 0);
  const int deepest = MakeDeepTree(dir / "lower", 3000, 100000);
  ASSERT_GE(deepest, 0);
  close(openat(deepest, "stuck.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(fchmod(deepest, 0555), 0);
  std::unique_ptr<Disk> disk = MakeHostDisk();
  std::string failed;
  EXPECT_EQ(disk->EmptyDir(dir.path(), "lower", &failed), kAccessDenied);
  EXPECT_EQ(failed.substr(0, 8), "lower/d/");
  EXPECT_NE(failed.find("/.../"), std::string::npos) << failed.size();
  EXPECT_EQ(failed.substr(failed.size() - 10), "/stuck.txt");
  EXPECT_LT(failed.size(), 1100u);
  fchmod(deepest, 0755);
  close(deepest);
  EXPECT_EQ(disk->EmptyDir(dir.path(), "lower", &failed), kDosOk) << failed;
}

}  // namespace
