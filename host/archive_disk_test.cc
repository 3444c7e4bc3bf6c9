// Archives read at any offset and trees searched, on the host's disk and
// on the fake one alike; and how a child's end is read as a stop by a
// signal.
#include "host/archive_disk.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "host/child.h"
#include "testing/disk_world.h"

namespace {

using Names = std::vector<std::string>;

// Each test below runs once for every kind of world, and googletest builds a new fixture for each
// run, so files made by one test are not there for the next.
class ArchiveDiskTest : public ::testing::TestWithParam<DiskWorld::Kind> {
 protected:
  std::unique_ptr<DiskWorld> world_ = DiskWorld::Make(GetParam());
  // Bound to what `world_` points to, so it must stay declared after it: members are initialised
  // in the order of their declaration.
  DiskWorld& w = *world_;
};

TEST_P(ArchiveDiskTest, TreeSearchedFilesOfAFolderFirstThenItsFoldersNoLinkFollowed) {
  for (const char* d : {"tree", "tree/B", "tree/a", "tree/a/deep", "outside"}) w.Dir(d);
  for (const char* f : {"tree/z.arc", "tree/X.ARC", "tree/note.txt", "tree/a/in.Arc",
                        "tree/a/deep/d.arc", "tree/B/b.arc", "outside/far.arc"})
    w.File(f, "x");
  // One link leads to a folder and one to a file, both outside the tree. Following the first would
  // add link/far.arc to the names found, and listing the second would add near.arc.
  w.Link("tree/link", w / "outside");
  w.Link("tree/near.arc", w / "outside/far.arc");

  Names found;
  ASSERT_EQ(FindInTree(w.at(), "tree", "*.arc", &found), 0);
  // Names are relative to the folder searched, and the mask ignores case. At each level capitals
  // sort before small letters (X before z, B before a), and a folder's own files come before its
  // subfolders: a/in.Arc precedes a/deep/d.arc although "deep" sorts before "in".
  EXPECT_EQ(found, (Names{"X.ARC", "z.arc", "B/b.arc", "a/in.Arc", "a/deep/d.arc"}));
  found.clear();
  // A search that matches nothing still succeeds; only a start that is no real folder is an error.
  ASSERT_EQ(FindInTree(w.at(), "tree", "*.pak", &found), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(FindInTree(w.at(), "missing", "*.arc", &found), kPathNotFound);
  EXPECT_EQ(FindInTree(w.at(), "tree/link", "*.arc", &found), kPathNotFound);  // a link
  EXPECT_EQ(FindInTree(w.at(), "tree/note.txt", "*.arc", &found), kPathNotFound);
}

TEST_P(ArchiveDiskTest, ArchiveReadAtAnyOffsetAndNothingOpenedButARegularFile) {
  w.File("a.zip", "0123456789");
  w.Link("link.zip", w / "a.zip");
  w.Dir("folder.zip");
  int error = -1;
  std::unique_ptr<ArchiveBytes> f = OpenArchiveFile(w.at(), "a.zip", &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size(), 10u);
  char buf[8];
  std::size_t got = 0;
  std::string why;
  // The buffer takes 8 bytes but only 10 - 6 = 4 are left, so a short read at the end counts as
  // success and `got` tells the length.
  ASSERT_TRUE(f->ReadAt(6, buf, sizeof buf, &got, &why)) << why;
  EXPECT_EQ(std::string(buf, got), "6789");
  // Goes back to an earlier offset after a read that reached the end, so no read may depend on
  // where the last one stopped.
  ASSERT_TRUE(f->ReadAt(1, buf, 3, &got, &why)) << why;
  EXPECT_EQ(std::string(buf, got), "123");
  // Starting past the end is no failure either: it succeeds with 0 bytes.
  ASSERT_TRUE(f->ReadAt(20, buf, sizeof buf, &got, &why));
  EXPECT_EQ(got, 0u);
  const struct {
    const char* row;
    const char* name;
    int error;
  } rows[] = {
      {"missing", "none.zip", kFileNotFound},
      {"missing folder", "none/a.zip", kPathNotFound},
      {"a link", "link.zip", kAccessDenied},
      {"a folder", "folder.zip", kAccessDenied},
  };
  for (const auto& r : rows) {
    // Reset for each row, so that a number left by the row before cannot pass for this one's.
    error = -1;
    EXPECT_FALSE(OpenArchiveFile(w.at(), r.name, &error)) << r.row;
    EXPECT_EQ(error, r.error) << r.row;
  }
}

// Puts a link to another file at a name just before it opens, as another
// account could between the look at the name and the open.
class LinkBeforeOpen : public DiskWrapper {
 public:
  LinkBeforeOpen(DiskWorld& w, std::string name, std::string to)
      : DiskWrapper(w.disk()), w_(w), name_(std::move(name)), to_(std::move(to)) {}
  // Calls that only look at the name are forwarded untouched and see the regular file; the
  // exchange happens inside the open itself. The link is made in the world's own directory, so
  // `at` has to be that directory.
  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override {
    if (name == name_) {
      EXPECT_EQ(target()->Erase(at, name), kDosOk);
      w_.Link(name_, w_ / to_);
    }
    return DiskWrapper::Open(at, name, mode, file);
  }

 private:
  DiskWorld& w_;
  std::string name_, to_;
};

TEST_P(ArchiveDiskTest, AFilePutAtTheNameBetweenTheLookAndTheOpenIsRefused) {
  w.File("up.zip", "the upload");
  // Both texts are 10 bytes long, so the size cannot give the exchange away.
  w.File("secret.zip", "not theirs");
  LinkBeforeOpen swapping(w, "up.zip", "secret.zip");
  int error = -1;
  DiskFile* opened = nullptr;
  // The same directory path, but reached through the wrapper, so that the open inside
  // OpenArchiveFile meets the exchange.
  EXPECT_FALSE(OpenArchiveFile({&swapping, w.at().path}, "up.zip", &error, &opened));
  EXPECT_EQ(error, kAccessDenied);
  EXPECT_EQ(opened, nullptr);
  // Unswapped, the open file is handed out with the archive.
  std::unique_ptr<ArchiveBytes> f = OpenArchiveFile(w.at(), "secret.zip", &error, &opened);
  ASSERT_TRUE(f);
  ASSERT_NE(opened, nullptr);
  FileInfo info;
  ASSERT_EQ(opened->Info(&info), kDosOk);
  EXPECT_EQ(info.size, 10u);
}

INSTANTIATE_TEST_SUITE_P(Disks, ArchiveDiskTest,
                         ::testing::Values(DiskWorld::kHost, DiskWorld::kFake),
                         [](const auto& p) { return WorldName(p.param); });

TEST(StopSignalOf, TheBreakKeyTerminationAndTheArchiversOwnCodes) {
  const struct {
    const char* row;
    // Filled as start error, exit status word, then the status line, which is empty where a row
    // leaves it out.
    ChildResult r;
    int sig;
  } rows[] = {
      {"ended well", {0, 0}, 0},
      {"failed", {0, 1}, 0},
      {"does not fit", {0, 3}, 0},
      {"could not start", {2, 0}, 0},
      {"break key", {0, 0x0100 | SIGINT}, SIGINT},
      {"SIGTERM", {0, 0x0200 | SIGTERM}, SIGTERM},
      {"SIGHUP", {0, 0x0200 | SIGHUP}, SIGHUP},
      {"SIGKILL", {0, 0x0200 | SIGKILL}, 0},
      {"SIGSEGV is a crash", {0, 0x0200 | SIGSEGV}, 0},
      {"exit 128 + SIGINT, said", {0, 128 + SIGINT, "signal 2"}, SIGINT},
      {"exit 128 + SIGTERM, said", {0, 128 + SIGTERM, "signal 15"}, SIGTERM},
      {"exit 128 + SIGHUP, said", {0, 128 + SIGHUP, "signal 1"}, SIGHUP},
      {"exit 128 + SIGSEGV, said", {0, 128 + SIGSEGV, "signal 11"}, 0},
      // Another program's exit code is only its failure.
      {"exit 128 + SIGTERM, unsaid", {0, 128 + SIGTERM}, 0},
      {"exit 128 + SIGTERM, another signal said", {0, 128 + SIGTERM, "signal 2"}, 0},
      {"exit 128 + SIGINT, something else said", {0, 128 + SIGINT, "disk-full"}, 0},
  };
  // Either the high byte names a signal end, as 0x0200 | 15, or a plain exit code such as 128 + 15
  // = 143 comes with the matching "signal 15". Even then only SIGINT, SIGTERM and SIGHUP count as
  // a stop.
  for (const auto& r : rows) EXPECT_EQ(StopSignalOf(r.r), r.sig) << r.row;
}

// Four things must agree: the program started, it ended normally, its code is the one asked about,
// and the word belongs to that code. The row with 0x0200 | 3 has 3 in its low byte, so comparing
// that byte alone would wrongly accept it.
TEST(ArchiverSays, OnlyACodeTheStatusChannelConfirms) {
  const struct {
    const char* row;
    ChildResult r;
    int code;
    bool says;
  } rows[] = {
      {"does not fit, said", {0, 3, "does-not-fit"}, 3, true},
      {"disk full, said", {0, 4, "disk-full"}, 4, true},
      {"exit 3 from another program", {0, 3}, 3, false},
      {"exit 4 from another program", {0, 4}, 4, false},
      {"exit 3, the other word said", {0, 3, "disk-full"}, 3, false},
      {"said, but another code", {0, 1, "does-not-fit"}, 3, false},
      {"said, but ended by a signal", {0, 0x0200 | 3, "does-not-fit"}, 3, false},
      {"could not start", {2, 3, "does-not-fit"}, 3, false},
  };
  for (const auto& r : rows) EXPECT_EQ(ArchiverSays(r.r, r.code), r.says) << r.row;
}

}  // namespace
