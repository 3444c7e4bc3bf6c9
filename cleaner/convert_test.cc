// The zip conversion cycle, embedded archives, bad archives and the
// failure screen, with the archivers played by the recording runner.
#include <gtest/gtest.h>

#include "cleaner/cleaner.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/halt.h"
#include "testing/cleaner_world.h"

namespace cleaner_test {
namespace {

using Lines = std::vector<std::string>;

// Drives the conversion of one work-list entry against a fake disk and a recording runner that
// plays the archivers. Tests plant archives with MakeArchive, where the text "archive a" stands
// for a file that unpacks to contents_["a"], then call Convert and compare the recorded starts,
// what the name now holds, the screen lines, the run log and badfile.log. The on_start hook
// changes the disk as a program starts, and fail_when makes its nth start fail, counted in
// started_. LiveUploadTest builds on this fixture, while RunEndTest sets up its own world to run a
// whole work list.
class ConvertTest : public CleanerWorld {
 protected:
  // The base world has to stand before the entry state is made ready in it. Some tests call SetUp
  // again inside a loop to get a fresh state for their next case, so it must bear being run more
  // than once in a test.
  void SetUp() override {
    CleanerWorld::SetUp();
    ReadyForEntries();
    Dir("files");
  }
  // Gives -1 when the entry ends normally and the run would go on, else the code the program
  // stopped with. The times are DOS words: 21440 is 10 * 2048 + 30 * 32, so 10:30:00, and 5729 is
  // 11 * 512 + 3 * 32 + 1, so 1 March 1991.
  int Convert(const std::string& path, std::uint16_t time = 21440, std::uint16_t date = 5729) {
    Entry(path, time, date);
    return StopCode([&] { ConvertCurrentEntry(s_); });
  }
  // The lines written after the first that is `from`.
  Lines From(const std::string& from) {
    // The result begins with `from` itself and runs to the end of the transcript. A line that was
    // not written gives an empty list, so a comparison fails plainly instead of reading past the
    // end.
    Lines all = transcript_.Texts();
    auto it = std::find(all.begin(), all.end(), from);
    return it == all.end() ? Lines{} : Lines(it, all.end());
  }
  // Looks at level 0 alone. The deeper levels are directories of their own, which is why tests
  // with embedded archives also check that lower/1 is gone.
  bool ScratchEmpty() { return disk_.List(Path("lower/0")).empty(); }
};

TEST_F(ConvertTest, ZipRebuiltWithTheCommentAndItsOldDate) {
  MakeArchive("files/up.zip", "up", {{"a.txt", "A"}, {"b.txt", "B"}});
  EXPECT_EQ(Convert("files/up.zip", 0x8000, 5729), -1);  // 16:00:00, 1 March 1991
  // A recorded start reads program, directory, arguments and the file put on standard input,
  // parted by bars. The last field is empty for the unzip and "comment" for the final pack.
  EXPECT_EQ(Calls(), (Lines{"PKUNZIP.EXE|.| files/up.zip ./lower/0|",
                            "PKZIP.EXE|.| -eb4 -ea4 files/up ./lower/0/*.* -z|comment"}));
  // Shown lists a file made by the played zip program as "zip" and its members, and a planted
  // archive as its text, such as "archive up". One comparison thus tells a rebuild from an
  // original and checks its contents too.
  EXPECT_EQ(Shown("files/up.zip"), "zip\na.txt=A\nb.txt=B");
  // The zip program was given "files/up" without an extension and makes up.ZIP. That file has to
  // end under the old name in its old case, with neither the upper-case name nor the set-aside
  // original left behind.
  EXPECT_FALSE(Exists("files/up.ZIP"));
  EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep"));
  // 0x8000 has the top bit of the 16-bit time word set, so a date path that treated the word as
  // signed would come out wrong here.
  EXPECT_EQ(MTime("files/up.zip"), UnixFromDos({0x8000, 5729}));
  EXPECT_TRUE(ScratchEmpty());
  // Standard input was turned to the comment file for the pack and must be given back afterwards,
  // or later reads would come from that file.
  EXPECT_FALSE(runner_.redirected());

  // The rows stand in the order the lines are written. Colours are checked one by one, and the
  // texts are then compared as a whole, so an extra, missing or moved line fails as well.
  struct {
    const char* line;
    int color;
  } const shown[] = {
      {"Quorvinfolk's Cleaner ", kLightGreen},
      {"processing zip file files/up.zip", kLightGreen},
      {"erasing original file files/up.zip", kLightRed},
      {"checking for embedded arc files.. ", kLightGreen},
      {"resetting original filedate on up.zip", kLightMagenta},
  };
  Lines order;
  for (const auto& l : shown) {
    EXPECT_EQ(transcript_.ColorOf(l.line), l.color) << l.line;
    order.push_back(l.line);
  }
  EXPECT_EQ(transcript_.Texts(), order);
  // The low four bits of the attribute are the foreground colour; the mask drops background and
  // blink. This is the colour the cycle leaves set for whatever is written next.
  EXPECT_EQ(screen_.text_attr() & 15, kLightCyan);
  // The log gets one line for a plain archive, not the screen's five. \xCD is the double
  // horizontal line of code page 437, and lines end in CR LF.
  EXPECT_EQ(RunLog(), "\xCD\xCD\xCD\xCDprocessing file files/up.zip\r\n");
}

// The rebuild is a new file made by the zip program, so it has the old archive's mode only if the
// cycle carries it over.
TEST_F(ConvertTest, RebuiltArchiveKeepsThePermissions) {
  MakeArchive("up.zip", "up", {{"a.txt", "A"}});
  disk_.SetMode(work_, "up.zip", 0640);
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Mode("up.zip"), 0640);
  EXPECT_EQ(Shown("up.zip"), "zip\na.txt=A");
}

TEST_F(ConvertTest, WithoutTheCommentStandardInputIsLeftAlone) {
  // With -z the zip program takes the archive comment from standard input. The switch and the
  // redirection must therefore go together: -z alone would leave it waiting on whatever standard
  // input happens to be.
  s_.settings.comment_in_use = false;
  MakeArchive("up.zip", "up", {{"a.txt", "A"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Calls(), (Lines{"PKUNZIP.EXE|.| up.zip ./lower/0|",
                            "PKZIP.EXE|.| -eb4 -ea4 up ./lower/0/*.*|"}));
  EXPECT_EQ(Shown("up.zip"), "zip\na.txt=A");
}

// A space would split the name into two arguments, so the whole path is quoted, directory
// included. The directory in front also keeps the leading dash from standing where a switch would.
TEST_F(ConvertTest, OddNamesReachTheArchiversWhole) {
  MakeArchive("files/-my up.zip", "up", {{"a.txt", "A"}});
  EXPECT_EQ(Convert("files/-my up.zip"), -1);
  EXPECT_EQ(Calls(), (Lines{"PKUNZIP.EXE|.| \"files/-my up.zip\" ./lower/0|",
                            "PKZIP.EXE|.| -eb4 -ea4 \"files/-my up\" ./lower/0/*.* -z|comment"}));
  EXPECT_EQ(Shown("files/-my up.zip"), "zip\na.txt=A");
  EXPECT_TRUE(transcript_.Has("processing zip file files/-my up.zip"));
}

// A quote in the name cannot be put inside a quoted argument, and a file already standing at the
// set-aside name would be overwritten by the old archive. Both are refused with a message, while
// names the cycle does not take here are passed over silently.
TEST_F(ConvertTest, EntriesPassedOverOrRefusedAreLeftAsTheyAre) {
  MakeArchive("files/say\"hi\".zip", "q", {{"a.txt", "A"}});
  MakeArchive("files/k.zip", "k", {{"a.txt", "A"}});
  File("files/.k.zip.cleaner-keep", "someone's");
  File("files/a.arc", "archive q");
  struct {
    const char* path;
    const char* message;  // nullptr: passed over silently
  } const cases[] = {
      {"files/a.arc", nullptr},
      {"files/a.zi", nullptr},
      {"files/say\"hi\".zip",
       "  skipped, the name cannot be passed to the archivers: files/say\"hi\".zip"},
      {"files/k.zip", "  skipped, files/.k.zip.cleaner-keep is in the way"},
  };
  for (const auto& c : cases) {
    // The transcript is emptied for each row, but the runner's calls are not. The check for no
    // calls thus covers the earlier rows too, which is right as none of them may start a program.
    transcript_.lines.clear();
    EXPECT_EQ(Convert(c.path), -1) << c.path;
    EXPECT_TRUE(runner_.calls.empty()) << c.path;
    if (c.message) {
      EXPECT_EQ(transcript_.Texts(), Lines{c.message}) << c.path;
      EXPECT_EQ(transcript_.ColorOf(c.message), kLightRed) << c.path;
    } else {
      EXPECT_TRUE(transcript_.Texts().empty()) << c.path;
    }
  }
  EXPECT_EQ(Shown("files/k.zip"), "archive k");
  // The file in the way belongs to someone else, so it has to keep its bytes just as the archive
  // does.
  EXPECT_EQ(Read("files/.k.zip.cleaner-keep"), "someone's");
  // Refusals go to the screen alone; the log stays empty for all four entries.
  EXPECT_EQ(RunLog(), "");
}

// A disk that fails the calls a test names, as the host's may where the
// preloaded fault library cannot reach (the file date, the permissions),
// by name and through its open files.
class FailingDisk : public DiskWrapper {
 public:
  using DiskWrapper::DiskWrapper;
  // Only a file that opened is wrapped; after a failed open there is nothing to wrap. Without the
  // wrapper a date or mode set through the open file would succeed, and only the calls by name
  // would fail.
  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override {
    int rc = DiskWrapper::Open(at, name, mode, file);
    // The wrapper keeps a bare pointer to this disk, so the disk has to outlive the files opened
    // through it.
    if (rc == kDosOk) *file = std::make_unique<FailingFile>(std::move(*file), this);
    return rc;
  }
  int SetModTime(std::string_view at, std::string_view name, std::int64_t mtime) override {
    return fail_dates ? kAccessDenied : DiskWrapper::SetModTime(at, name, mtime);
  }
  int SetMode(std::string_view at, std::string_view name, std::uint32_t mode) override {
    return fail_modes ? kAccessDenied : DiskWrapper::SetMode(at, name, mode);
  }
  // Read at the moment of each call, through the open files as well, so a change also takes effect
  // on files opened before it.
  bool fail_dates = false, fail_modes = false;

 private:
  // Passes everything on to the real file except the mode and the modification time, which fail
  // while the disk's flags say so. SetOwner still goes through, so a test can tell a refused mode
  // from a refused owner.
  class FailingFile final : public DiskFile {
   public:
    FailingFile(std::unique_ptr<DiskFile> file, const FailingDisk* disk)
        : file_(std::move(file)), disk_(disk) {}
    int Read(char* buf, std::size_t size, std::size_t* got) override {
      return file_->Read(buf, size, got);
    }
    int ReadAt(std::uint64_t offset, char* buf, std::size_t size, std::size_t* got) override {
      return file_->ReadAt(offset, buf, size, got);
    }
    int Write(const char* data, std::size_t size, std::size_t* wrote) override {
      return file_->Write(data, size, wrote);
    }
    int WriteAt(std::uint64_t offset, const char* data, std::size_t size,
                std::size_t* wrote) override {
      return file_->WriteAt(offset, data, size, wrote);
    }
    int Truncate(std::uint64_t size) override { return file_->Truncate(size); }
    int Close() override { return file_->Close(); }
    int Info(FileInfo* info) override { return file_->Info(info); }
    int SetOwner(Owner owner) override { return file_->SetOwner(owner); }
    int SetMode(std::uint32_t mode) override {
      return disk_->fail_modes ? kAccessDenied : file_->SetMode(mode);
    }
    void Forget(std::uint64_t from, std::uint64_t size) override { file_->Forget(from, size); }
    void StartWriteOut(std::uint64_t from, std::uint64_t size) override {
      file_->StartWriteOut(from, size);
    }
    int SetModTime(std::int64_t mtime) override {
      return disk_->fail_dates ? kAccessDenied : file_->SetModTime(mtime);
    }
    int Reserve(std::uint64_t size) override { return file_->Reserve(size); }
    int Sync() override { return file_->Sync(); }
    int CopyFrom(DiskFile& from, Copied* done) override { return file_->CopyFrom(from, done); }

   private:
    std::unique_ptr<DiskFile> file_;
    const FailingDisk* disk_;
  };
};

// The date and the permissions are extras: when they cannot be set, the rebuilt archive still
// replaces the old one and the run goes on. Stopping here would lose a good rebuild over its file
// date.
TEST_F(ConvertTest, ADateOrPermissionsThatWillNotSetArePassedOver) {
  FailingDisk failing(&disk_);
  failing.fail_dates = failing.fail_modes = true;
  // The state reaches the disk by two pointers, its own and that of its start directory. Both are
  // turned to the failing disk so that calls by either way meet the failures.
  s_.disk = &failing;
  s_.here.disk = &failing;
  contents_["a"] = {{"in.txt", "I"}};
  MakeArchive("files/up.zip", "up", {{"A.ARC", "archive a"}, {"top.txt", "T"}});
  // Set through disk_ itself, past the failing wrapper, so the original does have a mode and date
  // that the rebuild could have taken.
  disk_.SetMode(work_, "files/up.zip", 0600);
  disk_.SetTime(Path("files/up.zip"), 1000);
  EXPECT_EQ(Convert("files/up.zip", 0x8000, 5729), -1);
  // An embedded archive is shown nested: A.ZIP=zip is followed by its own member in.txt, and
  // top.txt is again a member of the outer zip.
  EXPECT_EQ(Shown("files/up.zip"), "zip\nA.ZIP=zip\nin.txt=I\ntop.txt=T");
  EXPECT_NE(MTime("files/up.zip"), UnixFromDos({0x8000, 5729}));
  EXPECT_NE(Mode("files/up.zip"), 0600);
  EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep"));
  // The line is shown even though the date was refused, so it does not prove that the date was
  // set.
  EXPECT_TRUE(transcript_.Has("resetting original filedate on up.zip"));
  EXPECT_TRUE(ScratchEmpty());
}

// With the name already in upper case, packing to "files/UP" would write to UP.ZIP, the archive's
// own name. A separate name with its own ending is passed instead, and the result is renamed into
// place.
TEST_F(ConvertTest, UpperCaseZipIsRebuiltInPlace) {
  MakeArchive("files/UP.ZIP", "up", {{"a.txt", "A"}});
  EXPECT_EQ(Convert("files/UP.ZIP"), -1);
  // Made under a name of the cleaner's: the archive's own may take an
  // upload while the old one is aside.
  EXPECT_EQ(Calls()[1],
            "PKZIP.EXE|.| -eb4 -ea4 files/.UP.ZIP.cleaner-new ./lower/0/*.* -z|comment");
  EXPECT_EQ(Shown("files/UP.ZIP"), "zip\na.txt=A");
}

// Packing x.zip as "files/x" would write x.ZIP, which is another caller's archive here. The cycle
// has to see that and use its own new name, in both directions.
TEST_F(ConvertTest, TwoArchivesDifferingInCaseEachKeepTheirOwn) {
  MakeArchive("files/x.zip", "lower-case", {{"l.txt", "L"}});
  MakeArchive("files/x.ZIP", "upper-case", {{"u.txt", "U"}});
  EXPECT_EQ(Convert("files/x.zip"), -1);
  EXPECT_EQ(Calls()[1], "PKZIP.EXE|.| -eb4 -ea4 files/.x.zip.cleaner-new ./lower/0/*.* -z|comment");
  EXPECT_EQ(Shown("files/x.zip"), "zip\nl.txt=L");
  EXPECT_EQ(Shown("files/x.ZIP"), "archive upper-case");
  EXPECT_EQ(Convert("files/x.ZIP"), -1);
  // The calls are not cleared between the two runs, so the second pack stands at index 3, after
  // unzip, pack and unzip.
  EXPECT_EQ(Calls()[3], "PKZIP.EXE|.| -eb4 -ea4 files/.x.ZIP.cleaner-new ./lower/0/*.* -z|comment");
  EXPECT_EQ(Shown("files/x.ZIP"), "zip\nu.txt=U");
  EXPECT_EQ(Shown("files/x.zip"), "zip\nl.txt=L");
  // Exactly the two archives remain, so no set-aside or newly made name is left in the directory.
  EXPECT_EQ(disk_.List(Path("files")).size(), 2u);
}

TEST_F(ConvertTest, DamagedZipIsReportedAndKept) {
  // Its member table reads, but the unzip program will not unpack it.
  const std::string damaged = crafted::Zip({{"LOST.TXT", "lost"}});
  File("files/bad.zip", damaged);
  Entry("files/bad.zip");
  // Taken after Entry, and Convert then enters the file again with the same default date, so a
  // difference at the end comes from the conversion alone.
  time_t before = MTime("files/bad.zip");
  EXPECT_EQ(Convert("files/bad.zip"), -1);
  // A failed unzip ends the work on the archive: no pack follows, so a part of its files can never
  // replace the whole.
  EXPECT_EQ(Calls(), Lines{"PKUNZIP.EXE|.| files/bad.zip ./lower/0|"});
  EXPECT_EQ(Read("files/bad.zip"), damaged);
  EXPECT_EQ(MTime("files/bad.zip"), before);
  EXPECT_TRUE(ScratchEmpty());
  struct {
    const char* line;
    int color;
  } const shown[] = {
      {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD   bad archive file  "
       "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ",
       kLightRed},
      {"error occured during extraction of files/bad.zip", kLightRed},
      {"  file being processed.. files/bad.zip is bad arc", kYellow},
      {"  file skipped and noted in badfile list.. BADFILE.LOG", kYellow},
      {"  recovery of rest of archive in progress..", kLightCyan},
  };
  Lines order;
  for (const auto& l : shown) {
    EXPECT_EQ(transcript_.ColorOf(l.line), l.color) << l.line;
    order.push_back(l.line);
  }
  EXPECT_EQ(From(order.front()), order);
  // The screen and the log differ on purpose in this comparison: the screen says "is bad arc", the
  // log "has bad arc". The log also notes the exit status of an archiver that gave no reason of
  // its own.
  EXPECT_EQ(RunLog(),
            "\xCD\xCD\xCD\xCDprocessing file files/bad.zip\r\n"
            "  archiver said nothing: PKUNZIP.EXE ended with exit status 1\r\n" +
                order[0] + "\r\n" + order[1] +
                "\r\n  file being processed.. files/bad.zip has bad arc\r\n");
  EXPECT_EQ(Read(arcs_ + "/badfile.log"), "files/bad.zip\r\n");
}

// The cycle reads the member table itself before it starts a program. A table that does not read
// leaves nothing to check a rebuild against, so the file is reported bad without being unpacked.
TEST_F(ConvertTest, ZipWhoseMemberTableCannotBeReadIsABadArchiveNotUnpacked) {
  const struct {
    const char* row;
    // A std::string because the second row holds zero bytes: its literal is given with the length
    // 22, as a plain C string would end at the first of them.
    std::string bytes;
    const char* why;
  } rows[] = {
      {"no zip", "PK\x03\x04 damaged",
       "  member table unreadable.. files/bad.zip: damaged or no zip archive (too short)"},
      {"directory not where its end record says",
       crafted::Zip({{"a.txt", "A"}}).substr(0, 60) +
           std::string("PK\5\6\0\0\0\0\1\0\1\0\x30\0\0\0\x10\0\0\0\0\0", 22),
       "  member table unreadable.. files/bad.zip: damaged: its central directory is cut short"},
  };
  for (const auto& r : rows) {
    transcript_.lines.clear();
    runner_.calls.clear();
    File("files/bad.zip", r.bytes);
    EXPECT_EQ(Convert("files/bad.zip"), -1) << r.row;
    EXPECT_TRUE(runner_.calls.empty()) << r.row;
    EXPECT_EQ(Read("files/bad.zip"), r.bytes) << r.row;
    EXPECT_EQ(From(r.why), (Lines{r.why,
                                  "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD   bad archive file  "
                                  "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ",
                                  "error occured during extraction of files/bad.zip",
                                  "  file being processed.. files/bad.zip is bad arc",
                                  "  file skipped and noted in badfile list.. BADFILE.LOG",
                                  "  recovery of rest of archive in progress.."}))
        << r.row;
    EXPECT_EQ(transcript_.ColorOf(r.why), kLightRed) << r.row;
    EXPECT_NE(RunLog().find(std::string(r.why) + "\r\n"), std::string::npos) << r.row;
  }
  // badfile.log is not cleared between the rows, so it holds one line from each run, even though
  // both name the same file.
  EXPECT_EQ(Read(arcs_ + "/badfile.log"), "files/bad.zip\r\nfiles/bad.zip\r\n");
}

TEST_F(ConvertTest, UnzipThatCannotStartIsABadArchive) {
  MakeArchive("up.zip", "up", {{"a.txt", "A"}});
  fail_when = [](const std::string& p, int) {
    // The first field of ChildResult is the DOS error of the start, the second the exit code. {2,
    // 0} is thus a program that was not found, which for the unzip counts as a bad archive and not
    // as a reason to stop the run.
    return p == "PKUNZIP.EXE" ? ChildResult{2, 0} : ChildResult{};
  };
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_TRUE(transcript_.Has("error occured during extraction of up.zip"));
  EXPECT_EQ(Shown("up.zip"), "archive up");
}

TEST_F(ConvertTest, EmbeddedArchivesNestedTwoDeep) {
  contents_["deep"] = {{"deep.txt", "D"}};
  contents_["a"] = {{"DEEP.PAK", "archive deep"}, {"inner.txt", "I"}};
  contents_["c"] = {{"c.txt", "C"}};
  contents_["b"] = {{"INNER.ARC", "archive c"}};
  MakeArchive(
      "files/up.zip", "up",
      {{"A.ARC", "archive a"}, {"B.PAK", "archive b"}, {"C.ARC", "archive c"}, {"top.txt", "T"}});
  // Each embedded zip as it stands when the level above packs it.
  std::map<std::string, time_t> dated;
  // Notes the dates at every start of the zip program, as the scratch tree is gone by the end. A
  // later start overwrites an earlier note, so the date kept is the last one seen. PKUNZIP.EXE
  // does not end in PKZIP.EXE and is not matched.
  on_start = [&](const ChildCall& c) {
    if (c.program.ends_with("PKZIP.EXE"))
      for (const std::string& path : disk_.Tree(work_ + "/lower"))
        if (path.ends_with(".ZIP")) dated[path.substr(path.rfind('/') + 1)] = MTime(path);
  };
  EXPECT_EQ(Convert("files/up.zip", 0x8000, 5729), -1);
  EXPECT_EQ(Calls(), (Lines{
                         "PKUNZIP.EXE|.| files/up.zip ./lower/0|",
                         "pkunpak.EXE|.| -e lower/0/A.ARC ./lower/1|",
                         "PAK.EXE|.| e  lower/1/DEEP.PAK ./lower/2|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/1/DEEP ./lower/2/*.*|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/0/A lower/1/*.*|",
                         "pkunpak.EXE|.| -e lower/0/C.ARC ./lower/1|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/0/C ./lower/1/*.*|",
                         "PAK.EXE|.| e  lower/0/B.PAK ./lower/1|",
                         "pkunpak.EXE|.| -e lower/1/INNER.ARC ./lower/2|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/1/INNER lower/2/*.*|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/0/B ./lower/1/*.*|",
                         "PKZIP.EXE|.| -eb4 -ea4 files/up ./lower/0/*.* -z|comment",
                     }));
  EXPECT_EQ(Shown("files/up.zip"),
            "zip\nA.ZIP=zip\nDEEP.ZIP=zip\ndeep.txt=D\ninner.txt=I\n"
            "B.ZIP=zip\nINNER.ZIP=zip\nc.txt=C\nC.ZIP=zip\nc.txt=C\ntop.txt=T");
  // Embedded zips take the date of the outer entry, so packing them does not make the members look
  // new.
  for (const char* z : {"A.ZIP", "B.ZIP", "C.ZIP", "DEEP.ZIP", "INNER.ZIP"})
    EXPECT_EQ(dated[z], UnixFromDos({0x8000, 5729})) << z;
  EXPECT_FALSE(Exists("lower/1"));
  EXPECT_TRUE(ScratchEmpty());

  // "another" is said from the second archive of the same kind in one level on. C.ARC follows
  // A.ARC and gets it, while B.PAK is the first .PAK there and does not.
  EXPECT_EQ(transcript_.ColorOf("found embedded arc file A.ARC"), kLightMagenta);
  EXPECT_EQ(transcript_.ColorOf("found another embedded arc file C.ARC"), kLightMagenta);
  EXPECT_EQ(transcript_.ColorOf("found embedded pak file B.PAK"), kLightMagenta);
  EXPECT_EQ(transcript_.ColorOf("embedded arc zipped.. touching datestamp.."), kLightCyan);
  EXPECT_EQ(transcript_.ColorOf("embedded pak zipped.. touching datestamp.."), kLightCyan);
  // The log names the outer archive for every embedded one, however deep: DEEP.PAK sits in A.ARC
  // but is logged as in files/up.zip.
  EXPECT_EQ(RunLog(),
            "\xCD\xCD\xCD\xCDprocessing file files/up.zip\r\n"
            "found embedded arc file A.ARC\r\nprocessing A.ARC in files/up.zip\r\n"
            "found embedded pak file DEEP.PAK\r\nprocessing DEEP.PAK in files/up.zip\r\n"
            "found another embedded arc file C.ARC\r\nprocessing C.ARC in files/up.zip\r\n"
            "found embedded pak file B.PAK\r\nprocessing B.PAK in files/up.zip\r\n"
            "found embedded arc file INNER.ARC\r\nprocessing INNER.ARC in files/up.zip\r\n");
}

// One damaged embedded archive and what it leads to. Screen and log are kept apart because their
// wording differs in places, such as "arc preserved.." against "ARC preserved..".
struct BadCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> members;
  Lines screen;  // the two lines after the unpacker
  Lines log;
  Lines calls;  // after the unzip
  std::string rebuilt;
};

TEST_F(ConvertTest, DamagedEmbeddedArchives) {
  contents_["ok"] = {{"ok.txt", "K"}};
  const std::string cur = "files/up.zip";
  const BadCase cases[] = {
      {"first arc",
       {{"A.ARC", "damaged"}, {"B.ARC", "archive ok"}, {"C.PAK", "archive ok"}},
       {"bad archive file A.ARC in archive ", cur + " preserved.. logged.. "},
       {"bad archive file A.ARC in archive ", cur + "  preserved.. ARC logged.. "},
       {"pkunpak.EXE|.| -e lower/0/A.ARC ./lower/1|"},
       "zip\nA.ARC=damaged\nB.ARC=archive ok\nC.PAK=archive ok"},
      {"further arc",
       {{"A.ARC", "archive ok"},
        {"B.ARC", "damaged"},
        {"C.ARC", "archive ok"},
        {"D.PAK", "archive ok"}},
       {"bad archive file B.ARC in arc ", "arc preserved.. arc logged.. "},
       {"bad archive file B.ARC in arc ", "ARC preserved.. arc logged.. "},
       {"pkunpak.EXE|.| -e lower/0/A.ARC ./lower/1|",
        "PKZIP.EXE|.| -eb4 -ea4 lower/0/A lower/1/*.*|",
        "pkunpak.EXE|.| -e lower/0/B.ARC ./lower/1|"},
       "zip\nA.ZIP=zip\nok.txt=K\nB.ARC=damaged\nC.ARC=archive ok\nD.PAK=archive ok"},
      {"first pak",
       {{"A.PAK", "damaged"}, {"B.PAK", "archive ok"}},
       {"bad archive file A.PAK in archive ", cur + " pak preserved.. pak logged.. "},
       {"bad archive file A.PAK in archive ", cur + "  pak preserved.. pak logged.. "},
       {"PAK.EXE|.| e  lower/0/A.PAK ./lower/1|"},
       "zip\nA.PAK=damaged\nB.PAK=archive ok"},
      {"further pak, arcs done before",
       {{"A.ARC", "archive ok"}, {"B.PAK", "archive ok"}, {"C.PAK", "damaged"}},
       {"bad archive file C.PAK in pak ", "pak preserved.. pak logged.. "},
       {"bad archive file C.PAK in pak ", "pak preserved.. pak logged.. "},
       {"pkunpak.EXE|.| -e lower/0/A.ARC ./lower/1|",
        "PKZIP.EXE|.| -eb4 -ea4 lower/0/A lower/1/*.*|", "PAK.EXE|.| e  lower/0/B.PAK ./lower/1|",
        "PKZIP.EXE|.| -eb4 -ea4 lower/0/B ./lower/1/*.*|",
        "PAK.EXE|.| e  lower/0/C.PAK ./lower/1|"},
       "zip\nA.ZIP=zip\nok.txt=K\nB.ZIP=zip\nok.txt=K\nC.PAK=damaged"},
  };
  int run = 0;
  for (const BadCase& c : cases) {
    transcript_.lines.clear();
    runner_.calls.clear();
    Remove(arcs_ + "/badfile.log");
    // A new id for each case gives its archive its own member list, so what was planted for one
    // case cannot show up in the next.
    std::string id = "up" + std::to_string(run++);
    MakeArchive(cur, id, c.members);
    // The run log grows over all cases, so only the part added after this point is searched for
    // the case's lines.
    std::string log_before = RunLog();
    EXPECT_EQ(Convert(cur), -1) << c.name;

    Lines calls = {"PKUNZIP.EXE|.| files/up.zip ./lower/0|"};
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    calls.push_back("PKZIP.EXE|.| -eb4 -ea4 files/up ./lower/0/*.* -z|comment");
    EXPECT_EQ(Calls(), calls) << c.name;
    Lines after = From(c.screen[0]);
    // Has to stop the test when it fails, since the next check takes three lines from the front of
    // the list.
    ASSERT_GE(after.size(), 3u) << c.name;
    EXPECT_EQ(Lines(after.begin(), after.begin() + 3),
              (Lines{c.screen[0], c.screen[1],
                     "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD   bad archive file  "
                     "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB "}))
        << c.name;
    EXPECT_EQ(transcript_.ColorOf(c.screen[0]), kLightCyan) << c.name;
    std::string log = RunLog().substr(log_before.size());
    // Searched as one run of text: the lines on the embedded archive must stand directly before
    // the bad-archive report on the outer one.
    EXPECT_NE(log.find(c.log[0] + "\r\n" + c.log[1] + "\r\n" +
                       "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD   bad archive file  "
                       "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB \r\n"
                       "error occured during extraction of files/up.zip\r\n"
                       "  file being processed.. files/up.zip has bad arc\r\n"),
              std::string::npos)
        << c.name << "\n"
        << log;
    EXPECT_EQ(Read(arcs_ + "/badfile.log"), cur + "\r\n") << c.name;
    EXPECT_EQ(Shown(cur), c.rebuilt) << c.name;
    EXPECT_FALSE(Exists("lower/1")) << c.name;
    EXPECT_TRUE(ScratchEmpty()) << c.name;
  }
}

// IN.PAK ends only the level inside A.ARC, so the level above goes on and meets the damaged B.ARC.
// Both are noted under the outer archive's name, which gives two equal lines.
TEST_F(ConvertTest, TwoBadEmbeddedArchivesAtTwoLevelsGiveTwoEntries) {
  contents_["a"] = {{"IN.PAK", "damaged"}};
  MakeArchive("up.zip", "up", {{"A.ARC", "archive a"}, {"B.ARC", "damaged"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Read(arcs_ + "/badfile.log"), "up.zip\r\nup.zip\r\n");
}

// Converting A.ARC would write over a member the upload brought itself. The archive stays as it
// is, with a note on the screen, and both members reach the rebuild unchanged.
TEST_F(ConvertTest, EmbeddedArchiveWhoseZipIsThereAlreadyStays) {
  contents_["a"] = {{"new.txt", "N"}};
  MakeArchive("up.zip", "up", {{"A.ARC", "archive a"}, {"A.ZIP", "the old A.ZIP"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Shown("up.zip"), "zip\nA.ARC=archive a\nA.ZIP=the old A.ZIP");
  EXPECT_TRUE(transcript_.Has("  A.ARC stays as it is: A.ZIP is there already"));
}

// Embedded archives are looked for through the whole tree, not just at its top. Each zip is made
// in the folder of the archive it replaces, so its path inside the outer zip changes in the ending
// alone. The order by kind holds across folders: SUB/X.ARC comes before SUB/DEEP/W.PAK, and
// IN/Y.PAK is done while X is open.
TEST_F(ConvertTest, EmbeddedArchivesInFoldersNamedByTheirPathInTheTree) {
  contents_["x"] = {{"x.txt", "X"}, {"IN/Y.PAK", "archive y"}};
  contents_["y"] = {{"y.txt", "Y"}};
  contents_["w"] = {{"w.txt", "W"}};
  MakeArchive("up.zip", "up",
              {{"SUB/X.ARC", "archive x"}, {"SUB/DEEP/W.PAK", "archive w"}, {"top.txt", "T"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Calls(), (Lines{
                         "PKUNZIP.EXE|.| up.zip ./lower/0|",
                         "pkunpak.EXE|.| -e lower/0/SUB/X.ARC ./lower/1|",
                         "PAK.EXE|.| e  lower/1/IN/Y.PAK ./lower/2|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/1/IN/Y ./lower/2/*.*|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/0/SUB/X lower/1/*.*|",
                         "PAK.EXE|.| e  lower/0/SUB/DEEP/W.PAK ./lower/1|",
                         "PKZIP.EXE|.| -eb4 -ea4 lower/0/SUB/DEEP/W ./lower/1/*.*|",
                         "PKZIP.EXE|.| -eb4 -ea4 up ./lower/0/*.* -z|comment",
                     }));
  EXPECT_EQ(Shown("up.zip"),
            "zip\nSUB/DEEP/W.ZIP=zip\nw.txt=W\nSUB/X.ZIP=zip\nIN/Y.ZIP=zip\ny.txt=Y\nx.txt=X\n"
            "top.txt=T");
  for (const char* line : {"found embedded arc file SUB/X.ARC", "found embedded pak file IN/Y.PAK",
                           "found embedded pak file SUB/DEEP/W.PAK"})
    EXPECT_EQ(transcript_.ColorOf(line), kLightMagenta) << line;
  EXPECT_NE(RunLog().find("processing SUB/DEEP/W.PAK in up.zip\r\n"), std::string::npos);
  EXPECT_FALSE(Exists("lower/1"));
  EXPECT_TRUE(ScratchEmpty());
}

// The headers of an embedded archive are read before its unpacker is started, as with the outer
// zip. That is why the calls hold the outer unzip and pack alone.
TEST_F(ConvertTest, AnEmbeddedArchiveWhoseListCannotBeReadIsABadOneNotUnpacked) {
  contents_["b"] = {{"b.txt", "B"}};
  MakeArchive("up.zip", "up", {{"A.ARC", "no archive at all"}, {"B.ARC", "archive b"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Calls(), (Lines{"PKUNZIP.EXE|.| up.zip ./lower/0|",
                            "PKZIP.EXE|.| -eb4 -ea4 up ./lower/0/*.* -z|comment"}));
  const std::string why = "  member table unreadable.. A.ARC: damaged, or no ARC or PAK archive";
  Lines after = From(why);
  // The minimum keeps resize from growing a short list with empty lines; too few lines then fail
  // the comparison as they are.
  after.resize(std::min<std::size_t>(after.size(), 3));
  EXPECT_EQ(after,
            (Lines{why, "bad archive file A.ARC in archive ", "up.zip preserved.. logged.. "}));
  EXPECT_NE(RunLog().find(why + "\r\nbad archive file A.ARC in archive \r\n"), std::string::npos);
  // The level is left: B.ARC stays too, as after any bad embedded archive.
  EXPECT_EQ(Shown("up.zip"), "zip\nA.ARC=no archive at all\nB.ARC=archive b");
  EXPECT_EQ(Read(arcs_ + "/badfile.log"), "up.zip\r\n");
  EXPECT_FALSE(Exists("lower/1"));
}

// Scratch levels and the work list are kept apart from the tree being cleaned, so a folder "lower"
// or "1" and a file pakf.wrk are ordinary members. In the listing, lower=L belongs to the nested
// A.ZIP, while lower/lower and pakf.wrk belong to the outer zip.
TEST_F(ConvertTest, TheCleanersOwnNamesInAnUploadAreJustNames) {
  contents_["a"] = {{"lower", "L"}};
  MakeArchive("up.zip", "up",
              {{"lower/lower", "in a folder lower"}, {"pakf.wrk", "W"}, {"1/A.ARC", "archive a"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Shown("up.zip"),
            "zip\n1/A.ZIP=zip\nlower=L\nlower/lower=in a folder lower\npakf.wrk=W");
  EXPECT_FALSE(Exists("lower/1"));
}

TEST_F(ConvertTest, TwoEmbeddedArchivesOnOneZipNameTheLaterStays) {
  contents_["a"] = {{"a.txt", "A"}};
  contents_["p"] = {{"p.txt", "P"}};
  MakeArchive("up.zip", "up", {{"X.ARC", "archive a"}, {"X.PAK", "archive p"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Shown("up.zip"), "zip\nX.PAK=archive p\nX.ZIP=zip\na.txt=A");
  EXPECT_TRUE(transcript_.Has("  X.PAK stays as it is: X.ZIP is there already"));
  EXPECT_FALSE(Exists(arcs_ + "/badfile.log"));
}

// What the zip program gets to pack, changed before it packs: the rebuilt
// archive would not hold what the old one did.
TEST_F(ConvertTest, ARebuiltArchiveThatDiffersPutsTheOldOneBack) {
  // E.ARC makes the zip program start twice: start 1 packs lower/1 into E.ZIP and start 2 packs
  // lower/0 into the outer zip. The two rows each change a file at the start that is about to read
  // it.
  contents_["e"] = {{"in.txt", "I"}};
  const struct {
    const char* row;
    const char* file;  // under the scratch directory, changed at the nth zip start
    int nth;
    const char* said;
  } rows[] = {
      {"a file of the zip", "lower/0/b.txt", 2, "\"b.txt\" was 1 bytes and is 2"},
      {"a file of an embedded archive", "lower/1/in.txt", 1,
       "the zip made of E.ARC: \"in.txt\" was 1 bytes and is 2"},
  };
  for (const auto& r : rows) {
    transcript_.lines.clear();
    // Starts are counted over the whole test, so the count goes back to zero for nth to mean the
    // nth start in this row.
    started_.clear();
    if (Exists(arcs_ + "/badfile.log")) Remove(arcs_ + "/badfile.log");
    MakeArchive("files/up.zip", "up", {{"b.txt", "B"}, {"E.ARC", "archive e"}});
    SetFileDate(s_.here, "files/up.zip", 21440, 5729);
    const std::string old = Read("files/up.zip");
    // The count already includes the start that is beginning, so nth 1 matches the first pack.
    // Adding "+" makes the one byte two, which gives "was 1 bytes and is 2".
    on_start = [&](const ChildCall& c) {
      if (c.program.ends_with("PKZIP.EXE") && started_["PKZIP.EXE"] == r.nth)
        File(r.file, Read(r.file) + "+");
    };
    EXPECT_EQ(Convert("files/up.zip"), -1) << r.row;
    EXPECT_EQ(Read("files/up.zip"), old) << r.row;
    // The old archive was set aside and comes back with its bytes and its date, not as a fresh
    // copy dated now.
    EXPECT_EQ(MTime("files/up.zip"), UnixFromDos({21440, 5729})) << r.row;
    EXPECT_FALSE(Exists("files/up.ZIP")) << r.row;
    EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep")) << r.row;
    const std::string line = std::string("  rebuilt archive differs from the original: ") + r.said;
    EXPECT_EQ(transcript_.ColorOf(line), kLightRed) << r.row;
    // Six lines are this one and the five of the bad-archive report, with nothing written after
    // them.
    EXPECT_EQ(From(line).size(), 6u) << r.row;  // then the bad-archive report
    EXPECT_NE(RunLog().find(line + "\r\n"), std::string::npos) << r.row;
    EXPECT_EQ(Read(arcs_ + "/badfile.log"), "files/up.zip\r\n") << r.row;
    EXPECT_FALSE(Exists("lower/1")) << r.row;
    EXPECT_TRUE(ScratchEmpty()) << r.row;
  }
}

// Too little room says nothing against the archive itself. It is kept with a yellow note and stays
// out of badfile.log, and the run goes on, whether the cleaner or an archiver found it out.
TEST_F(ConvertTest, AnArchiveThatDoesNotFitIsKeptAndIsNoBadArchive) {
  contents_["e"] = {{"in.txt", "I"}};
  // One byte of data with a declared size of 2 to the 50th, which is 1125899906842624 bytes. The
  // room is judged by what the member table declares, so no program has to be started to find out.
  const std::string huge = crafted::Zip(
      {{"big.bin", "b", crafted::kFile, 0x6000, 0x5a21, false, std::uint64_t{1} << 50}});
  const struct {
    const char* row;
    const char* program;  // the one that says so, or none: the cleaner finds out
    int nth;
    // How many programs had started by then: unzip 1, unpack of E.ARC 2, pack of E.ZIP 3, pack of
    // the outer zip 4. Nothing may start after the one that reports it.
    std::size_t starts;
    const char* said;
  } rows[] = {
      {"its member table declares more than is free", nullptr, 0, 0,
       "  does not fit.. files/up.zip: it unpacks to 1125899906842624 bytes, "},
      {"the unzip program says so", "PKUNZIP.EXE", 1, 1,
       "  does not fit.. files/up.zip: PKUNZIP.EXE says so"},
      {"the .arc unpacker says so", "pkunpak.EXE", 1, 2,
       "  does not fit.. files/up.zip: pkunpak.EXE says so"},
      {"the zip program, packing the embedded one", "PKZIP.EXE", 1, 3,
       "  does not fit.. files/up.zip: PKZIP.EXE says so"},
      {"the zip program, packing the archive", "PKZIP.EXE", 2, 4,
       "  does not fit.. files/up.zip: PKZIP.EXE says so"},
  };
  for (const auto& r : rows) {
    transcript_.lines.clear();
    runner_.calls.clear();
    started_.clear();
    MakeArchive("files/up.zip", "up", {{"b.txt", "B"}, {"E.ARC", "archive e"}});
    if (!r.program) File("files/up.zip", huge);
    SetFileDate(s_.here, "files/up.zip", 21440, 5729);
    const std::string old = Read("files/up.zip");
    // Empty when the cleaner itself is to find out; no program has an empty name, so fail_when
    // then lets every start through.
    const std::string program = r.program ? r.program : "";
    const int nth = r.nth;
    fail_when = [&](const std::string& p, int n) {
      return p == program && n == nth ? ChildResult{0, kArchiverDoesNotFit, "does-not-fit"}
                                      : ChildResult{};
    };
    EXPECT_EQ(Convert("files/up.zip"), -1) << r.row;
    EXPECT_EQ(runner_.calls.size(), r.starts) << r.row;
    EXPECT_EQ(Read("files/up.zip"), old) << r.row;
    EXPECT_EQ(MTime("files/up.zip"), UnixFromDos({21440, 5729})) << r.row;
    EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep")) << r.row;
    Lines shown = transcript_.Texts();
    // Compared by its beginning, because the first row's line goes on with the free space, which
    // is not fixed here.
    auto at = std::find_if(shown.begin(), shown.end(),
                           [&](const std::string& l) { return l.rfind(r.said, 0) == 0; });
    ASSERT_NE(at, shown.end()) << r.row;
    EXPECT_EQ(transcript_.ColorOf(*at), kYellow) << r.row;
    // The next check reads the line after this one, so the test must stop here if there is none.
    ASSERT_NE(at + 1, shown.end()) << r.row;
    EXPECT_EQ(at[1], "  file kept as it is.. not noted in badfile list") << r.row;
    EXPECT_NE(RunLog().find(*at + "\r\n  file kept as it is.. not noted in badfile list\r\n"),
              std::string::npos)
        << r.row;
    EXPECT_FALSE(Exists(arcs_ + "/badfile.log")) << r.row;
    EXPECT_FALSE(Exists("lower/1")) << r.row;
    EXPECT_TRUE(ScratchEmpty()) << r.row;
  }
}

// Tests the limit from both sides: 4 bytes do not fit into 3 free ones but do fit into exactly 4.
// The second run takes the same file, which the first left as it was.
TEST_F(ConvertTest, TheFreeSpaceComparedIsWhereTheArchiveUnpacks) {
  disk_.free_space = 3;
  MakeArchive("up.zip", "up", {{"a.txt", "AAAA"}});
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_TRUE(transcript_.Has("  does not fit.. up.zip: it unpacks to 4 bytes, 3 are free"));
  disk_.free_space = 4;
  EXPECT_EQ(Convert("up.zip"), -1);
  EXPECT_EQ(Shown("up.zip"), "zip\na.txt=AAAA");
}

// A full disk, unlike an archive that does not fit, would meet the following entries too, so it
// stops the run with run-time error 101. The message names the step and its file; for a pack that
// is the zip being made.
TEST_F(ConvertTest, AFullDiskPutsTheArchiveBackAndIsRunTimeError101) {
  contents_["e"] = {{"in.txt", "I"}};
  const struct {
    const char* row;
    const char* program;
    int nth;
    const char* said;
  } rows[] = {
      {"unzip", "PKUNZIP.EXE", 1, "Runtime error 101 at unpack files/up.zip.\n"},
      {".arc unpacker", "pkunpak.EXE", 1, "Runtime error 101 at unpack lower/0/E.ARC.\n"},
      {"embedded pack", "PKZIP.EXE", 1, "Runtime error 101 at pack lower/0/E.ZIP.\n"},
      {"repack", "PKZIP.EXE", 2, "Runtime error 101 at pack files/up.zip.\n"},
  };
  for (const auto& r : rows) {
    // What the stopped run left; the next start-up clears it.
    std::string failed;
    disk_.EmptyDir(work_, "lower", &failed);
    Dir("lower/0");
    started_.clear();
    MakeArchive("files/up.zip", "up", {{"b.txt", "B"}, {"E.ARC", "archive e"}});
    SetFileDate(s_.here, "files/up.zip", 21440, 5729);
    const std::string old = Read("files/up.zip");
    const std::string program = r.program;
    const int nth = r.nth;
    // Captures by value, so the hook does not hang on variables of this round of the loop.
    fail_when = [program, nth](const std::string& p, int n) {
      return p == program && n == nth ? ChildResult{0, kArchiverDiskFull, "disk-full"}
                                      : ChildResult{};
    };
    // The stop leaves the cycle midway, perhaps with the old archive set aside. This hook is what
    // puts it back under its name as the program halts.
    AddHaltHook(PutBackOnHalt, &s_);
    Entry("files/up.zip");
    // Run directly and not through Convert, which hands back only the code, because the message is
    // checked too.
    StopResult stop = RunToStop([&] { ConvertCurrentEntry(s_); });
    EXPECT_EQ(stop.code, 101) << r.row;
    EXPECT_EQ(stop.message, r.said) << r.row;
    EXPECT_EQ(Read("files/up.zip"), old) << r.row;
    EXPECT_EQ(MTime("files/up.zip"), UnixFromDos({21440, 5729})) << r.row;
    EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep")) << r.row;
    EXPECT_FALSE(Exists("files/up.ZIP")) << r.row;
    EXPECT_FALSE(Exists(arcs_ + "/badfile.log")) << r.row;
  }
}

TEST_F(ConvertTest, AChildStoppedBySigintOrSigtermEndsTheRunAsTheSignalWould) {
  contents_["e"] = {{"in.txt", "I"}};
  const struct {
    const char* row;
    const char* program;
    int nth;
    // A child may be ended by the signal, which then stands in the low byte of the exit code, or
    // catch it and exit with 128 + its number. 0x020F has 15 in its low byte, so it ends in 143
    // just as a plain 143 does.
    ChildResult result;
    int code;  // 128 + the signal
  } rows[] = {
      {"unzip by the break key", "PKUNZIP.EXE", 1, {0, 0x0102}, 130},
      {".arc unpacker by SIGTERM", "pkunpak.EXE", 1, {0, 0x020F}, 143},
      {"zip program says SIGINT", "PKZIP.EXE", 2, {0, 130, "signal 2"}, 130},
      {"zip program says SIGTERM", "PKZIP.EXE", 1, {0, 143, "signal 15"}, 143},
  };
  for (const auto& r : rows) {
    transcript_.lines.clear();
    started_.clear();
    std::string failed;
    disk_.EmptyDir(work_, "lower", &failed);
    Dir("lower/0");
    MakeArchive("files/up.zip", "up", {{"b.txt", "B"}, {"E.ARC", "archive e"}});
    const std::string old = Read("files/up.zip");
    const std::string program = r.program;
    const int nth = r.nth;
    const ChildResult result = r.result;
    fail_when = [&](const std::string& p, int n) {
      return p == program && n == nth ? result : ChildResult{};
    };
    AddHaltHook(PutBackOnHalt, &s_);
    EXPECT_EQ(Convert("files/up.zip"), r.code) << r.row;
    EXPECT_EQ(Read("files/up.zip"), old) << r.row;
    EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep")) << r.row;
    EXPECT_FALSE(Exists(arcs_ + "/badfile.log")) << r.row;
    // The break came from outside, so the archive must not be called bad, though its unpacker did
    // fail.
    EXPECT_FALSE(transcript_.Has("error occured during extraction of files/up.zip")) << r.row;
  }
}

TEST_F(ConvertTest, RebuiltArchiveKeepsItsOwnerAndGroup) {
  MakeArchive("up.zip", "up", {{"a.txt", "A"}});
  // Given an owner before the mode. The rebuild is made as another user, so both have to be
  // carried over to it.
  ASSERT_EQ(disk_.SetOwner(work_, "up.zip", {65534, 65534}), 0);
  ASSERT_EQ(disk_.SetMode(work_, "up.zip", 0604), 0);
  EXPECT_EQ(Convert("up.zip"), -1);
  FileInfo info;
  ASSERT_EQ(disk_.Stat(work_, "up.zip", &info), 0);
  EXPECT_EQ(info.owner, (Owner{65534, 65534}));
  EXPECT_EQ(info.mode, 0604u);
  EXPECT_EQ(Shown("up.zip"), "zip\na.txt=A");
}

// An entry's directory is held while it works there, once for all the
// entries there in a row; a directory no entry needs any more is let go.
TEST_F(ConvertTest, EntriesHoldTheirDirectoryOnceWhileTheyWorkThere) {
  HoldRecorder holds(&disk_);
  s_.disk = &holds;
  s_.here.disk = &holds;
  Dir("other");
  for (const char* name : {"files/a.zip", "files/b.zip", "other/c.zip", "d.zip"}) {
    MakeArchive(name, name, {{"a.txt", "A"}});
    EXPECT_EQ(Convert(name), -1) << name;
    EXPECT_EQ(Shown(name), "zip\na.txt=A") << name;
    // One hold is live after all four entries. a.zip and b.zip share that on files, c.zip swaps it
    // for other, and d.zip in the start directory takes none, so the last one stays.
    EXPECT_EQ(holds.live(), 1) << name;
  }
  // The start directory's own archives need no hold of their own.
  EXPECT_EQ(holds.holds, (Lines{work_ + "|files|named", work_ + "|other|named"}));
  // Nothing but the held directories keeps the hold alive; replacing them with an empty set lets
  // it go.
  s_.entry_dirs = HeldDirs();
  EXPECT_EQ(holds.live(), 0);
}

// An upload's set-user-id, set-group-id and sticky bits never reach its
// rebuild, which root may own.
TEST_F(ConvertTest, RebuiltArchiveTakesThePermissionsWithoutSetIdOrStickyBits) {
  // What is left is the mode and 0777: 06711 becomes 0711, and 0640, with none of the special
  // bits, passes unchanged.
  const struct {
    std::uint32_t upload, rebuilt;
  } cases[] = {{04755, 0755}, {02755, 0755}, {01644, 0644}, {06711, 0711}, {0640, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.upload);
    MakeArchive("up.zip", "up", {{"a.txt", "A"}});
    ASSERT_EQ(disk_.SetMode(work_, "up.zip", c.upload), 0);
    EXPECT_EQ(Convert("up.zip"), -1);
    EXPECT_EQ(Mode("up.zip"), c.rebuilt);
    EXPECT_EQ(Shown("up.zip"), "zip\na.txt=A");
  }
}

// Renames another file over the rebuilt archive's name right after the
// check opens it, keeping a second name for the rebuilt one to look at it.
class SwapAfterOpen : public DiskWrapper {
 public:
  // Takes the fake disk itself next to the wrapper's base, since the hard link is made with a call
  // of the fake's own. The three paths are full paths, as Open compares them with directory and
  // name joined.
  SwapAfterOpen(FakeDisk* disk, std::string made, std::string other, std::string kept)
      : DiskWrapper(disk),
        fake_(disk),
        made_(std::move(made)),
        other_(std::move(other)),
        kept_(std::move(kept)) {}
  // Acts once, on the first successful open of the made file. The caller already holds the rebuilt
  // file open by then, so from here on its handle and its name lead to two different files.
  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override {
    const int rc = DiskWrapper::Open(at, name, mode, file);
    if (rc == kDosOk && !swapped && std::string(at) + "/" + std::string(name) == made_) {
      swapped = true;
      // The second name must come first: the rename takes the rebuilt file's own name away, and
      // the test could no longer look at it.
      fake_->AddHardLink(made_, kept_);
      fake_->Rename("/", other_, made_);
    }
    return rc;
  }
  // Lets the test make sure the swap took place; without it the checks would pass on an ordinary
  // conversion.
  bool swapped = false;

 private:
  FakeDisk* fake_;
  std::string made_, other_, kept_;
};

// Setting owner, mode and date by name after the check would give them to whatever stands there by
// then. They go through the handle that was checked, so the rebuilt file gets 0755 from 04755 and
// the entry's date, while the other file keeps owner, mode and time.
TEST_F(ConvertTest, OwnerModeAndDateAreSetOnTheCheckedFileNotOnWhatItsNameHolds) {
  SwapAfterOpen swapping(&disk_, Path("up.ZIP"), Path("theirs"), Path("rebuilt"));
  s_.disk = &swapping;
  s_.here.disk = &swapping;
  MakeArchive("up.zip", "up", {{"a.txt", "A"}});
  ASSERT_EQ(disk_.SetOwner(work_, "up.zip", {65534, 65534}), 0);
  ASSERT_EQ(disk_.SetMode(work_, "up.zip", 04755), 0);
  File("theirs", "their own file");
  ASSERT_EQ(disk_.SetOwner(work_, "theirs", {1001, 1001}), 0);
  ASSERT_EQ(disk_.SetMode(work_, "theirs", 0600), 0);
  disk_.SetTime(Path("theirs"), 1000);

  EXPECT_EQ(Convert("up.zip", 0x8000, 5729), -1);
  ASSERT_TRUE(swapping.swapped);
  FileInfo rebuilt, theirs;
  ASSERT_EQ(disk_.Stat(work_, "rebuilt", &rebuilt), 0);
  EXPECT_EQ(rebuilt.owner, (Owner{65534, 65534}));
  EXPECT_EQ(rebuilt.mode, 0755u);
  EXPECT_EQ(rebuilt.mtime, UnixFromDos({0x8000, 5729}));
  EXPECT_EQ(Shown("rebuilt"), "zip\na.txt=A");
  // What stood at the name took the archive's place as it was.
  ASSERT_EQ(disk_.Stat(work_, "up.zip", &theirs), 0);
  EXPECT_EQ(Read("up.zip"), "their own file");
  EXPECT_EQ(theirs.owner, (Owner{1001, 1001}));
  EXPECT_EQ(theirs.mode, 0600u);
  EXPECT_EQ(theirs.mtime, 1000);
}

// One way for the zip program to fail and the two lines that show it. The exit code is printed in
// decimal as it came, so 0x209 reads 521.
struct FailCase {
  const char* name;
  int nth_zip;  // the start of the zip program that fails
  ChildResult result;
  const char* exitcode_line;
  const char* doserror_line;
};

// Unlike a failing unpacker, a failing zip program stops the whole run with code 1, on an embedded
// archive as on the outer one. The old archive goes back first, the work list and comment file are
// removed, and the scratch tree is left.
TEST_F(ConvertTest, ZipProgramFailurePutsTheArchiveBackAndStopsWithCode1) {
  contents_["a"] = {{"in.txt", "I"}};
  const FailCase cases[] = {
      {"repack fails", 2, {0, 1}, "dosexitcode = 1", "doserror = 0"},
      {"repack cannot start", 2, {2, 0}, "dosexitcode = 0", "doserror = 2"},
      {"repack killed", 2, {0, 0x209}, "dosexitcode = 521", "doserror = 0"},
      {"embedded pack fails", 1, {0, 12}, "dosexitcode = 12", "doserror = 0"},
  };
  for (const FailCase& c : cases) {
    transcript_.lines.clear();
    started_.clear();
    // The stop closes the run log and removes the work list and the comment file, so each case has
    // to put all three back before it can run.
    File("pakf.wrk", "files/up.zip\r\n1\r\n2\r\n");
    Reset(s_.work_list, s_.here, "pakf.wrk");
    Rewrite(s_.run_log, s_.here, work_ + "/run.log");
    File(arcs_ + "/comment", "\r\r\ncomment\r\n");
    std::string failed;
    disk_.EmptyDir(work_, "lower", &failed);
    Dir("lower");
    Dir("lower/0");
    MakeArchive("files/up.zip", "up", {{"A.ARC", "archive a"}, {"top.txt", "T"}});
    SetFileDate(s_.here, "files/up.zip", 21440, 5729);
    int nth = c.nth_zip;
    ChildResult r = c.result;
    fail_when = [nth, r](const std::string& p, int n) {
      return p == "PKZIP.EXE" && n == nth ? r : ChildResult{};
    };

    EXPECT_EQ(Convert("files/up.zip"), 1) << c.name;
    BackToStart();
    EXPECT_EQ(Shown("files/up.zip"), "archive up") << c.name;
    EXPECT_EQ(MTime("files/up.zip"), UnixFromDos({21440, 5729})) << c.name;
    EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep")) << c.name;
    EXPECT_FALSE(Exists("files/up.ZIP")) << c.name;
    EXPECT_FALSE(Exists(work_ + "/pakf.wrk")) << c.name;
    EXPECT_FALSE(Exists(arcs_ + "/comment")) << c.name;
    EXPECT_TRUE(Exists(work_ + "/lower/0/top.txt")) << c.name;  // left for the sysop
    EXPECT_EQ(s_.run_log.mode, TextFile::kClosed) << c.name;
    const Lines red = {
        "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD   i/o error occured  "
        "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ",
        c.exitcode_line,
        c.doserror_line,
        "error occured during zip creation of files/up.zip",
        "weird error.. file files/up.zip",
        "  shuttin er down boss.. ",
    };
    const Lines green = {
        "  if an unarced file is open all the files are in subdirectory",
        "  lower under the current directory.. ",
        "  if PK Help logo came on delete config file and run ",
        "  program to make new one.. file should have zipped..",
    };
    Lines all = red;
    all.insert(all.end(), green.begin(), green.end());
    // Compared to the end of the transcript: the failure screen is the last thing written.
    EXPECT_EQ(From(red[0]), all) << c.name;
    for (const std::string& l : red) EXPECT_EQ(transcript_.ColorOf(l), kLightRed) << l;
    for (const std::string& l : green) EXPECT_EQ(transcript_.ColorOf(l), kLightGreen) << l;
    EXPECT_EQ(screen_.text_attr() & 15, kYellow);
    EXPECT_TRUE(screen_.CursorVisible());
  }
}

// An exit code of 0 is not believed by itself; the zip has to be there. Otherwise the old archive
// would be given up with nothing to take its place.
TEST_F(ConvertTest, ZipProgramThatMakesNothingHasFailed) {
  MakeArchive("up.zip", "up", {{"a.txt", "A"}});
  File("pakf.wrk", "");
  Reset(s_.work_list, s_.here, "pakf.wrk");
  idle_programs = {"PKZIP.EXE"};
  EXPECT_EQ(Convert("up.zip"), 1);
  EXPECT_EQ(Shown("up.zip"), "archive up");
  EXPECT_TRUE(transcript_.Has("dosexitcode = 0"));
  EXPECT_TRUE(transcript_.Has("error occured during zip creation of up.zip"));
}

TEST_F(ConvertTest, RunTimeErrorAfterTheUnpackPutsTheArchiveBack) {
  MakeArchive("files/up.zip", "up", {{"a.txt", "A"}});
  SetFileDate(s_.here, "files/up.zip", 21440, 5729);
  // Strikes between the unpack and the pack, outside the handling of a failed archiver. Only the
  // halt hook can put the archive back here.
  runner_.redirect_error = kFileNotFound;  // the zip step cannot open the comment file
  AddHaltHook(PutBackOnHalt, &s_);
  Entry("files/up.zip");
  StopResult stop = RunToStop([&] { ConvertCurrentEntry(s_); });
  EXPECT_EQ(stop.code, 2);
  EXPECT_EQ(stop.message, "Runtime error 2 at open /t/arcs/comment.\n");
  EXPECT_EQ(Shown("files/up.zip"), "archive up");
  EXPECT_EQ(MTime("files/up.zip"), UnixFromDos({21440, 5729}));
  EXPECT_FALSE(Exists("files/.up.zip.cleaner-keep"));
}

class RunEndTest : public CleanerWorld {
 protected:
  void SetUp() override {
    CleanerWorld::SetUp();
    ReadyForEntries();
    MakeArchive("one.zip", "one", {{"1.txt", "1"}});
    MakeArchive("two.zip", "two", {{"2.txt", "2"}});
    // An entry is three lines: name, DOS time, DOS date. The time is written as a signed 16-bit
    // number, so 0x8000 stands as -32768. The empty line ends the list.
    File("pakf.wrk", "one.zip\r\n21440\r\n5729\r\ntwo.zip\r\n-32768\r\n5729\r\n\r\n");
    // The files get the very dates the list gives them; a file dated otherwise counts as changed
    // since it was listed and would be left alone.
    disk_.SetTime(Path("one.zip"), UnixFromDos({21440, 5729}));
    disk_.SetTime(Path("two.zip"), UnixFromDos({0x8000, 5729}));
    Reset(s_.work_list, s_.here, "pakf.wrk");
  }
};

TEST_F(RunEndTest, EscBetweenTwoArchivesEndsTheRun) {
  // Pressed while the first archive is unpacked; looked at only after it.
  on_start = [this](const ChildCall&) {
    // The start is recorded before the hook runs, so a size of 1 means the unzip of the first
    // archive.
    if (runner_.calls.size() == 1) keyboard_.keys.push_back(kEscKey);
  };
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
  EXPECT_EQ(Calls(), (Lines{"PKUNZIP.EXE|.| one.zip ./lower/0|",
                            "PKZIP.EXE|.| -eb4 -ea4 one ./lower/0/*.* -z|comment"}));
  EXPECT_EQ(s_.last_key, kEscKey);
  // The archive in work is finished before Esc is looked at, so the key cannot leave one half
  // converted.
  EXPECT_EQ(Shown("one.zip"), "zip\n1.txt=1");
  EXPECT_EQ(Shown("two.zip"), "archive two");
  EXPECT_FALSE(Exists("pakf.wrk"));
  // A run ended by Esc clears up like a full one, the scratch directory included, and ends with
  // code 0.
  EXPECT_FALSE(Exists("lower"));
  EXPECT_FALSE(Exists(arcs_ + "/comment"));
  EXPECT_EQ(s_.run_log.mode, TextFile::kClosed);
  EXPECT_EQ(transcript_.windows.size(), 5u);  // the banner
}

// The keyboard is also looked at before the first entry, so nothing is started. The closing
// summary is still written to the log.
TEST_F(RunEndTest, EscBeforeTheFirstArchive) {
  keyboard_.keys = {kEscKey};
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_EQ(Read(work_ + "/run.log"),
            "ended by Esc after 0 of 0 archives\r\n"
            "summary: 0 archives rebuilt, 0 embedded archives converted, 0 bad, 0 kept; "
            "0 bytes before, 0 after; 0.0 s\r\n");
  EXPECT_EQ(Shown("one.zip"), "archive one");
  EXPECT_FALSE(Exists("pakf.wrk"));
}

TEST_F(RunEndTest, ExtendedKeysAndOtherKeysDoNotEndTheRun) {
  // An extended key arrives as 0 and then its scan code. Both must be read as one key, or the scan
  // code would be taken for a key of its own at the next look.
  keyboard_.keys = {0, 72, 'q'};  // up arrow, then a letter
  on_start = [this](const ChildCall&) {
    if (runner_.calls.size() == 1) keyboard_.keys.insert(keyboard_.keys.end(), {0, 59});  // F1
  };
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
  EXPECT_EQ(runner_.calls.size(), 4u);
  EXPECT_EQ(Shown("two.zip"), "zip\n2.txt=2");
  EXPECT_EQ(MTime("two.zip"), UnixFromDos({0x8000, 5729}));
}

TEST_F(RunEndTest, EmptyLineEndsTheListAndTheBannerIsDrawn) {
  // A run without a keyboard has to go through the whole list without waiting for a key.
  keyboard_.has_keyboard = false;
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
  EXPECT_EQ(runner_.calls.size(), 4u);
  EXPECT_EQ(transcript_.windows, (Lines{"\xCD\xBBrev g\xC9\xCD",
                                        "\xC9\xCD\xCD"
                                        "CLEANER!\xCD\xCD\xBB",
                                        "CLEANS UP ZIPS", "\xBA  quorvin's \xBA",
                                        "\xC8" + std::string(12, '\xCD') + "\xBC"}));
  // Screen columns count from 1 and the string from 0, hence from - 1.
  auto row = [&](int r, int from, int n) {
    return std::string(screen_.RowText(r)).substr(from - 1, n);
  };
  EXPECT_EQ(row(12, 57, 14),
            "\xC9\xCD\xCD"
            "CLEANER!\xCD\xCD\xBB");
  EXPECT_EQ(row(13, 57, 14), "CLEANS UP ZIPS");
  EXPECT_EQ(row(14, 57, 14), "\xBA  quorvin's \xBA");
  EXPECT_EQ(row(15, 57, 14), "\xC8" + std::string(12, '\xCD') + "\xBC");
  // The attribute byte holds the foreground in its low four bits, the background in the next three
  // and blink in the top one: 140 is 128 + 12, blinking light red, and 23 is 16 + 7, light grey on
  // blue.
  struct {
    int row, col, attr;
  } const colours[] = {
      {12, 60, 14},  {12, 68, 140}, {12, 57, 140}, {12, 67, 14}, {12, 70, 140}, {14, 57, 140},
      {14, 70, 140}, {15, 57, 140}, {15, 70, 140}, {14, 60, 15}, {14, 68, 15},  {14, 59, 11},
      {13, 67, 15},  {13, 70, 15},  {13, 66, 11},  {11, 55, 11}, {10, 54, 23},  {11, 75, 8},
  };
  for (const auto& c : colours)
    EXPECT_EQ(screen_.At(c.row, c.col).attr, c.attr) << c.row << "," << c.col;
  EXPECT_FALSE(screen_.windows.empty());  // never closed
  EXPECT_TRUE(screen_.CursorVisible());
}

// A line that is no number stops the run with run-time error 106. The numbers are read before the
// archive is touched, so one.zip stays as it was.
TEST_F(RunEndTest, BadNumberLineIsARunTimeError) {
  File("pakf.wrk", "one.zip\r\n12:30\r\n5729\r\n");
  Reset(s_.work_list, s_.here, "pakf.wrk");
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 106);
  EXPECT_EQ(Shown("one.zip"), "archive one");
}

// An upload that changes while it is cleaned is never lost: whatever the
// name holds at the end is the caller's, as they left it, and nothing is
// listed bad.
class LiveUploadTest : public ConvertTest {
 protected:
  // badfile.log is made empty at the start, so that reading it as empty later proves nothing was
  // added.
  void SetUp() override {
    ConvertTest::SetUp();
    File(arcs_ + "/badfile.log", "");
    MakeArchive("files/up.zip", "up", {{"a.txt", "A"}});
  }
  // Left for the next run with `why`: the name holds `bytes`, nothing of
  // the cleaner's is left beside it, nothing is listed bad.
  void ExpectLeft(const std::string& why, const std::string& bytes) {
    // The reason must reach both screen and log, since the archive is left without an entry in
    // badfile.log.
    EXPECT_TRUE(transcript_.Has(why)) << why;
    EXPECT_NE(RunLog().find(why), std::string::npos);
    EXPECT_EQ(Read("files/up.zip"), bytes);
    // The exact listing also rules out a set-aside original or a new zip left beside the upload.
    EXPECT_EQ(disk_.List(Path("files")), std::vector<std::string>{"up.zip"});
    EXPECT_EQ(Read(arcs_ + "/badfile.log"), "");
    EXPECT_TRUE(ScratchEmpty());
  }
  const std::string changed_{kChangedMessage};
};

TEST_F(LiveUploadTest, AnUploadReplacedAtAnyStepStandsAsTheCallerLeftIt) {
  // The step at whose start the caller's new upload is renamed over the
  // name (after the table was read; while the old one is aside, packing).
  for (const char* step : {"PKUNZIP.EXE", "PKZIP.EXE"}) {
    SCOPED_TRACE(step);
    // Starts each step from a fresh world, with the old up.zip in place and nothing of the last
    // step in transcript or log.
    SetUp();
    const std::string fresh = crafted::Zip({{"NEW.TXT", "the caller's"}});
    on_start = [&](const ChildCall& c) {
      if (!c.program.ends_with(step)) return;
      // Written under another name and renamed over, so the name changes to a complete new file in
      // one step. At the pack the old archive is aside and the name is free, so the cycle must not
      // put either old or rebuilt file over the newcomer.
      File("files/new.part", fresh);
      disk_.Rename("/", Path("files/new.part"), Path("files/up.zip"));
    };
    EXPECT_EQ(Convert("files/up.zip"), -1);
    ExpectLeft(changed_, fresh);
  }
}

TEST_F(LiveUploadTest, AnUploadAppendedToWhileItIsCleanedStaysForTheNextRun) {
  on_start = [&](const ChildCall& c) {
    if (!c.program.ends_with("PKUNZIP.EXE")) return;
    // Not a byte has changed yet, but the open writer alone is enough: what it writes later would
    // be lost with the old file.
    disk_.HoldForWriting(Path("files/up.zip"));
  };
  const std::string before = Read("files/up.zip");
  EXPECT_EQ(Convert("files/up.zip"), -1);
  ExpectLeft(changed_, before);
}

TEST_F(LiveUploadTest, WhatMayStillBeUploadedIsNotTouched) {
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  // All four are found before a program starts. The last one shows the order: the writer is looked
  // for before the member table is read, or a half-sent upload would be listed as a bad archive.
  const Case cases[] = {
      {"held open for writing", [&] { disk_.HoldForWriting(Path("files/up.zip")); },
       "  being written: left for the next run"},
      {"younger than --settle",
       [&] {
         s_.settings.settle_seconds = 60;
         // The cutoff is one second before the file's own time, so the file is just too young.
         s_.settings.settled_before = MTime("files/up.zip") - 1;
       },
       "  younger than 60 seconds: left for the next run"},
      {"dated otherwise than listed",
       [&] { disk_.SetTime(Path("files/up.zip"), MTime("files/up.zip") + 10); },
       "  changed since it was listed: left for the next run"},
      // Not a zip yet: a part written, the rest to come.
      {"half written, not readable",
       [&] {
         File("files/up.zip", "PK\3\4half");
         disk_.HoldForWriting(Path("files/up.zip"));
       },
       "  being written: left for the next run"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SetUp();
    // Takes back what an earlier case may have set: no writer, and a cutoff so late that every
    // file counts as settled.
    disk_.HoldForWriting(Path("files/up.zip"), false);
    s_.settings.settled_before = INT64_MAX;
    // Entered before the change is made, so the list holds the state from before it. Convert would
    // enter the file a second time after the change and could hide the difference in dates.
    Entry("files/up.zip");
    k.make();
    const std::string before = Read("files/up.zip");
    const time_t dated = MTime("files/up.zip");
    on_start = nullptr;
    EXPECT_EQ(StopCode([&] { ConvertCurrentEntry(s_); }), -1);
    EXPECT_EQ(Calls(), Lines{});
    ExpectLeft(k.why, before);
    EXPECT_EQ(MTime("files/up.zip"), dated);
  }
}

TEST_F(LiveUploadTest, WithoutLeasesTheFileItselfStillDecides) {
  // Stands for a disk that cannot say whether a file is open for writing. That must not keep
  // archives from being cleaned, so the first conversion goes through.
  disk_.tells_writers = false;
  EXPECT_EQ(Convert("files/up.zip"), -1);
  EXPECT_EQ(Shown("files/up.zip"), "zip\na.txt=A");
  SetUp();
  // SetUp builds the world anew, so the switch has to be set again.
  disk_.tells_writers = false;
  // Written to and closed again while it was unpacked: its time tells.
  on_start = [&](const ChildCall& c) {
    if (c.program.ends_with("PKUNZIP.EXE")) disk_.SetTime(Path("files/up.zip"), 5);
  };
  const std::string before = Read("files/up.zip");
  EXPECT_EQ(Convert("files/up.zip"), -1);
  ExpectLeft(changed_, before);
}

}  // namespace
}  // namespace cleaner_test
