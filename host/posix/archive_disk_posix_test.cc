// The host's archive reading, tree search, free space and owners, on real
// files in a scratch directory; and how a child's end is read as a stop by
// a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/dos_error.h"
#include "host/archive_disk.h"
#include "host/child.h"
#include "tests/e2e_util.h"

namespace {

using Names = std::vector<std::string>;

TEST(FindInTree, FilesOfAFolderFirstThenItsFoldersNoLinkFollowed) {
  e2e::TempDir dir;
  const std::string root = dir / "tree";
  for (const char* d : {"tree", "tree/B", "tree/a", "tree/a/deep", "outside"})
    ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
  // Mixed case in names and extensions shows that the mask ignores case while the sort does not.
  for (const char* f : {"tree/z.arc", "tree/X.ARC", "tree/note.txt", "tree/a/in.Arc",
                        "tree/a/deep/d.arc", "tree/B/b.arc", "outside/far.arc"})
    e2e::WriteFile(dir / f, "x");
  // A linked folder, a linked file and a FIFO all stand in the tree; the latter two match the mask
  // by name and must still be left out.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside/far.arc").c_str(), (root + "/near.arc").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "/fifo.arc").c_str(), 0644), 0);

  Names found;
  ASSERT_EQ(FindInTree(root, "*.arc", &found), 0);
  // Names sort by byte value: "X" (0x58) comes before "z" (0x7A), and "B" (0x42) before "a"
  // (0x61). The root's own files come before anything from its folders.
  EXPECT_EQ(found, (Names{"X.ARC", "z.arc", "B/b.arc", "a/in.Arc", "a/deep/d.arc"}));
  found.clear();
  ASSERT_EQ(FindInTree(root, "*.pak", &found), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(FindInTree(dir / "missing", "*.arc", &found), kFileNotFound);
  EXPECT_NE(FindInTree(root + "/link", "*.arc", &found), 0);  // a link is no folder to search
}

TEST(OpenArchiveFile, ReadsAtAnyOffsetAndOpensNothingButARegularFile) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "a.zip", "0123456789");
  ASSERT_EQ(symlink((dir / "a.zip").c_str(), (dir / "link.zip").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder.zip").c_str(), 0755), 0);
  // A value that none of the expected errors has, so a call that fails without setting it shows
  // up.
  int error = -1;
  std::unique_ptr<ArchiveBytes> f = OpenArchiveFile(dir / "a.zip", &error);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Size(), 10u);
  char buf[8];
  std::size_t got = 0;
  std::string why;
  // Eight bytes are asked for but only four remain after offset 6: a short read that still
  // succeeds.
  ASSERT_TRUE(f->ReadAt(6, buf, sizeof buf, &got, &why)) << why;
  EXPECT_EQ(std::string(buf, got), "6789");
  // An offset past the end is no error either; it gives zero bytes.
  ASSERT_TRUE(f->ReadAt(20, buf, sizeof buf, &got, &why));
  EXPECT_EQ(got, 0u);
  // The host reports ENOENT for both a missing file and a missing folder; the two different
  // numbers come from looking at the path as well. A link is refused even though it leads to a
  // regular file.
  const struct {
    const char* row;
    std::string path;
    int error;
  } rows[] = {
      {"missing", dir / "none.zip", kFileNotFound},
      {"missing folder", dir / "none/a.zip", kPathNotFound},
      {"a link", dir / "link.zip", kAccessDenied},
      {"a folder", dir / "folder.zip", kAccessDenied},
  };
  for (const auto& r : rows) {
    // Reset for each row, so that a number left by the row before cannot pass for this one's.
    error = -1;
    EXPECT_FALSE(OpenArchiveFile(r.path, &error)) << r.row;
    EXPECT_EQ(error, r.error) << r.row;
  }
}

TEST(FreeSpace, OfTheFileSystemThatHoldsAFolder) {
  e2e::TempDir dir;
  std::uint64_t bytes = 0;
  ASSERT_EQ(FreeSpace(dir.path(), &bytes), 0);
  // The standard library's `available` is likewise the space open to ordinary users.
  EXPECT_EQ(bytes, std::filesystem::space(dir.path()).available);
  EXPECT_NE(FreeSpace(dir / "missing", &bytes), 0);
}

TEST(Ownership, KeptByTheFileThatTakesAnothersPlace) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "old.zip", "old");
  e2e::WriteFile(dir / "new.zip", "new");
  // 0640 differs from the usual mode of a new file, so the check after the rename shows that it
  // was carried over.
  ASSERT_EQ(chmod((dir / "old.zip").c_str(), 0640), 0);
  // Only root may give a file to another owner, so the owner and group are checked only then.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir / "old.zip").c_str(), 65534, 65534), 0);
  }
  const Ownership o = OwnershipOf(dir / "old.zip");
  ASSERT_TRUE(o.known);
  EXPECT_EQ(o.mode, 0640u);
  // Mode and owner go onto the new file before the rename, so it already has them when it appears
  // under the old name.
  ASSERT_EQ(SetOwnership(dir / "new.zip", o), 0);
  ASSERT_EQ(RenameFile(dir / "new.zip", dir / "old.zip"), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "old.zip").c_str(), &st), 0);
  // New content under the old name, with the old file's mode: the rename replaced the file and
  // kept what was set on the new one.
  EXPECT_EQ(e2e::ReadFile(dir / "old.zip"), "new");
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }
  EXPECT_FALSE(OwnershipOf(dir / "missing").known);
  // The rename moved the file, so its former name is free.
  EXPECT_FALSE(Present(dir / "new.zip"));
  EXPECT_TRUE(Present(dir / "old.zip"));
}

TEST(StopSignalOf, TheBreakKeyTerminationAndTheArchiversOwnCodes) {
  // The high byte of the status tells the kind of end: 0 an exit, 1 the break key, 2 another
  // signal. With SIGINT as 2 and SIGTERM as 15, the rows hold 0x0102 and 0x020F, and as exit codes
  // 130 and 143. Crashes and SIGKILL give 0, since they are not a request to stop.
  const struct {
    const char* row;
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
      {"SIGSEGV is a crash", {0, 0x0200 | SIGSEGV}, 0},
      {"SIGKILL", {0, 0x0200 | SIGKILL}, 0},
      {"exit 128 + SIGINT", {0, 128 + SIGINT}, SIGINT},
      {"exit 128 + SIGTERM", {0, 128 + SIGTERM}, SIGTERM},
      {"exit 128 + SIGHUP", {0, 128 + SIGHUP}, SIGHUP},
      {"exit 128 + SIGSEGV", {0, 128 + SIGSEGV}, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(StopSignalOf(r.r), r.sig) << r.row;
}

}  // namespace
