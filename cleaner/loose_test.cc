// Loose .arc and .pak archives turned into zips, with the archivers played
// by the recording runner.
#include "cleaner/loose.h"

#include <gtest/gtest.h>

#include "cleaner/cleaner.h"
#include "cleaner/lines.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/halt.h"
#include "testing/cleaner_world.h"

namespace cleaner_test {
namespace {

using Lines = std::vector<std::string>;

// Both functions are asked about each name, because a name can be loose and still give no zip:
// "Mixed.Arc" passes IsLooseName and fails LooseZipName. ".arc" and "files/.arc" are not loose,
// since nothing stands before the dot in the last part of the path.
TEST(LooseNames, TheZipNameFollowsTheListingsRule) {
  struct {
    const char* archive;
    bool loose;
    const char* zip;  // nullptr: none, the case is mixed
  } const cases[] = {
      {"GAMES.ARC", true, "GAMES.ZIP"},
      {"GAMES.PAK", true, "GAMES.ZIP"},
      {"games.arc", true, "games.zip"},
      {"games.pak", true, "games.zip"},
      {"files/Up.ARC", true, "files/Up.ZIP"},
      {"Mixed.Arc", true, nullptr},
      {"x.pAK", true, nullptr},
      {"up.zip", false, nullptr},
      {".arc", false, nullptr},
      {"files/.arc", false, nullptr},
      {"GAMESARC", false, nullptr},
      {"a.arcs", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    EXPECT_EQ(IsLooseName(c.archive), c.loose);
    // The preset shows that a refusal leaves the caller's string alone: for "x.pAK" it must still
    // read "untouched" afterwards.
    std::string zip = "untouched";
    EXPECT_EQ(LooseZipName(c.archive, &zip), c.zip != nullptr);
    EXPECT_EQ(zip, c.zip ? c.zip : "untouched");
  }
}

// Runs ConvertCurrentEntry on one archive at a time, then looks at the files left, the screen
// lines, the run log and the recorded archiver calls.
class LooseTest : public CleanerWorld {
 protected:
  void SetUp() override {
    CleanerWorld::SetUp();
    ReadyForEntries();
    Dir("files");
    s_.settings.loose = true;
  }
  // Makes the archive the current entry and converts it. The tests expect -1 when the run can go
  // on, even after an archive was refused or found bad, and the exit code when it halts, as 1 for
  // a failing zip program.
  int Convert(const std::string& path, std::uint16_t time = 21440, std::uint16_t date = 5729) {
    Entry(path, time, date);
    return StopCode([&] { ConvertCurrentEntry(s_); });
  }
  bool ScratchEmpty() { return disk_.List(Path("lower/0")).empty(); }
  // Nothing of the cleaner's is left beside the archive.
  void ExpectNoWorkFiles(const std::string& archive) {
    // "files/GAMES.ARC" splits into "files/" and "GAMES.ARC", so the names looked for are
    // "files/.GAMES.ARC.cleaner-keep" and "files/.GAMES.ARC.cleaner-new.ZIP". Without a slash,
    // npos + 1 wraps to 0 and the directory part is empty.
    const std::string dir = archive.substr(0, archive.rfind('/') + 1);
    const std::string file = archive.substr(archive.rfind('/') + 1);
    EXPECT_FALSE(Exists(dir + "." + file + ".cleaner-keep")) << archive;
    EXPECT_FALSE(Exists(dir + "." + file + ".cleaner-new.ZIP")) << archive;
  }
};

TEST_F(LooseTest, EachKindIsUnpackedByItsOwnUnpackerAndPackedUnderTheCleanersName) {
  struct {
    const char* archive;
    const char* zip;
    const char* said;
    // Whole command lines in order, so unpacking must come before packing. The zip program is
    // handed the working name without ".ZIP", not the final name.
    Lines calls;
  } const cases[] = {
      {"files/GAMES.ARC",
       "files/GAMES.ZIP",
       "converting loose arc file files/GAMES.ARC",
       {"pkunpak.EXE|.| -e files/GAMES.ARC ./lower/0|",
        "PKZIP.EXE|.| -eb4 -ea4 files/.GAMES.ARC.cleaner-new ./lower/0/*.* -z|comment"}},
      {"files/docs.pak",
       "files/docs.zip",
       "converting loose pak file files/docs.pak",
       {"PAK.EXE|.| e  files/docs.pak ./lower/0|",
        "PKZIP.EXE|.| -eb4 -ea4 files/.docs.pak.cleaner-new ./lower/0/*.* -z|comment"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    // The recorded calls and lines pile up over the test; emptied here, they hold this row's
    // alone.
    runner_.calls.clear();
    transcript_.lines.clear();
    MakeArchive(c.archive, "up", {{"A.TXT", "A"}, {"B.TXT", "B"}});
    disk_.SetMode(work_, c.archive, 0640);
    EXPECT_EQ(Convert(c.archive, 0x8000, 5729), -1);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Shown(c.zip), "zip\nA.TXT=A\nB.TXT=B");
    EXPECT_FALSE(Exists(c.archive));
    ExpectNoWorkFiles(c.archive);
    // The zip is dated by the entry, not by the moment of conversion. 0x8000 is 16:00:00 in DOS
    // packing (16 << 11) and sets the top bit, so a signed reading of the field would show here.
    EXPECT_EQ(MTime(c.zip), UnixFromDos({0x8000, 5729}));
    EXPECT_EQ(Mode(c.zip), 0640);
    EXPECT_TRUE(ScratchEmpty());
    EXPECT_EQ(transcript_.ColorOf(c.said), kLightGreen);
    EXPECT_TRUE(transcript_.Has(Cat("erasing original file ", c.archive)));
  }
  // The log runs on over both rows. It gets the opening line of each conversion, while the
  // "erasing original file" line stays on the screen.
  EXPECT_EQ(RunLog(),
            "converting loose arc file files/GAMES.ARC\r\n"
            "converting loose pak file files/docs.pak\r\n");
}

TEST_F(LooseTest, ItsZipTakesThePermissionsWithoutSetIdOrStickyBits) {
  MakeArchive("files/GAME.ARC", "up", {{"A.TXT", "A"}});
  // 06755 is set-user-id (04000) and set-group-id (02000) over 0755; just the 0755 may reach the
  // zip.
  disk_.SetMode(work_, "files/GAME.ARC", 06755);
  EXPECT_EQ(Convert("files/GAME.ARC"), -1);
  EXPECT_EQ(Shown("files/GAME.ZIP"), "zip\nA.TXT=A");
  EXPECT_EQ(Mode("files/GAME.ZIP"), 0755);
}

TEST_F(LooseTest, AnArchiveInsideIsConvertedAsInsideAZip) {
  // What unpacking the inner archive, whose bytes are "archive in", is to give; the rebuilt
  // INNER.ZIP must hold this member.
  contents_["in"] = {{"IN.TXT", "I"}};
  MakeArchive("files/NEST.ARC", "nest", {{"INNER.ARC", "archive in"}, {"TOP.TXT", "T"}});
  EXPECT_EQ(Convert("files/NEST.ARC"), -1);
  EXPECT_EQ(Shown("files/NEST.ZIP"), "zip\nINNER.ZIP=zip\nIN.TXT=I\nTOP.TXT=T");
  EXPECT_TRUE(transcript_.Has("found embedded arc file INNER.ARC"));
  EXPECT_FALSE(Exists("files/NEST.ARC"));
}

TEST_F(LooseTest, OnesWhoseZipCannotBeMadeStayAsTheyAreAndAreSaid) {
  MakeArchive("files/TAKEN.ARC", "taken", {{"A.TXT", "A"}});
  File("files/TAKEN.ZIP", "someone's zip");
  MakeArchive("files/Mixed.Arc", "mixed", {{"A.TXT", "A"}});
  MakeArchive("files/lower.pak", "lowzip", {{"A.TXT", "A"}});
  // A directory takes the name as much as a file does, so lower.pak is refused too.
  Dir("files/lower.zip");
  const struct {
    const char* archive;
    const char* said;
  } cases[] = {
      {"files/TAKEN.ARC", "  files/TAKEN.ARC stays as it is: files/TAKEN.ZIP is there already"},
      {"files/Mixed.Arc",
       "  files/Mixed.Arc stays as it is: its extension is neither all capitals nor all small "
       "letters"},
      {"files/lower.pak", "  files/lower.pak stays as it is: files/lower.zip is there already"},
  };
  std::string log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    transcript_.lines.clear();
    const std::string before = Read(c.archive);
    EXPECT_EQ(Convert(c.archive), -1);
    // Not emptied between rows: the refusal has to come before an unpacker is started, for all
    // three.
    EXPECT_TRUE(runner_.calls.empty());
    // The whole screen output is this one line, so a refused archive is not announced as being
    // converted first.
    EXPECT_EQ(transcript_.Texts(), Lines{c.said});
    EXPECT_EQ(transcript_.ColorOf(c.said), kYellow);
    EXPECT_EQ(Read(c.archive), before);
    log += std::string(c.said) + "\r\n";
  }
  EXPECT_EQ(Read("files/TAKEN.ZIP"), "someone's zip");
  EXPECT_EQ(RunLog(), log);
}

TEST_F(LooseTest, ADamagedOneIsListedBadAndLeft) {
  // Its headers read, but the unpacker will not unpack it; then one whose
  // headers do not read, which is never unpacked.
  const struct {
    const char* archive;
    std::string bytes;
    // The second row expects no call: its 20 bytes end inside the first member header, which takes
    // at least 25.
    Lines calls;
  } cases[] = {
      {"files/BAD.ARC",
       crafted::Arc({{"LOST.TXT", "lost"}}),
       {"pkunpak.EXE|.| -e files/BAD.ARC ./lower/0|"}},
      {"files/CUT.ARC", crafted::Arc({{"LOST.TXT", "lost"}}).substr(0, 20), {}},
  };
  std::string bad_files;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    runner_.calls.clear();
    File(c.archive, c.bytes);
    EXPECT_EQ(Convert(c.archive), -1);
    EXPECT_EQ(Calls(), c.calls);
    EXPECT_EQ(Read(c.archive), c.bytes);
    ExpectNoWorkFiles(c.archive);
    EXPECT_FALSE(Exists("files/BAD.ZIP"));
    EXPECT_TRUE(transcript_.Has(Cat("error occured during extraction of ", c.archive)));
    EXPECT_TRUE(ScratchEmpty());
    bad_files += Cat(c.archive, "\r\n");
  }
  // Compared after the loop, since each bad archive adds its own line, in the order they were met.
  EXPECT_EQ(Read(arcs_ + "/badfile.log"), bad_files);
}

TEST_F(LooseTest, OneThatDoesNotFitIsKept) {
  MakeArchive("files/BIG.ARC", "big", {{"A.TXT", "A"}});
  // The unpacker alone reports that the contents do not fit; other programs succeed, so the
  // outcome comes from that status.
  fail_when = [](const std::string& p, int) {
    return p == "pkunpak.EXE" ? ChildResult{0, kArchiverDoesNotFit, "does-not-fit"} : ChildResult{};
  };
  const std::string before = Read("files/BIG.ARC");
  EXPECT_EQ(Convert("files/BIG.ARC"), -1);
  EXPECT_EQ(Read("files/BIG.ARC"), before);
  EXPECT_FALSE(Exists("files/BIG.ZIP"));
  EXPECT_TRUE(transcript_.Has("  file kept as it is.. not noted in badfile list"));
  EXPECT_FALSE(Exists(arcs_ + "/badfile.log"));
}

TEST_F(LooseTest, AZipThatTookTheNameMeanwhileStandsAndTheOldOneComesBack) {
  MakeArchive("files/GAMES.ARC", "up", {{"A.TXT", "A"}});
  const std::string before = Read("files/GAMES.ARC");
  // The upload appears as the zip program starts, after the check for a taken name has passed.
  // Only the final naming, which must not replace a file, can still notice it.
  on_start = [&](const ChildCall& c) {
    if (c.program.ends_with("PKZIP.EXE")) File("files/GAMES.ZIP", "an upload");
  };
  EXPECT_EQ(Convert("files/GAMES.ARC"), -1);
  EXPECT_EQ(Read("files/GAMES.ZIP"), "an upload");
  EXPECT_EQ(Read("files/GAMES.ARC"), before);
  ExpectNoWorkFiles("files/GAMES.ARC");
}

TEST_F(LooseTest, AFailingZipProgramPutsTheOldOneBack) {
  MakeArchive("files/GAMES.ARC", "up", {{"A.TXT", "A"}});
  const std::string before = Read("files/GAMES.ARC");
  fail_when = [](const std::string& p, int) {
    return p == "PKZIP.EXE" ? ChildResult{0, 1} : ChildResult{};
  };
  // The failure screen ends the run, which takes its work list away.
  File("pakf.wrk", "files/GAMES.ARC\r\n21440\r\n5729\r\n");
  Reset(s_.work_list, s_.here, "pakf.wrk");
  // The failure halts the run in the middle of the conversion, with the archive already set aside;
  // this hook, given the state, is what puts it back.
  AddHaltHook(PutBackOnHalt, &s_);
  EXPECT_EQ(Convert("files/GAMES.ARC"), 1);
  // Taken off with the same function and pointer, since s_ belongs to this test and a later halt
  // must not reach it.
  RemoveHaltHook(PutBackOnHalt, &s_);
  BackToStart();
  EXPECT_TRUE(transcript_.Has("error occured during zip creation of files/GAMES.ARC"));
  EXPECT_EQ(Read("files/GAMES.ARC"), before);
  EXPECT_FALSE(Exists("files/GAMES.ZIP"));
  ExpectNoWorkFiles("files/GAMES.ARC");
}

TEST_F(LooseTest, WithoutLooseALooseArchiveIsPassedOver) {
  s_.settings.loose = false;
  MakeArchive("files/GAMES.ARC", "up", {{"A.TXT", "A"}});
  const std::string before = Read("files/GAMES.ARC");
  EXPECT_EQ(Convert("files/GAMES.ARC"), -1);
  EXPECT_TRUE(runner_.calls.empty());
  EXPECT_EQ(Read("files/GAMES.ARC"), before);
  EXPECT_FALSE(Exists("files/GAMES.ZIP"));
}

}  // namespace
}  // namespace cleaner_test
