// A file replaced by a new text, on the host's disk and on the fake one:
// the same ways in the same order, the same failures named the same way,
// and nothing lost whichever step fails.
#include "host/replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/copy_mark.h"
#include "testing/disk_world.h"
#include "testing/fake_disk.h"

namespace {

class StepDisk;

// An open file of a StepDisk: each call is a step.
class StepFile final : public DiskFile {
 public:
  StepFile(StepDisk* disk, std::string name, std::unique_ptr<DiskFile> inner)
      : disk_(disk), name_(std::move(name)), inner_(std::move(inner)) {}

  int Read(char* buf, std::size_t size, std::size_t* got) override;
  int ReadAt(std::uint64_t offset, char* buf, std::size_t size, std::size_t* got) override {
    return inner_->ReadAt(offset, buf, size, got);
  }
  int Write(const char* data, std::size_t size, std::size_t* wrote) override;
  int WriteAt(std::uint64_t offset, const char* data, std::size_t size,
              std::size_t* wrote) override {
    return inner_->WriteAt(offset, data, size, wrote);
  }
  int Truncate(std::uint64_t size) override;
  int Close() override;
  int Info(FileInfo* info) override;
  int SetOwner(Owner owner) override;
  int SetMode(std::uint32_t mode) override;
  int SetModTime(std::int64_t mtime) override { return inner_->SetModTime(mtime); }
  void Forget(std::uint64_t from, std::uint64_t size) override { inner_->Forget(from, size); }
  void StartWriteOut(std::uint64_t from, std::uint64_t size) override {
    inner_->StartWriteOut(from, size);
  }
  int Reserve(std::uint64_t size) override;
  int Sync() override;
  // Through this file's own reads and writes, so that every piece of the
  // copy is a step.
  int CopyFrom(DiskFile& from, Copied* done) override;

 private:
  bool Step(std::string_view what);
  StepDisk* disk_;
  std::string name_;
  std::unique_ptr<DiskFile> inner_;
};

// Writes down every step taken on names and on open files ("sync NAME"),
// and fails the one asked for as the disk would.
class StepDisk final : public DiskWrapper {
 public:
  using DiskWrapper::DiskWrapper;
  std::vector<std::string> steps;
  std::size_t fail_at = 0;  // the step that fails, from 1; 0: none

  // Told of every step before it is taken.
  std::function<void(const std::string&)> on_step;

  bool Step(std::string_view what, std::string_view name) {
    steps.push_back(std::string(what) + " " + std::string(name));
    if (on_step) on_step(steps.back());
    return steps.size() == fail_at;
  }

  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override {
    if (Step("open", name)) return kAccessDenied;
    return Wrap(name, DiskWrapper::Open(at, name, mode, file), file);
  }
  int Create(std::string_view at, std::string_view name, std::uint32_t mode,
             std::unique_ptr<DiskFile>* file) override {
    if (Step("create", name)) return kDiskWriteError;
    return Wrap(name, DiskWrapper::Create(at, name, mode, file), file);
  }
  int Stat(std::string_view at, std::string_view name, FileInfo* info) override {
    return Step("stat", name) ? kAccessDenied : DiskWrapper::Stat(at, name, info);
  }
  int StatTarget(std::string_view at, std::string_view name, FileInfo* info) override {
    return Step("stat", name) ? kAccessDenied : DiskWrapper::StatTarget(at, name, info);
  }
  int RealName(std::string_view at, std::string_view name, std::string* real) override {
    return Step("realname", name) ? kAccessDenied : DiskWrapper::RealName(at, name, real);
  }
  int Erase(std::string_view at, std::string_view name) override {
    return Step("erase", name) ? kAccessDenied : DiskWrapper::Erase(at, name);
  }
  int Rename(std::string_view at, std::string_view from, std::string_view to) override {
    return Step("rename", from) ? kAccessDenied : DiskWrapper::Rename(at, from, to);
  }

 private:
  int Wrap(std::string_view name, int rc, std::unique_ptr<DiskFile>* file) {
    if (rc == kDosOk) *file = std::make_unique<StepFile>(this, std::string(name), std::move(*file));
    return rc;
  }
};

bool StepFile::Step(std::string_view what) { return disk_->Step(what, name_); }
int StepFile::Read(char* buf, std::size_t size, std::size_t* got) {
  return Step("read") ? kDiskReadError : inner_->Read(buf, size, got);
}
int StepFile::Write(const char* data, std::size_t size, std::size_t* wrote) {
  return Step("write") ? kDiskWriteError : inner_->Write(data, size, wrote);
}
int StepFile::Truncate(std::uint64_t size) {
  return Step("truncate") ? kDiskWriteError : inner_->Truncate(size);
}
int StepFile::Close() {
  // A close that fails has closed the file all the same.
  const bool fail = Step("close");
  const int rc = inner_->Close();
  return fail ? kDiskWriteError : rc;
}
int StepFile::Info(FileInfo* info) { return Step("info") ? kAccessDenied : inner_->Info(info); }
int StepFile::SetOwner(Owner owner) {
  return Step("set owner") ? kAccessDenied : inner_->SetOwner(owner);
}
int StepFile::SetMode(std::uint32_t mode) {
  return Step("set mode") ? kAccessDenied : inner_->SetMode(mode);
}
int StepFile::Reserve(std::uint64_t size) {
  return Step("reserve") ? kDiskWriteError : inner_->Reserve(size);
}
int StepFile::Sync() { return Step("sync") ? kDiskWriteError : inner_->Sync(); }
int StepFile::CopyFrom(DiskFile& from, Copied* done) {
  return Step("copy") ? kDiskWriteError : CopyThroughBuffer(from, *this, done);
}

// How the new text gets into place, which the files around decide.
enum class Way {
  kMove,     // the new text is a file of its own: renamed onto the target
  kBeside,   // it has a second name: a copy made beside the target is renamed
  kInPlace,  // nor can a copy be made: written over the target in place
};

std::string WayName(Way way) {
  return way == Way::kMove ? "moved" : way == Way::kBeside ? "copied beside" : "in place";
}

std::string Lines(const char* ext, std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i)
    text += "FILE" + std::to_string(i) + ext + "  an upload from the old board\r\n";
  return text;
}

class ReplaceFileTest : public ::testing::TestWithParam<DiskWorld::Kind> {
 protected:
  // The world emptied, then the listing and its new text as the way needs.
  void Arrange(Way way, std::string_view old_text, std::string_view new_text) {
    std::string failed;
    ASSERT_EQ(disk.EmptyDir(w.root(), ".", &failed), kDosOk) << failed;
    w.Dir("arcs");
    w.File("files.bbs", old_text, 0640);
    w.File("arcs/dirwrk", new_text, 0600);
    if (way != Way::kMove) w.HardLink("arcs/dirwrk", "arcs/other-name");
    if (way == Way::kInPlace) w.Dir(".files.bbs.filomend");  // in the copy's way
  }
  int Replace(Disk& d) {
    where.clear();
    return ReplaceFile(d, w.root(), "files.bbs", "arcs/dirwrk", "arcs/dirwrk.done", &where);
  }
  int Replace() { return Replace(disk); }
  std::uint64_t Inode(std::string_view name) {
    FileInfo info;
    return disk.Stat(w.root(), name, &info) == kDosOk ? info.inode : 0;
  }

  std::unique_ptr<DiskWorld> world_ = DiskWorld::Make(GetParam());
  DiskWorld& w = *world_;
  Disk& disk = *w.disk();
  std::string where;
};

TEST_P(ReplaceFileTest, MovesANewTextOfItsOwn) {
  Arrange(Way::kMove, "old", "new");
  w.File(".files.bbs.filomend", "a killed run's copy");
  const std::uint64_t moved = Inode("arcs/dirwrk");
  ASSERT_EQ(Replace(), kDosOk) << where;
  EXPECT_EQ(w.Read("files.bbs"), "new");
  EXPECT_EQ(Inode("files.bbs"), moved);
  EXPECT_EQ(w.Mode("files.bbs"), 0640);
  EXPECT_FALSE(w.Exists("arcs/dirwrk"));
  EXPECT_FALSE(w.Exists(".files.bbs.filomend"));
}

TEST_P(ReplaceFileTest, CopiesBesideANewTextWithASecondName) {
  Arrange(Way::kBeside, "old", "new text");
  const std::uint64_t old = Inode("files.bbs");
  ASSERT_EQ(Replace(), kDosOk) << where;
  EXPECT_EQ(w.Read("files.bbs"), "new text");
  EXPECT_NE(Inode("files.bbs"), old);
  EXPECT_EQ(w.Mode("files.bbs"), 0640);
  EXPECT_EQ(w.Read("arcs/other-name"), "new text") << "the second name keeps its file";
  EXPECT_FALSE(w.Exists("arcs/dirwrk"));
  EXPECT_FALSE(w.Exists(".files.bbs.filomend"));
}

TEST_P(ReplaceFileTest, ThroughALinkLeavesTheLink) {
  for (Way way : {Way::kMove, Way::kBeside}) {
    Arrange(way, "", "new");
    ASSERT_EQ(disk.Erase(w.root(), "files.bbs"), kDosOk);
    w.Dir("real");
    w.File("real/files.bbs", "old");
    w.Link("files.bbs", "real/files.bbs");
    ASSERT_EQ(Replace(), kDosOk) << where;
    FileInfo info;
    ASSERT_EQ(disk.Stat(w.root(), "files.bbs", &info), kDosOk);
    EXPECT_EQ(info.kind, FileKind::kLink) << WayName(way);
    EXPECT_EQ(w.Read("real/files.bbs"), "new") << WayName(way);
    EXPECT_FALSE(w.Exists("real/.files.bbs.filomend")) << WayName(way);
  }
}

// Written over in place, the listing keeps its file and its bits, whatever
// the new text's length.
TEST_P(ReplaceFileTest, InPlaceWhereNoCopyCanBeMade) {
  struct Case {
    const char* name;
    std::string old_text, new_text;
  } cases[] = {
      {"shorter", "old and longer", "new"},
      {"longer", "old", "new and longer"},
      {"the same length", "old", "new"},
      {"empty", "old", ""},
      {"over a buffer", Lines(".ARC", 300 * 1024), Lines(".ZIP", 700 * 1024)},
  };
  for (const Case& c : cases) {
    Arrange(Way::kInPlace, c.old_text, c.new_text);
    const std::uint64_t inode = Inode("files.bbs");
    ASSERT_EQ(Replace(), kDosOk) << c.name << ": " << where;
    EXPECT_TRUE(w.Read("files.bbs") == c.new_text) << c.name;
    EXPECT_EQ(Inode("files.bbs"), inode) << c.name;
    EXPECT_EQ(w.Mode("files.bbs"), 0640) << c.name;
    EXPECT_FALSE(w.Exists("arcs/dirwrk")) << c.name;
    EXPECT_FALSE(w.Exists("arcs/dirwrk.done")) << c.name;
    EXPECT_TRUE(w.Read("arcs/other-name") == c.new_text) << c.name;
  }
}

TEST_P(ReplaceFileTest, SaysWhatFailed) {
  struct Case {
    const char* name;
    const char* new_text;
    int rc;
    const char* where;
  } cases[] = {
      {"in a missing directory", "missing/dirwrk", kPathNotFound, "open missing/dirwrk"},
      {"missing", "arcs/none", kFileNotFound, "open arcs/none"},
      {"a directory", "arcs", kAccessDenied, "open arcs"},
  };
  Arrange(Way::kMove, "old", "new");
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceFile(disk, w.root(), "files.bbs", c.new_text, "arcs/dirwrk.done", &where),
              c.rc)
        << c.name;
    EXPECT_EQ(where, c.where) << c.name;
    EXPECT_EQ(w.Read("files.bbs"), "old") << c.name;
  }
}

// A copy under way is finished by copying: its new text is never moved,
// and goes only after the mark.
TEST_P(ReplaceFileTest, AMarkedCopyIsFinishedByCopying) {
  Arrange(Way::kMove, "ne old", "new");  // part written over
  w.File("arcs/dirwrk.done", "a mark");
  const std::uint64_t work = Inode("arcs/dirwrk");
  ASSERT_EQ(Replace(), kDosOk) << where;
  EXPECT_EQ(w.Read("files.bbs"), "new");
  EXPECT_NE(Inode("files.bbs"), work);
  EXPECT_FALSE(w.Exists("arcs/dirwrk"));
  EXPECT_FALSE(w.Exists("arcs/dirwrk.done"));
  EXPECT_FALSE(w.Exists(".files.bbs.filomend"));
}

std::size_t First(const std::vector<std::string>& steps, const std::string& step) {
  return static_cast<std::size_t>(std::find(steps.begin(), steps.end(), step) - steps.begin());
}
std::size_t Last(const std::vector<std::string>& steps, const std::string& step) {
  auto it = std::find(steps.rbegin(), steps.rend(), step);
  return it == steps.rend() ? steps.size() : static_cast<std::size_t>(steps.rend() - it - 1);
}

// In place, the new text and the mark are on the disk before the target's
// first byte changes, its space is taken before that too, and the mark
// goes only once the target is cut to length and on the disk.
TEST_P(ReplaceFileTest, InPlaceTheMarkStandsWhileTheTargetChanges) {
  Arrange(Way::kInPlace, Lines(".ARC", 1000), Lines(".ZIP", 300 * 1024));
  std::string target;
  ASSERT_EQ(disk.RealName(w.root(), "files.bbs", &target), kDosOk);
  StepDisk steps(&disk);
  ASSERT_EQ(Replace(steps), kDosOk) << where;
  const std::vector<std::string>& s = steps.steps;
  const std::string mark = "arcs/dirwrk.done";
  const std::size_t first_write = First(s, "write " + target);
  ASSERT_LT(first_write, s.size());
  const std::size_t order[] = {
      First(s, "sync arcs/dirwrk"), First(s, "create " + mark),     First(s, "sync " + mark),
      First(s, "close " + mark),    First(s, "reserve " + target),  first_write,
      Last(s, "write " + target),   First(s, "truncate " + target), First(s, "sync " + target),
      First(s, "close " + target),  First(s, "erase " + mark),      First(s, "erase arcs/dirwrk"),
  };
  for (std::size_t i = 1; i < std::size(order); ++i) {
    ASSERT_LT(order[i], s.size()) << "step " << i << " is missing";
    EXPECT_LT(order[i - 1], order[i]) << "step " << i << " comes too early";
  }
  EXPECT_EQ(w.Read("files.bbs"), Lines(".ZIP", 300 * 1024));
}

// The permission bits that cannot be set on the new text are set on a
// copy instead; the listing never ends with the work file's.
TEST_P(ReplaceFileTest, BitsThatCannotBeSetOnTheNewTextGoOnACopy) {
  Arrange(Way::kMove, "old", "new");
  StepDisk counted(&disk);
  ASSERT_EQ(Replace(counted), kDosOk) << where;
  Arrange(Way::kMove, "old", "new");
  const std::uint64_t work = Inode("arcs/dirwrk");
  StepDisk failing(&disk);
  failing.fail_at = First(counted.steps, "set mode arcs/dirwrk") + 1;
  ASSERT_LE(failing.fail_at, counted.steps.size());
  ASSERT_EQ(Replace(failing), kDosOk) << where;
  EXPECT_EQ(w.Read("files.bbs"), "new");
  EXPECT_EQ(w.Mode("files.bbs"), 0640);
  EXPECT_NE(Inode("files.bbs"), work) << "the new text was moved";
  EXPECT_FALSE(w.Exists("arcs/dirwrk"));
  EXPECT_FALSE(w.Exists(".files.bbs.filomend"));
}

// Every step of each way failed in turn: the target is its old or its new
// text (or, written in place, marked with its whole new text in the work
// file), the new text is never lost, and one more call finishes the job.
TEST_P(ReplaceFileTest, EveryStepFailedInTurnLosesNothing) {
  const std::string old_text = Lines(".ARC", 200 * 1024), new_text = Lines(".ZIP", 600 * 1024);
  for (Way way : {Way::kMove, Way::kBeside, Way::kInPlace}) {
    Arrange(way, old_text, new_text);
    StepDisk counted(&disk);
    ASSERT_EQ(Replace(counted), kDosOk) << where;
    for (std::size_t at = 1; at <= counted.steps.size(); ++at) {
      Arrange(way, old_text, new_text);
      StepDisk failing(&disk);
      failing.fail_at = at;
      const int rc = Replace(failing);
      const std::string story = WayName(way) + ", " + failing.steps[at - 1] + " failed (step " +
                                std::to_string(at) + "), " + std::to_string(rc) + " at " + where;
      const std::string now = w.Read("files.bbs");
      const bool marked = w.Exists("arcs/dirwrk.done");
      if (rc == kDosOk) {
        EXPECT_TRUE(now == new_text) << story;
        EXPECT_FALSE(marked) << story;
        EXPECT_FALSE(w.Exists("arcs/dirwrk")) << story;
      } else {
        EXPECT_FALSE(where.empty()) << story;
      }
      if (now != new_text) {
        EXPECT_TRUE(w.Read("arcs/dirwrk") == new_text) << "the new text is lost: " << story;
        EXPECT_TRUE(now == old_text || (marked && way == Way::kInPlace))
            << "the target is neither its old nor its new text: " << story;
      }
      if (way != Way::kInPlace) {
        EXPECT_FALSE(marked) << story;
        EXPECT_FALSE(w.Exists(".files.bbs.filomend")) << "a copy was left behind: " << story;
      }
      if (w.Exists("arcs/dirwrk")) {
        ASSERT_EQ(Replace(), kDosOk) << where << ", after " << story;
      }
      EXPECT_TRUE(w.Read("files.bbs") == new_text) << story;
      EXPECT_EQ(w.Mode("files.bbs"), 0640) << story;
      EXPECT_FALSE(w.Exists("arcs/dirwrk.done")) << story;
      if (HasFailure()) return;  // one story is enough to read
    }
  }
}

// The copy beside the target is renamed onto it only while its name is
// still the copy's: another file given the name once the copy is written
// stays there, and the target keeps its text.
TEST_P(ReplaceFileTest, ACopyBesideGivenAnotherFileIsNotRenamed) {
  Arrange(Way::kBeside, "old", "new");
  std::string target;
  ASSERT_EQ(disk.RealName(w.root(), "files.bbs", &target), kDosOk);
  const std::string beside = target.substr(0, target.rfind('/')) + "/.files.bbs.filomend";
  StepDisk swapping(&disk);
  swapping.on_step = [&](const std::string& step) {
    if (step != "close " + beside) return;
    w.HardLink(".files.bbs.filomend", "kept");  // no inode for the fresh file to reuse
    ASSERT_EQ(disk.Erase(w.root(), ".files.bbs.filomend"), kDosOk);
    w.File(".files.bbs.filomend", "someone's", 0604);
  };
  EXPECT_EQ(Replace(swapping), kAccessDenied);
  EXPECT_EQ(where, "rename " + beside);
  EXPECT_EQ(w.Read("files.bbs"), "old");
  EXPECT_EQ(w.Read(".files.bbs.filomend"), "someone's");
  EXPECT_EQ(w.Mode(".files.bbs.filomend"), 0604);
  EXPECT_EQ(w.Read("arcs/dirwrk"), "new");
}

// A stopped copy in place that fails again, at any step: its mark stays
// while the target is not its whole new text, so that the next call (the
// next run) still finishes it.
TEST_P(ReplaceFileTest, AStoppedCopyThatFailsAgainKeepsItsMark) {
  const std::string new_text = Lines(".ZIP", 300 * 1024);
  const std::string cut_short = new_text.substr(0, 1000);
  std::string target;
  const auto arrange = [&] {
    Arrange(Way::kInPlace, cut_short, new_text);
    ASSERT_EQ(disk.RealName(w.root(), "files.bbs", &target), kDosOk);
    // The mark as the stopped call wrote it.
    w.File("arcs/dirwrk.done", CopyMarkText({target, new_text.size()}, "arcs/dirwrk"));
  };
  arrange();
  StepDisk counted(&disk);
  ASSERT_EQ(Replace(counted), kDosOk) << where;
  for (std::size_t at = 1; at <= counted.steps.size(); ++at) {
    arrange();
    StepDisk failing(&disk);
    failing.fail_at = at;
    const int rc = Replace(failing);
    const std::string story = failing.steps[at - 1] + " failed (step " + std::to_string(at) +
                              "), " + std::to_string(rc) + " at " + where;
    if (w.Read("files.bbs") != new_text) {
      CopyMark mark;
      EXPECT_TRUE(ReadCopyMark(w.Read("arcs/dirwrk.done"), &mark) && mark.target == target)
          << "the mark is lost: " << story;
      EXPECT_TRUE(w.Read("arcs/dirwrk") == new_text) << "the new text is lost: " << story;
    }
    if (w.Exists("arcs/dirwrk.done")) {
      ASSERT_EQ(Replace(), kDosOk) << where << ", after " << story;
    }
    EXPECT_TRUE(w.Read("files.bbs") == new_text) << story;
    if (HasFailure()) return;
  }
}

// The target written over in place is the file looked at: another given
// its name just then is not written, and the new text stays.
TEST_P(ReplaceFileTest, InPlaceOnlyTheTargetLookedAtIsWritten) {
  struct SwapAtOpen : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    int Open(std::string_view at, std::string_view name, OpenMode mode,
             std::unique_ptr<DiskFile>* file) override {
      if (mode == OpenMode::kOverwrite && name.ends_with("files.bbs")) swap();
      return DiskWrapper::Open(at, name, mode, file);
    }
    std::function<void()> swap;
  } swapping(&disk);
  Arrange(Way::kInPlace, "old", "new");
  swapping.swap = [&] {
    // Kept alive by a second name, so that the fresh file is no reused inode.
    w.HardLink("files.bbs", "kept");
    ASSERT_EQ(disk.Erase(w.root(), "files.bbs"), kDosOk);
    w.File("files.bbs", "someone's", 0604);
  };
  EXPECT_EQ(Replace(swapping), kAccessDenied);
  EXPECT_TRUE(where.starts_with("open ") && where.ends_with("files.bbs")) << where;
  EXPECT_EQ(w.Read("files.bbs"), "someone's");
  EXPECT_EQ(w.Mode("files.bbs"), 0604);
  EXPECT_EQ(w.Read("arcs/dirwrk"), "new");
  EXPECT_FALSE(w.Exists("arcs/dirwrk.done"));
}

// A name given to another file since the caller made the new text or read
// the target: nothing changes, the other file neither (its bits included),
// whichever way the text would have gone.
TEST_P(ReplaceFileTest, ANameGivenToAnotherFileMeanwhileChangesNothing) {
  const struct {
    const char* swapped;  // the name that now leads to another file
    const char* where;
  } rows[] = {{"arcs/dirwrk", "open arcs/dirwrk"}, {"files.bbs", "open files.bbs"}};
  for (const auto& row : rows) {
    for (Way way : {Way::kMove, Way::kBeside, Way::kInPlace}) {
      SCOPED_TRACE(std::string(row.swapped) + ", " + WayName(way));
      Arrange(way, "old", "new");
      FileInfo made, read;
      ASSERT_EQ(disk.Stat(w.root(), "arcs/dirwrk", &made), kDosOk);
      ASSERT_EQ(disk.Stat(w.root(), "files.bbs", &read), kDosOk);
      // A fresh file under the name; a second name keeps the one made alive.
      w.HardLink(row.swapped, "kept");
      ASSERT_EQ(disk.Erase(w.root(), row.swapped), kDosOk);
      w.File(row.swapped, "someone's", 0604);
      EXPECT_EQ(ReplaceFile(disk, w.root(), "files.bbs", "arcs/dirwrk", "arcs/dirwrk.done", &where,
                            {&made, &read}),
                kAccessDenied);
      EXPECT_EQ(where, row.where);
      EXPECT_EQ(w.Read(row.swapped), "someone's");
      EXPECT_EQ(w.Mode(row.swapped), 0604);
      EXPECT_EQ(w.Read(std::string(row.swapped) == "files.bbs" ? "arcs/dirwrk" : "files.bbs"),
                std::string(row.swapped) == "files.bbs" ? "new" : "old");
      EXPECT_FALSE(w.Exists("arcs/dirwrk.done"));
      if (way != Way::kInPlace) {
        EXPECT_FALSE(w.Exists(".files.bbs.filomend"));
      }
    }
  }
  // The same files as known: replaced as ever.
  for (Way way : {Way::kMove, Way::kBeside, Way::kInPlace}) {
    Arrange(way, "old", "new");
    FileInfo made, read;
    ASSERT_EQ(disk.Stat(w.root(), "arcs/dirwrk", &made), kDosOk);
    ASSERT_EQ(disk.Stat(w.root(), "files.bbs", &read), kDosOk);
    EXPECT_EQ(ReplaceFile(disk, w.root(), "files.bbs", "arcs/dirwrk", "arcs/dirwrk.done", &where,
                          {&made, &read}),
              kDosOk)
        << WayName(way) << ": " << where;
    EXPECT_EQ(w.Read("files.bbs"), "new") << WayName(way);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, ReplaceFileTest,
                         ::testing::Values(DiskWorld::kHost, DiskWorld::kFake),
                         [](const auto& p) { return WorldName(p.param); });

// ---- The fake's own: file systems and a disk that fills up ---------------------------

TEST(FakeDiskReplace, CopiesBesideAcrossFileSystems) {
  FakeDisk disk;
  disk.Mount("/arcs");
  disk.AddFile("/arcs/dirwrk", "new");
  disk.AddFile("/files/files.bbs", "old", 0640);
  std::string where;
  ASSERT_EQ(ReplaceFile(disk, "/", "/files/files.bbs", "/arcs/dirwrk", "/arcs/dirwrk.done", &where),
            kDosOk)
      << where;
  EXPECT_EQ(disk.Read("/files/files.bbs"), "new");
  EXPECT_EQ(disk.Mode("/files/files.bbs"), 0640);
  EXPECT_EQ(disk.Tree("/"), (std::vector<std::string>{"/arcs/", "/files/", "/files/files.bbs"}));
  EXPECT_EQ(disk.open_files(), 0);
}

// The new text goes beside the target only where the work file is on
// another file system than a plain target; there it is renamed onto the
// target, and where it cannot be (a second name holds it) it is never
// copied onto itself nor written over the target: both stay as they were.
TEST(FakeDiskReplace, ANewTextBesideTheTargetIsRenamedOrLeftAlone) {
  FakeDisk disk;
  disk.Mount("/arcs");
  disk.AddFile("/arcs/dirwrk", "");
  disk.AddFile("/files/dirwrk", "");
  disk.AddFile("/files/files.bbs", "old", 0640);
  disk.AddDir("/files/folder");
  EXPECT_EQ(NewTextName(disk, "/", "/files/files.bbs", "/files/dirwrk"), "/files/dirwrk");
  EXPECT_EQ(NewTextName(disk, "/", "/files/folder", "/arcs/dirwrk"), "/arcs/dirwrk");
  const std::string beside = NewTextName(disk, "/", "/files/files.bbs", "/arcs/dirwrk");
  EXPECT_EQ(beside, "/files/.files.bbs.filomend");
  std::string where;
  disk.AddFile(beside, "new");
  disk.AddHardLink(beside, "/files/second-name");
  EXPECT_EQ(ReplaceFile(disk, "/", "/files/files.bbs", beside, "/arcs/dirwrk.done", &where),
            kAccessDenied);
  EXPECT_EQ(where, "rename " + beside);
  EXPECT_EQ(disk.Read("/files/files.bbs"), "old");
  EXPECT_EQ(disk.Read(beside), "new");
  EXPECT_FALSE(disk.Exists("/arcs/dirwrk.done"));
  disk.Erase("/", "/files/second-name");
  ASSERT_EQ(ReplaceFile(disk, "/", "/files/files.bbs", beside, "/arcs/dirwrk.done", &where), kDosOk)
      << where;
  EXPECT_EQ(disk.Read("/files/files.bbs"), "new");
  EXPECT_EQ(disk.Mode("/files/files.bbs"), 0640);
  EXPECT_FALSE(disk.Exists(beside));
  EXPECT_EQ(disk.open_files(), 0);
}

// Written over in place, the listing fails before a byte changes when the
// disk has no room for its whole new text, and the mark goes with it; so
// too where the room can only be taken by writing zeros.
TEST(FakeDiskReplace, InPlaceOnAFullDiskChangesNothing) {
  for (bool reserves : {true, false}) {
    FakeDisk disk;
    disk.reserves = reserves;
    const std::string new_text(2000, 'n');
    disk.AddFile("/arcs/dirwrk", new_text);
    disk.AddHardLink("/arcs/dirwrk", "/arcs/other-name");
    disk.AddFile("/files/files.bbs", "old text");
    disk.AddDir("/files/.files.bbs.filomend");
    disk.free_space = 1000;  // room for the mark, not for the new text
    std::string where;
    EXPECT_EQ(
        ReplaceFile(disk, "/", "/files/files.bbs", "/arcs/dirwrk", "/arcs/dirwrk.done", &where),
        kDiskWriteError);
    EXPECT_EQ(where, "reserve space for /files/files.bbs");
    EXPECT_EQ(disk.Read("/files/files.bbs"), "old text");
    EXPECT_FALSE(disk.Exists("/arcs/dirwrk.done"));
    EXPECT_EQ(disk.Read("/arcs/dirwrk"), new_text);
    disk.free_space = 3000;
    ASSERT_EQ(
        ReplaceFile(disk, "/", "/files/files.bbs", "/arcs/dirwrk", "/arcs/dirwrk.done", &where),
        kDosOk)
        << where;
    EXPECT_EQ(disk.Read("/files/files.bbs"), new_text);
    EXPECT_FALSE(disk.Exists("/arcs/dirwrk.done"));
    EXPECT_FALSE(disk.Exists("/arcs/dirwrk"));
    EXPECT_EQ(disk.open_files(), 0);
  }
}

// Where the space was taken by writing zeros, the target has changed: a
// write that fails then leaves the mark for the next call, which finishes.
TEST(FakeDiskReplace, InPlaceAfterZerosTheMarkStays) {
  FakeDisk disk;
  disk.reserves = false;
  disk.AddFile("/arcs/dirwrk", "the new text, longer");
  disk.AddHardLink("/arcs/dirwrk", "/arcs/other-name");
  disk.AddFile("/files/files.bbs", "old text");
  disk.AddDir("/files/.files.bbs.filomend");
  StepDisk steps(&disk);
  std::string where;
  ASSERT_EQ(
      ReplaceFile(steps, "/", "/files/files.bbs", "/arcs/dirwrk", "/arcs/dirwrk.done", &where),
      kDosOk);
  steps.fail_at = First(steps.steps, "copy /files/files.bbs") + 1;
  ASSERT_LE(steps.fail_at, steps.steps.size());
  disk.AddFile("/arcs/dirwrk", "the new text, longer");
  disk.AddHardLink("/arcs/dirwrk", "/arcs/other-name2");
  disk.AddFile("/files/files.bbs", "old text");
  steps.steps.clear();
  EXPECT_EQ(
      ReplaceFile(steps, "/", "/files/files.bbs", "/arcs/dirwrk", "/arcs/dirwrk.done", &where),
      kDiskWriteError);
  EXPECT_EQ(where, "write /files/files.bbs");
  EXPECT_EQ(disk.Read("/files/files.bbs"), std::string("old text") + std::string(12, '\0'));
  EXPECT_TRUE(disk.Exists("/arcs/dirwrk.done"));
  ASSERT_EQ(ReplaceFile(disk, "/", "/files/files.bbs", "/arcs/dirwrk", "/arcs/dirwrk.done", &where),
            kDosOk)
      << where;
  EXPECT_EQ(disk.Read("/files/files.bbs"), "the new text, longer");
  EXPECT_FALSE(disk.Exists("/arcs/dirwrk.done"));
  EXPECT_EQ(disk.open_files(), 0);
}

}  // namespace
