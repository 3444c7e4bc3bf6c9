// The disk's operations, run on the host's disk and on the fake one: the
// same cases give the same answers, so a routine tested on the fake acts on
// the host as it did in the test.
#include "host/disk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/files.h"
#include "host/textfile.h"
#include "testing/disk_world.h"
#include "testing/fake_disk.h"

namespace {

// Fixture for the cases that run on both disks. The suite instantiated further down runs a case
// once per kind of world, and gtest builds a new fixture object for it, so a case starts in a
// world of its own and sees no files of another. Calls on the disk take w.root() and a relative
// name; the routines of files.h take the same place as a DiskDir from w.at().
class DiskTest : public ::testing::TestWithParam<DiskWorld::Kind> {
 protected:
  // The order of these members matters: C++ initialises them as declared, and w and disk are
  // references reached through world_. Moving world_ below them would dereference a pointer not
  // yet set.
  std::unique_ptr<DiskWorld> world_ = DiskWorld::Make(GetParam());
  DiskWorld& w = *world_;
  Disk& disk = *w.disk();
};

// Pins the DOS number of each refusal. A missing last part of a name gives file not found, a
// missing directory on the way gives path not found, and something of the wrong kind mostly gives
// access denied.
TEST_P(DiskTest, DosNumbers) {
  w.File("file", "x");
  w.Dir("sub");
  w.File("sub/x", "x");
  const DiskDir at = w.at();
  TextFile f;
  // The operations run while this array is initialised, from top to bottom, before any result is
  // compared. A case that wrongly succeeds therefore changes the world for the ones after it. The
  // name with a NUL is built with an explicit length of 6, since a plain literal would end at the
  // NUL and name the existing "file".
  struct Case {
    const char* name;
    int got, want;
  } cases[] = {
      {"open missing file", TryReset(f, at, "missing"), kFileNotFound},
      {"open in missing directory", TryReset(f, at, "nodir/x"), kPathNotFound},
      {"open a directory", TryReset(f, at, "sub"), kAccessDenied},
      {"open through a file", TryReset(f, at, "file/x"), kPathNotFound},
      {"open no name", TryReset(f, at, ""), kFileNotFound},
      {"open a name with a NUL byte", TryReset(f, at, std::string("file\0x", 6)), kFileNotFound},
      {"create in missing directory", TryRewrite(f, at, "nodir/x"), kPathNotFound},
      {"create a directory", TryRewrite(f, at, "sub"), kAccessDenied},
      {"create anew over a file", TryCreateNew(f, at, "file"), kAccessDenied},
      {"append to a missing file", TryAppend(f, at, "missing"), kFileNotFound},
      {"erase missing file", TryErase(at, "missing"), kFileNotFound},
      {"erase in missing directory", TryErase(at, "nodir/x"), kPathNotFound},
      {"erase a directory", TryErase(at, "sub"), kAccessDenied},
      {"make existing directory", TryMakeDir(at, "sub"), kAccessDenied},
      {"make in missing directory", TryMakeDir(at, "nodir/x"), kPathNotFound},
      {"remove full directory", TryRemoveDir(at, "sub"), kAccessDenied},
      {"remove missing directory", TryRemoveDir(at, "none"), kPathNotFound},
      {"remove a file", TryRemoveDir(at, "file"), kPathNotFound},
      {"rename a missing file", disk.Rename(w.root(), "missing", "other"), kFileNotFound},
      {"rename into a missing directory", disk.Rename(w.root(), "file", "nodir/x"), kPathNotFound},
      {"rename a file onto a directory", disk.Rename(w.root(), "file", "sub"), kAccessDenied},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The refused creates, erases and renames must also have left the bytes alone; a number alone
  // would not show a file emptied before the refusal.
  EXPECT_EQ(w.Read("file"), "x");
  EXPECT_EQ(w.Read("sub/x"), "x");
}

TEST_P(DiskTest, RenameReplacesInOneStep) {
  w.File("new", "new text");
  w.File("old", "old text");
  ASSERT_EQ(disk.Rename(w.root(), "new", "old"), kDosOk);
  EXPECT_EQ(w.Read("old"), "new text");
  EXPECT_FALSE(w.Exists("new"));
  // The target here is a full path, which must not be put under w.root() a second time.
  ASSERT_EQ(disk.Rename(w.root(), "old", w / "moved"), kDosOk);  // absolute names stand
  EXPECT_EQ(w.Read("moved"), "new text");
}

TEST_P(DiskTest, StatTellsOfALinkItself) {
  w.File("file", "12345", 0640);
  w.Link("link", w / "file");
  w.Dir("dir");
  FileInfo info;
  ASSERT_EQ(disk.Stat(w.root(), "file", &info), kDosOk);
  EXPECT_EQ(info.kind, FileKind::kRegular);
  // The mode holds the permission bits alone; the type of the entry is told by kind.
  EXPECT_EQ(info.mode, 0640u);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.links, 1u);
  // Kept aside because the next Stat writes over info. The link must show an inode of its own,
  // while the hard link made below must show this one again.
  const std::uint64_t inode = info.inode;
  ASSERT_EQ(disk.Stat(w.root(), "link", &info), kDosOk);
  EXPECT_EQ(info.kind, FileKind::kLink);
  EXPECT_NE(info.inode, inode);
  ASSERT_EQ(disk.Stat(w.root(), "dir", &info), kDosOk);
  EXPECT_EQ(info.kind, FileKind::kDirectory);
  // A hard link is a second name for the same inode, so the count of links goes from 1 to 2 and
  // neither name is marked as a link.
  w.HardLink("file", "second");
  ASSERT_EQ(disk.Stat(w.root(), "second", &info), kDosOk);
  EXPECT_EQ(info.inode, inode);
  EXPECT_EQ(info.links, 2u);
  EXPECT_EQ(disk.Stat(w.root(), "missing", &info), kFileNotFound);
}

// FileExists answers by opening for reading and writing, so it says no to things that stand under
// the name but cannot be opened that way. The last check makes sure that asking leaves the content
// as it was.
TEST_P(DiskTest, FileExistsOpensForReadingAndWriting) {
  w.File("file", "x");
  w.File("ro", "x", 0444);
  w.Dir("dir");
  const DiskDir at = w.at();
  EXPECT_TRUE(FileExists(at, "file"));
  EXPECT_TRUE(FileExists(at, w / "file"));
  EXPECT_FALSE(FileExists(at, "missing"));
  EXPECT_FALSE(FileExists(at, "nodir/file"));
  EXPECT_FALSE(FileExists(at, "dir")) << "a directory is no file";
  EXPECT_FALSE(FileExists(at, ""));
  // The superuser opens a file for writing whatever its mode, so the read-only case has an answer
  // to check only where the bits bind.
  if (w.permissions_bind()) {
    EXPECT_FALSE(FileExists(at, "ro")) << "read-only counts as missing";
  }
  EXPECT_EQ(w.Read("file"), "x");
}

// What another account could change: by owner or by mode, on the way to
// the name too; a sticky directory (as /tmp) and what is not there are no
// danger.
TEST_P(DiskTest, OthersMayChangeWhatAnotherAccountOwnsOrMayWrite) {
  // In each row, dir_mode_or_file is the entry whose mode is changed, and empty means neither is.
  // The why texts are written without the world's root, because that differs from world to world;
  // the comparison below puts it in front.
  const struct {
    const char* name;
    const char* dir_mode_or_file;
    std::uint32_t mode;
    const char* asked;
    bool may;
    const char* why;
  } rows[] = {
      {"as made", "", 0, "arcs/PKZIP.EXE", false, ""},
      {"the file writable by all", "arcs/PKZIP.EXE", 0666, "arcs/PKZIP.EXE", true,
       "arcs/PKZIP.EXE can be written by every account (mode 0666)"},
      {"the directory writable by its group", "arcs", 0775, "arcs/PKZIP.EXE", true,
       "arcs can be written by its group (mode 0775)"},
      {"a sticky directory writable by all", "arcs", 01777, "arcs/PKZIP.EXE", false, ""},
      {"not there", "arcs", 0777, "elsewhere/PKZIP.EXE", false, ""},
      {"through a link into a directory writable by all", "arcs", 0777, "to/PKZIP.EXE", true,
       "arcs can be written by every account (mode 0777)"},
  };
  w.Dir("arcs");
  w.File("arcs/PKZIP.EXE", "x", 0755);
  // A second way to the same program. The reason expected for to/PKZIP.EXE names arcs, so the
  // check has to look at the directory the link leads to and not stop at the link.
  w.Link("to", w / "arcs");
  for (const auto& r : rows) {
    // Both modes go back to 0755 before a row sets its own. Otherwise the 0666 of the second row
    // would still be there in the sticky row and turn its answer to true.
    w.SetMode("arcs", 0755);
    w.SetMode("arcs/PKZIP.EXE", 0755);
    if (*r.dir_mode_or_file != '\0') w.SetMode(r.dir_mode_or_file, r.mode);
    std::string why;
    EXPECT_EQ(disk.OthersMayChange(w.root(), r.asked, &why), r.may) << r.name << ": " << why;
    if (r.may) {
      EXPECT_EQ(why, w / r.why) << r.name;
    }
  }
  // The last row left arcs at 0777, which would be a reason by itself. With 0755 back, neither
  // group nor others may write, so the owner is the one reason left to report.
  w.SetMode("arcs", 0755);
  if (w.permissions_bind()) return;  // only the superuser gives a file away
  std::string why;
  // The file keeps its owner and only the directory is given away. That is enough, as the owner of
  // a directory can put another file under the name.
  ASSERT_EQ(disk.SetOwner(w.root(), "arcs", Owner{65534, 65534}), kDosOk);
  EXPECT_TRUE(disk.OthersMayChange(w.root(), "arcs/PKZIP.EXE", &why));
  EXPECT_EQ(why, w / "arcs belongs to the account with user id 65534");
}

// A directory commonly has execute bits too, so the mode alone does not make a program; the entry
// has to be a regular file as well.
TEST_P(DiskTest, ProgramsAreRegularFilesThatRun) {
  w.File("prog", "#!/bin/sh\n", 0755);
  w.File("text", "x", 0644);
  w.Dir("dir");
  EXPECT_TRUE(disk.IsProgram(w.root(), "prog"));
  EXPECT_FALSE(disk.IsProgram(w.root(), "dir"));
  EXPECT_FALSE(disk.IsProgram(w.root(), "missing"));
  // Cut at its NUL, this name would be that of the real program, so the whole string has to be
  // looked at before it reaches a call that takes C strings.
  EXPECT_FALSE(disk.IsProgram(w.root(), std::string("prog\0x", 6)));
  if (w.permissions_bind()) {
    EXPECT_FALSE(disk.IsProgram(w.root(), "text"));
  }
}

// The packed words DOS keeps: time is hours << 11, minutes << 5 and seconds / 2; date is years
// since 1980 << 9, month << 5 and day.
struct DateCase {
  const char* name;
  std::uint16_t time, date;
};

TEST_P(DiskTest, SetFileDateFromTheWords) {
  // 21440 is 10 << 11 plus 30 << 5, and 5729 is 11 << 9 plus 3 << 5 plus 1. Hours from 16 on set
  // the top bit of the time word, which would turn negative in a signed 16-bit value. The last row
  // is 09:07:58 on 29 February 2024, a leap day.
  const DateCase cases[] = {
      {"morning", 21440, 5729},                  // 10:30:00, 1 March 1991
      {"from 16:00 on", 0x8000, 5729},           // 16:00:00
      {"last step of the day", 0xBF7D, 0x5B9F},  // 23:59:58
      {"odd seconds step", (9 << 11) | (7 << 5) | 29, (44 << 9) | (2 << 5) | 29},
  };
  w.File("a.zip", "zip");
  for (const DateCase& c : cases) {
    SetFileDate(w.at(), "a.zip", c.time, c.date);
    const std::int64_t mtime = w.ModTime("a.zip");
    EXPECT_EQ(mtime, UnixFromDos({c.time, c.date})) << c.name;
    // Turning the time back checks the conversion from the other side too. The words must return
    // exactly: they count seconds in steps of two, so a time set from them loses nothing on the
    // way.
    DosFileTime back = DosFromUnix(static_cast<std::time_t>(mtime));
    EXPECT_EQ(back.time, c.time) << c.name;
    EXPECT_EQ(back.date, c.date) << c.name;
  }
  EXPECT_EQ(w.Read("a.zip"), "zip");
  SetFileDate(w.at(), "missing.zip", 21440, 5729);
  EXPECT_FALSE(w.Exists("missing.zip")) << "a missing file is left alone";
}

// Links inside the tree are removed as entries and never entered, so what they lead to survives.
// The directory named in the call stays, empty.
TEST_P(DiskTest, EmptyDirRemovesTheTreeButNothingOutside) {
  w.Dir("lower");
  w.Dir("lower/sub");
  // Without write permission nothing could be removed from inside this directory, but it is empty,
  // and taking away the directory itself needs write permission on its parent.
  w.Dir("lower/sub/deeper", 0555);
  w.File("lower/a.txt", "a");
  w.File("lower/.dot", "d");
  w.File("lower/sub/b.txt", "b");
  w.Dir("outside");
  w.File("outside/keep.txt", "k");
  w.Link("lower/sub/link-to-dir", w / "outside");
  w.Link("lower/link-to-file", w / "outside/keep.txt");

  std::string failed;
  EXPECT_EQ(disk.EmptyDir(w.root(), "lower", &failed), kDosOk) << failed;
  EXPECT_FALSE(w.Exists("lower/a.txt"));
  EXPECT_FALSE(w.Exists("lower/.dot"));
  EXPECT_FALSE(w.Exists("lower/sub"));
  EXPECT_FALSE(w.Exists("lower/link-to-file"));
  EXPECT_TRUE(w.Exists("lower"));
  EXPECT_EQ(w.Read("outside/keep.txt"), "k");
}

// For a link, a missing name or a plain file there is nothing to empty, and that counts as
// success. A caller cannot tell from the number alone that a directory was there.
TEST_P(DiskTest, EmptyDirLeavesALinkAMissingDirOrAFileAlone) {
  w.Dir("real");
  w.File("real/keep.txt", "k");
  // The link stands at the very name to be emptied, unlike the links inside the tree above.
  // Following it would delete real/keep.txt.
  w.Link("lower", w / "real");
  w.File("plain", "p");
  std::string failed;
  EXPECT_EQ(disk.EmptyDir(w.root(), "lower", &failed), kDosOk);
  EXPECT_EQ(disk.EmptyDir(w.root(), "missing", &failed), kDosOk);
  EXPECT_EQ(disk.EmptyDir(w.root(), "plain", &failed), kDosOk);
  EXPECT_EQ(w.Read("real/keep.txt"), "k");
  EXPECT_EQ(w.Read("plain"), "p");
}

TEST_P(DiskTest, EmptyDirNamesWhatItCouldNotRemove) {
  if (!w.permissions_bind()) GTEST_SKIP() << "the superuser removes what the bits forbid";
  w.Dir("lower");
  w.Dir("lower/locked");
  w.File("lower/locked/in.txt", "x");
  // The bits are taken away only after in.txt is made. Removing a file needs write permission on
  // its directory, so 0555 here is what makes the removal fail.
  w.SetMode("lower/locked", 0555);
  std::string failed;
  EXPECT_EQ(disk.EmptyDir(w.root(), "./lower", &failed), kAccessDenied);
  // The reported name is built on the directory as the caller gave it, leading "./" included, and
  // goes down to the entry that would not go.
  EXPECT_EQ(failed, "./lower/locked/in.txt");
  // Until the write bit is back, an account bound by the bits cannot clear this tree.
  w.SetMode("lower/locked", 0755);
}

TEST_P(DiskTest, EmptyDirEmptiesDeepAndWideTreesAlike) {
  // Deep enough to show a walk that loses its way back up; the fake disk
  // keeps whole paths, so the host's own depths are tested apart.
  w.Dir("lower");
  std::string path = "lower";
  // Makes a chain of 200 directories, about 400 characters of path. Files lie at levels 0, 50, 100
  // and 150 and side directories at 0, 70 and 140, so the walk meets siblings on its way and must
  // come back to the right parent after them.
  for (int level = 0; level < 200; ++level) {
    path += "/d";
    w.Dir(path);
    if (level % 50 == 0) w.File(path + "/f.txt", "x");
    if (level % 70 == 0) w.Dir(path + "/side");
  }
  w.Dir("lower/wide");
  // Six hundred entries in one directory, files and directories mixed, so that removing entries
  // while the directory is being listed would show if it skipped some.
  for (int i = 0; i < 300; ++i) {
    w.Dir("lower/wide/s" + std::to_string(i));
    w.File("lower/wide/f" + std::to_string(i), "x");
  }
  w.Dir("outside");
  w.File("outside/keep.txt", "k");
  // After the loop path names the deepest directory, so the link out of the tree is met at the
  // very bottom.
  w.Link(path + "/out", w / "outside");
  std::string failed;
  EXPECT_EQ(disk.EmptyDir(w.root(), "lower", &failed), kDosOk) << failed;
  EXPECT_FALSE(w.Exists("lower/d"));
  EXPECT_FALSE(w.Exists("lower/wide"));
  EXPECT_TRUE(w.Exists("lower"));
  EXPECT_EQ(w.Read("outside/keep.txt"), "k");
}

// ---- What a replacement of a file is made of -------------------------------------------

TEST_P(DiskTest, CreateNeverGoesThroughALink) {
  w.File("elsewhere", "keep");
  w.Link("link", w / "elsewhere");
  w.Link("dangling", w / "nothing");
  w.Dir("dir");
  w.File("old", "old text");
  std::unique_ptr<DiskFile> f;
  // Create refuses a link with path not found whether or not its target exists. Going through the
  // dangling one would have made "nothing", which the next check rules out.
  EXPECT_EQ(disk.Create(w.root(), "link", 0600, &f), kPathNotFound);
  EXPECT_EQ(disk.Create(w.root(), "dangling", 0600, &f), kPathNotFound);
  EXPECT_FALSE(w.Exists("nothing"));
  EXPECT_EQ(disk.Create(w.root(), "dir", 0600, &f), kAccessDenied);
  EXPECT_EQ(disk.Create(w.root(), "nodir/x", 0600, &f), kPathNotFound);
  EXPECT_EQ(w.Read("elsewhere"), "keep");

  // Made with the bits asked for; an existing file is emptied and keeps its own.
  std::size_t wrote = 0;
  ASSERT_EQ(disk.Create(w.root(), "new", 0600, &f), kDosOk);
  ASSERT_EQ(f->Write("n", 1, &wrote), kDosOk);
  EXPECT_EQ(f->Close(), kDosOk);
  EXPECT_EQ(w.Read("new"), "n");
  EXPECT_EQ(w.Mode("new"), 0600);
  // The 0600 asked for applies to a new file only; this one was there with 0644 and keeps it,
  // though its text is gone.
  ASSERT_EQ(disk.Create(w.root(), "old", 0600, &f), kDosOk);
  EXPECT_EQ(f->Close(), kDosOk);
  EXPECT_EQ(w.Read("old"), "");
  EXPECT_EQ(w.Mode("old"), 0644);
}

TEST_P(DiskTest, RealNameFollowsEveryLink) {
  w.Dir("real");
  w.File("real/files.bbs", "x");
  // One link is relative and one absolute, one stands for the file and one for a directory on the
  // way. All of them must come out as the same name.
  w.Link("files.bbs", "real/files.bbs");
  w.Link("area", w / "real");
  std::string direct, through_file, through_dir;
  ASSERT_EQ(disk.RealName(w.root(), "real/files.bbs", &direct), kDosOk);
  EXPECT_EQ(direct.front(), '/');
  // Only the tail is fixed here, because where the world's root lies differs; the names through
  // links are then compared with this one in full.
  EXPECT_TRUE(direct.ends_with("/real/files.bbs")) << direct;
  ASSERT_EQ(disk.RealName(w.root(), "files.bbs", &through_file), kDosOk);
  ASSERT_EQ(disk.RealName(w.root(), "area/files.bbs", &through_dir), kDosOk);
  EXPECT_EQ(through_file, direct);
  EXPECT_EQ(through_dir, direct);
  EXPECT_EQ(disk.RealName(w.root(), "missing", &direct), kFileNotFound);
  EXPECT_EQ(disk.RealName(w.root(), "nodir/missing", &direct), kPathNotFound);
}

TEST_P(DiskTest, OverwriteStartsAtTheFirstByteAndEmptiesNothing) {
  w.File("files.bbs", "old and longer");
  std::unique_ptr<DiskFile> f;
  // This mode neither empties nor makes a file: three bytes written over fourteen leave the other
  // eleven, and a missing name stays missing.
  ASSERT_EQ(disk.Open(w.root(), "files.bbs", OpenMode::kOverwrite, &f), kDosOk);
  std::size_t wrote = 0;
  ASSERT_EQ(f->Write("new", 3, &wrote), kDosOk);
  EXPECT_EQ(f->Sync(), kDosOk);
  EXPECT_EQ(f->Close(), kDosOk);
  EXPECT_EQ(w.Read("files.bbs"), "new and longer");
  EXPECT_EQ(disk.Open(w.root(), "missing", OpenMode::kOverwrite, &f), kFileNotFound);
  EXPECT_FALSE(w.Exists("missing"));
}

// A copy goes from the source's place to its end, to the copy's place, in
// more than one piece, and leaves both places after what it moved.
TEST_P(DiskTest, CopyFromTakesTheRestOfTheSource) {
  std::string text;
  // The number in each line makes the text differ throughout, so a piece copied twice, left out or
  // put in the wrong order changes the result.
  for (int i = 0; text.size() < 700 * 1024; ++i) text += "line " + std::to_string(i) + "\r\n";
  w.File("source", text);
  std::unique_ptr<DiskFile> in, out;
  ASSERT_EQ(disk.Open(w.root(), "source", OpenMode::kRead, &in), kDosOk);
  ASSERT_EQ(disk.Open(w.root(), "copy", OpenMode::kWrite, &out), kDosOk);
  char skip[10];
  std::size_t got = 0, wrote = 0;
  // Moves the source's place to byte 10 and the copy's to byte 5. The copy must start from there,
  // hence text.size() - 10 bytes and text.substr(10) below.
  ASSERT_EQ(in->Read(skip, sizeof skip, &got), kDosOk);
  ASSERT_EQ(out->Write("head:", 5, &wrote), kDosOk);
  Copied done;
  ASSERT_EQ(out->CopyFrom(*in, &done), kDosOk);
  EXPECT_EQ(done.bytes, text.size() - 10);
  EXPECT_FALSE(done.reading);
  // Reading at the end is no error: the number is 0 and the count is 0, so a reader has to look at
  // the count to stop.
  ASSERT_EQ(in->Read(skip, sizeof skip, &got), kDosOk);
  EXPECT_EQ(got, 0u) << "the source's place is at its end";
  ASSERT_EQ(out->Write(":tail", 5, &wrote), kDosOk);
  EXPECT_EQ(out->Close(), kDosOk);
  EXPECT_EQ(in->Close(), kDosOk);
  EXPECT_EQ(w.Read("copy"), "head:" + text.substr(10) + ":tail");
}

TEST_P(DiskTest, CopyFromSaysWhichSideFailed) {
  w.File("source", "text");
  std::unique_ptr<DiskFile> in, out;
  // A file opened for appending cannot be read, so the failure comes from the source although
  // CopyFrom is called on the target. The flag reading is what tells the two sides apart.
  ASSERT_EQ(disk.Open(w.root(), "source", OpenMode::kAppend, &in), kDosOk);  // not for reading
  ASSERT_EQ(disk.Open(w.root(), "copy", OpenMode::kWrite, &out), kDosOk);
  Copied done;
  EXPECT_EQ(out->CopyFrom(*in, &done), kInvalidHandle);
  EXPECT_TRUE(done.reading);
  EXPECT_EQ(done.bytes, 0u);
  out.reset();
  in.reset();
  EXPECT_EQ(w.Read("copy"), "");
  EXPECT_EQ(w.Read("source"), "text");
}

// ---- Space and locks ------------------------------------------------------------------

TEST_P(DiskTest, FreeSpaceOfTheDirectorysFileSystem) {
  std::uint64_t bytes = 0;
  EXPECT_EQ(disk.FreeSpace(w.root(), ".", &bytes), kDosOk);
  EXPECT_GT(bytes, 0u);
  // The name asked about is a directory, so a missing one is path not found and not file not
  // found.
  EXPECT_EQ(disk.FreeSpace(w.root(), "missing", &bytes), kPathNotFound);
}

TEST_P(DiskTest, ReservedSpaceMakesNoBytes) {
  std::unique_ptr<DiskFile> f;
  ASSERT_EQ(disk.Open(w.root(), "big", OpenMode::kWrite, &f), kDosOk);
  EXPECT_EQ(f->Reserve(0), kDosOk);
  // Sets aside 1,048,576 bytes, yet after three are written the size is 3: room reserved is not
  // content, and a reader finds no padding.
  EXPECT_EQ(f->Reserve(1 << 20), kDosOk);
  std::size_t wrote = 0;
  ASSERT_EQ(f->Write("abc", 3, &wrote), kDosOk);
  EXPECT_EQ(wrote, 3u);
  FileInfo info;
  ASSERT_EQ(f->Info(&info), kDosOk);
  EXPECT_EQ(info.size, 3u);
  EXPECT_EQ(f->Sync(), kDosOk);
  EXPECT_EQ(f->Close(), kDosOk);
  EXPECT_EQ(w.Read("big"), "abc");
}

// What the work file's writer puts right after the bytes went out, and
// takes back at the end.
TEST_P(DiskTest, BytesWrittenBeforeArePutRightOrCut) {
  std::unique_ptr<DiskFile> f;
  ASSERT_EQ(disk.Open(w.root(), "f", OpenMode::kWrite, &f), kDosOk);
  std::size_t wrote = 0;
  ASSERT_EQ(f->Write("A.ARC x\r\nB", 10, &wrote), kDosOk);
  // Replaces bytes 1 to 4, giving "A.ZIP x\r\nB", without moving the place. Had it moved, the "C"
  // written next would land on byte 5, over the space.
  ASSERT_EQ(f->WriteAt(1, ".ZIP", 4, &wrote), kDosOk);
  EXPECT_EQ(wrote, 4u);
  ASSERT_EQ(f->Write("C", 1, &wrote), kDosOk);  // still at the end
  // Cuts the "B" and "C" from the eleven bytes. The place has to come back to 9 with the cut; left
  // at 11, the "D" would follow a gap of two zero bytes.
  ASSERT_EQ(f->Truncate(9), kDosOk);
  ASSERT_EQ(f->Write("D", 1, &wrote), kDosOk);  // from the cut on
  EXPECT_EQ(f->Close(), kDosOk);
  EXPECT_EQ(w.Read("f"), "A.ZIP x\r\nD");
}

TEST_P(DiskTest, OwnerAndModeThroughANameOrAnOpenFile) {
  w.File("file", "x");
  FileInfo info;
  ASSERT_EQ(disk.Stat(w.root(), "file", &info), kDosOk);
  // Giving a file to the owner it already has is open to an ordinary account, so the calls can be
  // tested without being the superuser.
  const Owner own = info.owner;
  EXPECT_EQ(disk.SetOwner(w.root(), "file", own), kDosOk);
  EXPECT_EQ(disk.SetMode(w.root(), "file", 0600), kDosOk);
  EXPECT_EQ(w.Mode("file"), 0600);
  std::unique_ptr<DiskFile> f;
  ASSERT_EQ(disk.Open(w.root(), "file", OpenMode::kAppend, &f), kDosOk);
  EXPECT_EQ(f->SetOwner(own), kDosOk);
  // A different mode from the 0600 set by name, so the last check shows that the open file's call
  // took effect.
  EXPECT_EQ(f->SetMode(0640), kDosOk);
  EXPECT_EQ(f->Close(), kDosOk);
  EXPECT_EQ(w.Mode("file"), 0640);
  EXPECT_EQ(disk.SetOwner(w.root(), "missing", own), kFileNotFound);
}

TEST_P(DiskTest, ADirectoryLockIsHeldByOneAtATime) {
  w.Dir("area");
  std::unique_ptr<DirLock> first, second;
  ASSERT_EQ(disk.LockDir(w.root(), "area", &first), kDosOk);
  // The second attempt comes back at once with a number instead of waiting, and it is refused even
  // within one process. Destroying the DirLock is what lets the directory go.
  EXPECT_EQ(disk.LockDir(w.root(), "area", &second), kLockViolation);
  first.reset();
  EXPECT_EQ(disk.LockDir(w.root(), "area", &second), kDosOk);
  EXPECT_EQ(disk.LockDir(w.root(), "missing", &first), kPathNotFound);
  EXPECT_EQ(w.Read("area"), "") << "the lock leaves no file behind";
}

TEST_P(DiskTest, AFileLockIsHeldByOneAtATime) {
  w.File("files.bbs", "A.ARC\r\n");
  std::unique_ptr<DirLock> first, second;
  // Starts as true so that the call has to write false for a file it found there.
  bool made = true;
  ASSERT_EQ(disk.LockFile(w.root(), "files.bbs", false, &first, &made), kDosOk);
  EXPECT_FALSE(made);
  EXPECT_EQ(disk.LockFile(w.root(), "files.bbs", false, &second, &made), kLockViolation);
  first.reset();
  // second holds files.bbs from here to the end of the test, which is why the last call is refused
  // even though it may make the file.
  EXPECT_EQ(disk.LockFile(w.root(), "files.bbs", false, &second, &made), kDosOk);
  EXPECT_EQ(w.Read("files.bbs"), "A.ARC\r\n") << "the lock changes nothing";
  // Without making it, only a file that is there and plain is locked.
  EXPECT_EQ(disk.LockFile(w.root(), "missing", false, &first, &made), kFileNotFound);
  w.Dir("dir");
  // A directory is answered like a missing file, not with access denied: there is no plain file of
  // that name to lock.
  EXPECT_EQ(disk.LockFile(w.root(), "dir", false, &first, &made), kFileNotFound);
  // Made when it is to be made anyway.
  ASSERT_EQ(disk.LockFile(w.root(), "dirwrk", true, &first, &made), kDosOk);
  EXPECT_TRUE(made);
  EXPECT_EQ(w.Read("dirwrk"), "");
  ASSERT_EQ(disk.LockFile(w.root(), "files.bbs", true, &first, &made), kLockViolation);
}

TEST_P(DiskTest, StatTargetFollowsLinks) {
  w.Dir("area");
  w.Link("to-area", "area");
  FileInfo link, target, area;
  ASSERT_EQ(disk.Stat(w.root(), "to-area", &link), kDosOk);
  ASSERT_EQ(disk.StatTarget(w.root(), "to-area", &target), kDosOk);
  ASSERT_EQ(disk.Stat(w.root(), "area", &area), kDosOk);
  EXPECT_EQ(link.kind, FileKind::kLink);
  EXPECT_EQ(target.kind, FileKind::kDirectory);
  // The same inode shows that it is area itself that was described and not just some directory.
  EXPECT_EQ(target.inode, area.inode);
  EXPECT_EQ(disk.StatTarget(w.root(), "missing", &target), kFileNotFound);
}

// A link at the name is written through by no open, on either disk: the
// file it leads to keeps its bytes. A read goes through the user's link.
TEST_P(DiskTest, NoOpenForWritingGoesThroughALink) {
  w.File("target", "kept");
  w.Link("link", w / "target");
  // The modes that write, listed by hand: a new one added to OpenMode is tested here only when it
  // is added to this list. Open refuses the link with access denied, while Create below says path
  // not found.
  const OpenMode writes[] = {OpenMode::kWrite, OpenMode::kAppend, OpenMode::kAppendOrMake,
                             OpenMode::kOverwrite, OpenMode::kMakeNew};
  for (OpenMode mode : writes) {
    std::unique_ptr<DiskFile> f;
    EXPECT_EQ(disk.Open(w.root(), "link", mode, &f), kAccessDenied) << static_cast<int>(mode);
  }
  std::unique_ptr<DiskFile> f;
  EXPECT_EQ(disk.Create(w.root(), "link", 0600, &f), kPathNotFound);
  EXPECT_EQ(w.Read("target"), "kept");
  EXPECT_EQ(disk.Open(w.root(), "link", OpenMode::kRead, &f), kDosOk);
}

// A directory of our own is held only where no link stands at its name; a
// named one is held through the user's link. A missing one is path not found.
TEST_P(DiskTest, HoldingADirectory) {
  w.Dir("dir");
  w.Link("link", w / "dir");
  w.File("file", "x");
  std::unique_ptr<HeldDir> held;
  EXPECT_EQ(disk.HoldDir(w.root(), "dir", HoldAs::kOwn, &held), kDosOk);
  // The same link is refused or followed depending on HoldAs alone. A plain file under the name is
  // reported as path not found, like a missing directory.
  EXPECT_EQ(disk.HoldDir(w.root(), "link", HoldAs::kOwn, &held), kAccessDenied);
  EXPECT_EQ(disk.HoldDir(w.root(), "link", HoldAs::kNamed, &held), kDosOk);
  EXPECT_EQ(disk.HoldDir(w.root(), "none", HoldAs::kNamed, &held), kPathNotFound);
  EXPECT_EQ(disk.HoldDir(w.root(), "file", HoldAs::kNamed, &held), kPathNotFound);
}

// Without this the TEST_P cases above would not run. The function gives the two runs readable
// names, which gtest requires to be distinct.
INSTANTIATE_TEST_SUITE_P(Disks, DiskTest, ::testing::Values(DiskWorld::kHost, DiskWorld::kFake),
                         [](const auto& p) { return WorldName(p.param); });

// ---- The fake's own: file systems and a disk that fills up ---------------------------

TEST(FakeDisk, NoRenameAcrossFileSystems) {
  // A mount starts another file system, and a rename across the border is refused as a host
  // refuses it, not turned into a copy. The source must still be whole.
  FakeDisk disk;
  disk.AddFile("/a/file", "x");
  disk.Mount("/other");
  EXPECT_EQ(disk.Rename("/", "/a/file", "/other/file"), kAccessDenied);
  EXPECT_EQ(disk.Read("/a/file"), "x");
}

TEST(FakeDisk, AFullDiskTakesWhatFitsThenNothing) {
  FakeDisk disk;
  disk.free_space = 4;
  std::unique_ptr<DiskFile> f;
  ASSERT_EQ(disk.Open("/", "f", OpenMode::kWrite, &f), kDosOk);
  std::size_t wrote = 0;
  // A write that fits in part succeeds and tells how much it took, here 4 of 6 bytes; only the
  // next one, with no room at all, fails. Callers must compare the count as well as the number.
  EXPECT_EQ(f->Write("abcdef", 6, &wrote), kDosOk);
  EXPECT_EQ(wrote, 4u);
  EXPECT_EQ(f->Write("ef", 2, &wrote), kDiskWriteError);
  EXPECT_EQ(f->Reserve(100), kDiskWriteError);
  // Dropped without Close, the file must still be given back, as the count of open files shows.
  f.reset();
  EXPECT_EQ(disk.Read("/f"), "abcd");
  EXPECT_EQ(disk.open_files(), 0);
}

// Where space cannot be set aside, the host writes zeros past the end; on
// a full disk none of them stay.
TEST(FakeDisk, ReserveWithoutSpaceSetAsideGrowsTheFileWithZeros) {
  FakeDisk disk;
  disk.reserves = false;
  disk.free_space = 10;
  disk.AddFile("/f", "abc");
  std::unique_ptr<DiskFile> f;
  ASSERT_EQ(disk.Open("/", "f", OpenMode::kOverwrite, &f), kDosOk);
  // Reserve is given the size wanted from the start, not an amount to add: the file already has 3
  // bytes, so 2 changes nothing. 100 would need 97 more with 10 free, and fails.
  EXPECT_EQ(f->Reserve(2), kDosOk);
  EXPECT_EQ(f->Reserve(100), kDiskWriteError);
  EXPECT_EQ(disk.Read("/f"), "abc");
  // Grows the file from 3 to 8 with five zeros, which are charged as written bytes: 10 free
  // becomes 5. The failed attempt before it must have given back whatever it used.
  EXPECT_EQ(f->Reserve(8), kDosOk);
  EXPECT_EQ(disk.Read("/f"), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(disk.free_space, 5u);
}

}  // namespace
