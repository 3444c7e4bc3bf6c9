// The host disk's walk of a tree as deep as an upload can make one: no
// more descriptors than a flat one, and a failure named without the path.
// Directories held by descriptor: a held one renamed away, with a link or
// another directory put at its name, is still the one worked in.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dos_error.h"
#include "host/disk.h"
#include "testing/guards.h"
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

// ---- Directories held by descriptor ----------------------------------------

constexpr std::int64_t kDecoyTime = 1000000000;
constexpr std::int64_t kNewTime = 1234567890;
const uid_t kStranger = 61007;

// What a name below a tree is, to tell that it was left alone: a file's
// bytes (a link's target), its mode, owner and date.
struct Seen {
  std::string bytes;
  mode_t mode = 0;
  uid_t user = 0;
  std::int64_t mtime = 0;
  friend bool operator==(const Seen&, const Seen&) = default;
};

void SnapshotInto(const std::string& dir, const std::string& shown,
                  std::map<std::string, Seen>* seen) {
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string path = dir + "/" + n;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    Seen s{"", st.st_mode, st.st_uid, static_cast<std::int64_t>(st.st_mtime)};
    if (S_ISREG(st.st_mode)) s.bytes = e2e::ReadFile(path);
    if (S_ISLNK(st.st_mode)) {
      char to[PATH_MAX] = {};
      s.bytes = std::string(to, static_cast<std::size_t>(readlink(path.c_str(), to, sizeof to)));
    }
    if (S_ISDIR(st.st_mode)) SnapshotInto(path, shown + n + "/", seen);
    (*seen)[shown + n] = s;
  }
  closedir(d);
}

std::map<std::string, Seen> Snapshot(const std::string& dir) {
  std::map<std::string, Seen> seen;
  SnapshotInto(dir, "", &seen);
  return seen;
}

std::string ReadAll(DiskFile& f) {
  std::string text;
  char buf[256];
  std::size_t got = 0;
  while (f.Read(buf, sizeof buf, &got) == kDosOk && got > 0) text.append(buf, got);
  return text;
}

int WriteAll(Disk& disk, const std::string& at, const char* name, OpenMode mode,
             const std::string& text) {
  std::unique_ptr<DiskFile> f;
  if (int rc = disk.Open(at, name, mode, &f)) return rc;
  std::size_t wrote = 0;
  if (int rc = f->Write(text.data(), text.size(), &wrote)) return rc;
  return f->Close();
}

// A temp dir with "area" (f, sub/g) to hold and a decoy beside it (the
// same names and one more, a stranger's where root can make them so, mode
// 0600, an old date) that no call on the held area may touch.
class HeldWorld {
 public:
  enum Swap { kLink, kOtherDir };

  HeldWorld() : area(dir / "area"), moved(dir / "moved"), decoy(dir / "decoy") {
    MakeTree(area, "orig");
    MakeTree(decoy, "decoy");
    e2e::WriteFile(decoy + "/only-decoy", "d");
    for (const char* n : {"f", "sub/g", "only-decoy"}) {
      const std::string path = decoy + "/" + n;
      chmod(path.c_str(), 0600);
      if (geteuid() == 0) (void)!lchown(path.c_str(), kStranger, kStranger);
      e2e::SetMTime(path, kDecoyTime);
    }
  }
  // Holds the area, renames it away and puts a link to the decoy, or the
  // decoy itself, at its name.
  void HoldAndSwap(Swap swap) {
    ASSERT_EQ(disk->HoldDir(dir.path(), "area", HoldAs::kNamed, &held), kDosOk);
    ASSERT_EQ(rename(area.c_str(), moved.c_str()), 0);
    if (swap == kLink) {
      ASSERT_EQ(symlink(decoy.c_str(), area.c_str()), 0);
    } else {
      ASSERT_EQ(rename(decoy.c_str(), area.c_str()), 0);
      decoy = area;
    }
    before = Snapshot(decoy);
  }
  void ExpectDecoyAlone() { EXPECT_EQ(Snapshot(decoy), before) << "the decoy was touched"; }

  e2e::TempDir dir;
  std::string area, moved, decoy;
  std::unique_ptr<Disk> disk = MakeHostDisk();
  std::unique_ptr<HeldDir> held;
  std::map<std::string, Seen> before;

 private:
  static void MakeTree(const std::string& top, const std::string& text) {
    mkdir(top.c_str(), 0755);
    e2e::WriteFile(top + "/f", text);
    mkdir((top + "/sub").c_str(), 0755);
    e2e::WriteFile(top + "/sub/g", text + "-g");
  }
};

struct Names : FileLister {
  bool Wanted(std::string_view) override { return true; }
  bool Found(std::string_view name, std::int64_t) override {
    found.insert(std::string(name));
    return true;
  }
  std::set<std::string> found;
};

struct HeldCall {
  const char* name;
  // Acts on the world (its area by the name it was held by) and checks
  // what it can; 0 or the failure.
  std::function<int(HeldWorld&)> act;
  // What the call did in the original directory, now at `moved`.
  std::function<void(const std::string& moved)> check;
};

const HeldCall kHeldCalls[] = {
    {"open to read",
     [](HeldWorld& w) {
       std::unique_ptr<DiskFile> f;
       int rc = w.disk->Open(w.area, "f", OpenMode::kRead, &f);
       if (rc == kDosOk) {
         EXPECT_EQ(ReadAll(*f), "orig");
       }
       return rc;
     },
     [](const std::string&) {}},
    {"open to write",
     [](HeldWorld& w) { return WriteAll(*w.disk, w.area, "f", OpenMode::kWrite, "new"); },
     [](const std::string& m) { EXPECT_EQ(e2e::ReadFile(m + "/f"), "new"); }},
    {"open to append",
     [](HeldWorld& w) { return WriteAll(*w.disk, w.area, "sub/g", OpenMode::kAppend, "+"); },
     [](const std::string& m) { EXPECT_EQ(e2e::ReadFile(m + "/sub/g"), "orig-g+"); }},
    {"make new",
     [](HeldWorld& w) { return WriteAll(*w.disk, w.area, "n", OpenMode::kMakeNew, "n"); },
     [](const std::string& m) { EXPECT_EQ(e2e::ReadFile(m + "/n"), "n"); }},
    {"create",
     [](HeldWorld& w) {
       std::unique_ptr<DiskFile> f;
       return w.disk->Create(w.area, "sub/n", 0600, &f);
     },
     [](const std::string& m) { EXPECT_TRUE(e2e::Exists(m + "/sub/n")); }},
    {"stat",
     [](HeldWorld& w) {
       FileInfo info;
       int rc = w.disk->Stat(w.area, "f", &info);
       EXPECT_EQ(info.size, 4u);
       return rc;
     },
     [](const std::string&) {}},
    {"stat of the held directory itself",
     [](HeldWorld& w) {
       FileInfo info, moved;
       int rc = w.disk->StatTarget(w.dir.path(), "area", &info);
       EXPECT_EQ(w.disk->Stat(w.dir.path(), "moved", &moved), kDosOk);
       EXPECT_EQ(info.inode, moved.inode);
       return rc;
     },
     [](const std::string&) {}},
    {"erase", [](HeldWorld& w) { return w.disk->Erase(w.area, "f"); },
     [](const std::string& m) { EXPECT_FALSE(e2e::Exists(m + "/f")); }},
    {"rename", [](HeldWorld& w) { return w.disk->Rename(w.area, "f", "sub/h"); },
     [](const std::string& m) { EXPECT_EQ(e2e::ReadFile(m + "/sub/h"), "orig"); }},
    {"rename without replacing",
     [](HeldWorld& w) { return w.disk->RenameNoReplace(w.area, "sub/g", "h"); },
     [](const std::string& m) { EXPECT_EQ(e2e::ReadFile(m + "/h"), "orig-g"); }},
    {"make a directory", [](HeldWorld& w) { return w.disk->MakeDir(w.area, "sub/new"); },
     [](const std::string& m) { EXPECT_TRUE(e2e::Exists(m + "/sub/new")); }},
    {"list",
     [](HeldWorld& w) {
       Names names;
       int rc = w.disk->ListFiles(w.dir.path(), "area", names);
       EXPECT_EQ(names.found, std::set<std::string>{"f"});
       return rc;
     },
     [](const std::string&) {}},
    {"empty a folder",
     [](HeldWorld& w) {
       std::string failed;
       return w.disk->EmptyDir(w.area, "sub", &failed);
     },
     [](const std::string& m) {
       EXPECT_TRUE(e2e::Exists(m + "/sub"));
       EXPECT_FALSE(e2e::Exists(m + "/sub/g"));
     }},
    {"empty the held directory",
     [](HeldWorld& w) {
       std::string failed;
       return w.disk->EmptyDir(w.dir.path(), "area", &failed);
     },
     [](const std::string& m) { EXPECT_TRUE(Snapshot(m).empty()); }},
    {"set the mode", [](HeldWorld& w) { return w.disk->SetMode(w.area, "f", 0640); },
     [](const std::string& m) {
       struct stat st;
       ASSERT_EQ(stat((m + "/f").c_str(), &st), 0);
       EXPECT_EQ(st.st_mode & 07777, 0640u);
     }},
    {"set the owner",
     [](HeldWorld& w) {
       const Owner to = geteuid() == 0 ? Owner{61008, 61008} : Owner{getuid(), getgid()};
       return w.disk->SetOwner(w.area, "f", to);
     },
     [](const std::string& m) {
       struct stat st;
       ASSERT_EQ(stat((m + "/f").c_str(), &st), 0);
       EXPECT_EQ(st.st_uid, geteuid() == 0 ? 61008u : getuid());
     }},
    {"set the date", [](HeldWorld& w) { return w.disk->SetModTime(w.area, "f", kNewTime); },
     [](const std::string& m) { EXPECT_EQ(e2e::MTime(m + "/f"), kNewTime); }},
    {"inspect",
     [](HeldWorld& w) {
       FileInfo info;
       Writers writers;
       int rc = w.disk->Inspect(w.area, "f", &info, &writers);
       EXPECT_EQ(info.size, 4u);
       return rc;
     },
     [](const std::string&) {}},
    {"a program",
     [](HeldWorld& w) {
       chmod((w.moved + "/f").c_str(), 0755);
       EXPECT_TRUE(w.disk->IsProgram(w.area, "f"));
       return kDosOk;
     },
     [](const std::string&) {}},
};

TEST(HeldDirTest, ARenamedHeldDirectoryIsWorkedInWhateverTakesItsName) {
  for (HeldWorld::Swap swap : {HeldWorld::kLink, HeldWorld::kOtherDir}) {
    for (const HeldCall& call : kHeldCalls) {
      SCOPED_TRACE(std::string(call.name) + (swap == HeldWorld::kLink ? ", link" : ", other dir"));
      HeldWorld w;
      w.HoldAndSwap(swap);
      EXPECT_EQ(call.act(w), kDosOk);
      call.check(w.moved);
      w.ExpectDecoyAlone();
    }
  }
}

struct RefusedCall {
  const char* name;
  int expected;
  std::function<int(Disk&, const std::string& area)> act;
};

// Names whose way below the held area goes through the link "hop" to the
// decoy's folder: none is looked up through it.
const RefusedCall kThroughALink[] = {
    {"open to read", kPathNotFound,
     [](Disk& d, const std::string& a) {
       std::unique_ptr<DiskFile> f;
       return d.Open(a, "hop/g", OpenMode::kRead, &f);
     }},
    {"open to write", kPathNotFound,
     [](Disk& d, const std::string& a) { return WriteAll(d, a, "hop/g", OpenMode::kWrite, "x"); }},
    {"create", kPathNotFound,
     [](Disk& d, const std::string& a) {
       std::unique_ptr<DiskFile> f;
       return d.Create(a, "hop/n", 0644, &f);
     }},
    {"stat", kPathNotFound,
     [](Disk& d, const std::string& a) {
       FileInfo info;
       return d.StatTarget(a, "hop/g", &info);
     }},
    {"erase", kPathNotFound, [](Disk& d, const std::string& a) { return d.Erase(a, "hop/g"); }},
    {"rename into", kPathNotFound,
     [](Disk& d, const std::string& a) { return d.Rename(a, "f", "hop/z"); }},
    {"rename out of", kPathNotFound,
     [](Disk& d, const std::string& a) { return d.Rename(a, "hop/g", "z"); }},
    {"make a directory", kPathNotFound,
     [](Disk& d, const std::string& a) { return d.MakeDir(a, "hop/n"); }},
    {"list the link", kPathNotFound,
     [](Disk& d, const std::string& a) {
       Names names;
       return d.ListFiles(a, "hop", names);
     }},
    {"empty the link (nothing there to empty)", kDosOk,
     [](Disk& d, const std::string& a) {
       std::string failed;
       return d.EmptyDir(a, "hop", &failed);
     }},
    {"set the mode", kPathNotFound,
     [](Disk& d, const std::string& a) { return d.SetMode(a, "hop/g", 0666); }},
    {"set the date", kPathNotFound,
     [](Disk& d, const std::string& a) { return d.SetModTime(a, "hop/g", kNewTime); }},
    {"set the owner", kPathNotFound,
     [](Disk& d, const std::string& a) {
       return d.SetOwner(a, "hop/g", {0, 0});
     }},
    {"lock", kPathNotFound,
     [](Disk& d, const std::string& a) {
       std::unique_ptr<DirLock> lock;
       bool made = false;
       return d.LockFile(a, "hop/g", false, &lock, &made);
     }},
    {"free space", kPathNotFound,
     [](Disk& d, const std::string& a) {
       std::uint64_t bytes = 0;
       return d.FreeSpace(a, "hop", &bytes);
     }},
};

TEST(HeldDirTest, NoLinkOnTheWayBelowAHeldDirectoryIsFollowed) {
  for (const RefusedCall& call : kThroughALink) {
    SCOPED_TRACE(call.name);
    HeldWorld w;
    ASSERT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kNamed, &w.held), kDosOk);
    ASSERT_EQ(symlink((w.decoy + "/sub").c_str(), (w.area + "/hop").c_str()), 0);
    w.before = Snapshot(w.decoy);
    EXPECT_EQ(call.act(*w.disk, w.area), call.expected);
    w.ExpectDecoyAlone();
  }
}

// A link "ln" at the name itself, to the decoy's file: changed through
// nowhere; opened for writing nowhere, held or not.
struct AtTheLeaf {
  RefusedCall call;
  bool held_only;
};

const AtTheLeaf kLinkAtTheLeaf[] = {
    {{"set the mode", kAccessDenied,
      [](Disk& d, const std::string& a) { return d.SetMode(a, "ln", 0666); }},
     true},
    {{"set the date", kAccessDenied,
      [](Disk& d, const std::string& a) { return d.SetModTime(a, "ln", kNewTime); }},
     true},
    {{"set the owner", kAccessDenied,
      [](Disk& d, const std::string& a) {
        return d.SetOwner(a, "ln", {0, 0});
      }},
     true},
    {{"open to read", kAccessDenied,
      [](Disk& d, const std::string& a) {
        std::unique_ptr<DiskFile> f;
        return d.Open(a, "ln", OpenMode::kRead, &f);
      }},
     true},
    {{"open to write", kAccessDenied,
      [](Disk& d, const std::string& a) { return WriteAll(d, a, "ln", OpenMode::kWrite, "x"); }},
     false},
    {{"open to append", kAccessDenied,
      [](Disk& d, const std::string& a) { return WriteAll(d, a, "ln", OpenMode::kAppend, "x"); }},
     false},
    {{"open to append or make", kAccessDenied,
      [](Disk& d, const std::string& a) {
        return WriteAll(d, a, "ln", OpenMode::kAppendOrMake, "x");
      }},
     false},
    {{"open to overwrite", kAccessDenied,
      [](Disk& d, const std::string& a) {
        return WriteAll(d, a, "ln", OpenMode::kOverwrite, "x");
      }},
     false},
    {{"make new", kAccessDenied,
      [](Disk& d, const std::string& a) { return WriteAll(d, a, "ln", OpenMode::kMakeNew, "x"); }},
     false},
    {{"create", kPathNotFound,
      [](Disk& d, const std::string& a) {
        std::unique_ptr<DiskFile> f;
        return d.Create(a, "ln", 0644, &f);
      }},
     false},
};

TEST(HeldDirTest, ALinkAtTheNameIsNeitherChangedThroughNorWrittenThrough) {
  for (bool held : {true, false}) {
    for (const AtTheLeaf& leaf : kLinkAtTheLeaf) {
      if (leaf.held_only && !held) continue;
      SCOPED_TRACE(std::string(leaf.call.name) + (held ? ", held" : ", not held"));
      HeldWorld w;
      if (held) {
        ASSERT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kNamed, &w.held), kDosOk);
      }
      ASSERT_EQ(symlink((w.decoy + "/f").c_str(), (w.area + "/ln").c_str()), 0);
      w.before = Snapshot(w.decoy);
      EXPECT_EQ(leaf.call.act(*w.disk, w.area), leaf.call.expected);
      w.ExpectDecoyAlone();
      struct stat st;
      ASSERT_EQ(lstat((w.area + "/ln").c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
  }
}

// Opens the other end of the FIFO `path` should nothing be done in five
// seconds, so that an open that waits for one cannot hang the test; says
// whether it had to.
class FifoWatch {
 public:
  explicit FifoWatch(std::string path)
      : thread_([this, path] {
          for (int i = 0; i < 500 && !done_; ++i) usleep(10000);
          if (!done_) {
            released_ = true;
            ends_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
          }
        }) {}
  bool Done() {
    done_ = true;
    thread_.join();
    if (ends_ >= 0) close(ends_);
    return !released_;
  }

 private:
  std::atomic<bool> done_{false}, released_{false};
  int ends_ = -1;
  std::thread thread_;
};

// A FIFO at the name, or a device, is no file: refused at once, without
// waiting for an end that nobody opens; nothing goes into a FIFO whose
// ends are both open.
TEST(HeldDirTest, AFifoOrADeviceIsRefusedAtOnceForEveryOpen) {
  const OpenMode modes[] = {OpenMode::kRead, OpenMode::kWrite, OpenMode::kAppend,
                            OpenMode::kAppendOrMake, OpenMode::kOverwrite};
  for (bool held : {true, false}) {
    for (bool ends_open : {false, true}) {
      SCOPED_TRACE(std::string(held ? "held" : "not held") + (ends_open ? ", ends open" : ""));
      HeldWorld w;
      if (held) {
        ASSERT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kNamed, &w.held), kDosOk);
      }
      const std::string fifo = w.area + "/p";
      ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
      const int ends = ends_open ? open(fifo.c_str(), O_RDWR | O_NONBLOCK) : -1;
      FifoWatch watch(fifo);
      std::unique_ptr<DiskFile> f;
      for (OpenMode mode : modes) {
        EXPECT_EQ(w.disk->Open(w.area, "p", mode, &f), kAccessDenied) << static_cast<int>(mode);
        EXPECT_EQ(w.disk->Open("/dev", "null", mode, &f), kAccessDenied) << static_cast<int>(mode);
      }
      EXPECT_EQ(w.disk->Create(w.area, "p", 0644, &f), kAccessDenied);
      EXPECT_TRUE(watch.Done()) << "an open waited for the FIFO's other end";
      char c;
      if (ends >= 0) {
        EXPECT_LT(read(ends, &c, 1), 0) << "something was written into the FIFO";
      }
      if (ends >= 0) close(ends);
    }
  }
}

TEST(HeldDirTest, AFileOpenedToWriteIsEmptiedAndOneToAppendIsNot) {
  HeldWorld w;
  ASSERT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kNamed, &w.held), kDosOk);
  EXPECT_EQ(WriteAll(*w.disk, w.area, "f", OpenMode::kWrite, "ab"), kDosOk);
  EXPECT_EQ(e2e::ReadFile(w.area + "/f"), "ab");
  EXPECT_EQ(WriteAll(*w.disk, w.area, "f", OpenMode::kAppendOrMake, "c"), kDosOk);
  EXPECT_EQ(WriteAll(*w.disk, w.area, "f", OpenMode::kOverwrite, "X"), kDosOk);
  EXPECT_EQ(e2e::ReadFile(w.area + "/f"), "Xbc");
}

// The same path held twice, and a directory held inside a held one: the
// latest, then the longest, counts; letting one go leaves the others.
TEST(HeldDirTest, HoldsNestAndTheLongestLatestCounts) {
  HeldWorld w;
  std::unique_ptr<HeldDir> again, sub;
  ASSERT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kNamed, &w.held), kDosOk);
  ASSERT_EQ(w.disk->HoldDir(w.area, ".", HoldAs::kNamed, &again), kDosOk);
  ASSERT_EQ(w.disk->HoldDir(w.area, "sub", HoldAs::kOwn, &sub), kDosOk);
  // The folder moved inside the area and a link to the decoy's in its place.
  ASSERT_EQ(rename((w.area + "/sub").c_str(), (w.area + "/sub2").c_str()), 0);
  ASSERT_EQ(symlink((w.decoy + "/sub").c_str(), (w.area + "/sub").c_str()), 0);
  FileInfo info;
  ASSERT_EQ(w.disk->Stat(w.area, "sub/g", &info), kDosOk);
  EXPECT_EQ(info.size, 6u) << "the held folder, not the link's";
  sub.reset();
  EXPECT_EQ(w.disk->Stat(w.area, "sub/g", &info), kPathNotFound) << "the link, not followed";
  // The area swapped too: the first hold still stands once the second goes.
  ASSERT_EQ(rename(w.area.c_str(), w.moved.c_str()), 0);
  ASSERT_EQ(symlink(w.decoy.c_str(), w.area.c_str()), 0);
  again.reset();
  ASSERT_EQ(w.disk->Stat(w.area, "f", &info), kDosOk);
  EXPECT_EQ(info.size, 4u);
  w.held.reset();
  ASSERT_EQ(w.disk->Stat(w.area, "f", &info), kDosOk);
  EXPECT_EQ(info.size, 5u) << "let go: the name is looked up as it stands";
}

TEST(HeldDirTest, OneOfOurOwnIsNoLinkAndNobodyElses) {
  HeldWorld w;
  std::unique_ptr<HeldDir> held;
  ASSERT_EQ(symlink(w.area.c_str(), (w.dir / "ln").c_str()), 0);
  EXPECT_EQ(w.disk->HoldDir(w.dir.path(), "ln", HoldAs::kOwn, &held), kAccessDenied);
  EXPECT_EQ(w.disk->HoldDir(w.dir.path(), "ln", HoldAs::kNamed, &held), kDosOk);
  if (geteuid() != 0) return;  // only root makes a stranger's directory
  ASSERT_EQ(chown(w.area.c_str(), kStranger, kStranger), 0);
  EXPECT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kOwn, &held), kAccessDenied);
}

// A second, hard name put at a file the program empties or appends to is
// someone else's file: it is refused and keeps its bytes. Written over in
// place (the listing's own way) it is the file the user named.
TEST(HeldDirTest, AFileWithASecondNameIsNeitherEmptiedNorAppendedTo) {
  HeldWorld w;
  const std::string other = w.decoy + "/only-decoy", at = w.area + "/hard";
  ASSERT_EQ(link(other.c_str(), at.c_str()), 0);
  const auto before = Snapshot(w.decoy);
  for (OpenMode mode : {OpenMode::kWrite, OpenMode::kAppend, OpenMode::kAppendOrMake}) {
    std::unique_ptr<DiskFile> f;
    EXPECT_EQ(w.disk->Open(w.area, "hard", mode, &f), kAccessDenied) << static_cast<int>(mode);
  }
  std::unique_ptr<DiskFile> f;
  EXPECT_EQ(w.disk->Create(w.area, "hard", 0600, &f), kAccessDenied);
  EXPECT_EQ(Snapshot(w.decoy), before);
  EXPECT_EQ(w.disk->Open(w.area, "hard", OpenMode::kOverwrite, &f), kDosOk);
}

// The root cannot be replaced: holding it must not stop the system's own
// links (/bin on many) being followed.
TEST(HeldDirTest, HoldingTheRootLeavesLinksBelowItFollowed) {
  HeldWorld w;
  std::unique_ptr<HeldDir> held;
  ASSERT_EQ(symlink(w.area.c_str(), (w.dir / "ln").c_str()), 0);
  ASSERT_EQ(w.disk->HoldDir({}, "/", HoldAs::kNamed, &held), kDosOk);
  std::unique_ptr<DiskFile> f;
  EXPECT_EQ(w.disk->Open(w.dir / "ln", "f", OpenMode::kRead, &f), kDosOk);
}

// Threads look names up while holds come and go on the main thread.
TEST(HeldDirTest, LookupsFromSeveralThreadsWhileHoldsComeAndGo) {
  HeldWorld w;
  w.HoldAndSwap(HeldWorld::kLink);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        FileInfo info;
        if (w.disk->Stat(w.area, "f", &info) != kDosOk || info.size != 4) ++wrong;
      }
    });
  for (int i = 0; i < 2000; ++i) {
    std::unique_ptr<HeldDir> sub;
    EXPECT_EQ(w.disk->HoldDir(w.area, "sub", HoldAs::kNamed, &sub), kDosOk);
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// While anything is held, a relative name whose absolute form is too long
// to compare with the held ones is refused, not looked up along its path.
TEST(HeldDirTest, ANameTooLongToMakeAbsoluteIsRefusedWhileAnythingIsHeld) {
  HeldWorld w;
  KeepCurrentDir keep;
  ASSERT_EQ(chdir(w.dir.path().c_str()), 0);
  const std::string level(200, 'd');
  constexpr int kLevels = 25;  // 5,000 characters, more than a path may hold
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(mkdir(level.c_str(), 0755), 0);
    ASSERT_EQ(chdir(level.c_str()), 0);
  }
  close(open("f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  FileInfo info;
  EXPECT_EQ(w.disk->Stat("", "f", &info), kDosOk);
  ASSERT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kNamed, &w.held), kDosOk);
  EXPECT_EQ(w.disk->Stat("", "f", &info), kPathNotFound);
  w.held.reset();
  EXPECT_EQ(w.disk->Stat("", "f", &info), kDosOk);
  // Taken down here: a tree this deep is more than a path can name.
  EXPECT_EQ(unlink("f"), 0);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(level.c_str()), 0);
  }
}

// What a held directory costs each call: a name two levels below one,
// looked at 100,000 times, held (beside seven other holds) and not.
// Run by hand: --gtest_also_run_disabled_tests.
TEST(HeldDirTest, DISABLED_BenchmarkStatBelowAHeldDirectory) {
  HeldWorld w;
  mkdir((w.area + "/sub/deeper").c_str(), 0755);
  e2e::WriteFile(w.area + "/sub/deeper/h", "h");
  auto rate = [&w](const char* what) {
    FileInfo info;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100000; ++i) EXPECT_EQ(w.disk->Stat(w.area, "sub/deeper/h", &info), 0);
    const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - t0;
    std::printf("%-12s %8.0f ns a call\n", what, took.count() / 100000);
  };
  rate("not held");
  std::vector<std::unique_ptr<HeldDir>> others(7);
  for (auto& h : others) ASSERT_EQ(w.disk->HoldDir(w.decoy, "sub", HoldAs::kNamed, &h), kDosOk);
  ASSERT_EQ(w.disk->HoldDir(w.dir.path(), "area", HoldAs::kNamed, &w.held), kDosOk);
  rate("held");
}

}  // namespace
