#include "filomend/filomend.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/env.h"
#include "filomend/options.h"
#include "host/halt.h"
#include "testing/fake_accounts.h"
#include "testing/fake_clock.h"
#include "testing/fake_disk.h"
#include "testing/stops.h"

namespace {

struct LineCase {
  const char* in;
  const char* out;
  bool changed;
};

const LineCase kLines[] = {
    {"FOO.ARC   12345  An old archive", "FOO.ZIP   12345  An old archive", true},
    {"foo.pak text after", "foo.zip text after", true},
    {"Foo.Arc mixed case", "Foo.Arc mixed case", false},
    {"FOO.ZIP already", "FOO.ZIP already", false},
    {"foo.zip already", "foo.zip already", false},
    {"   FOO.ARC described later", "   FOO.ZIP described later", true},
    {"; FOO.ARC", "; FOO.ARC", false},
    {";FOO.ARC", ";FOO.ZIP", true},
    {"FOO.ARC   ", "FOO.ARC   ", false},      // trailing blanks belong to the word
    {"FOO.ARC\t123", "FOO.ARC\t123", false},  // a tab does not end the word
    {"D:\\FILES\\X.PAK desc", "D:\\FILES\\X.ZIP desc", true},
    {".ARC", ".ZIP", true},
    {"FOO.ARC.ARC x", "FOO.ARC.ZIP x", true},
    {"ARC", "ARC", false},
    {"README", "README", false},
    {"", "", false},
    {"     ", "     ", false},
    {"FOO.ARC", "FOO.ZIP", true},
    {"X.pak\x01\x02 bin", "X.pak\x01\x02 bin", false},
};

TEST(UpgradeLine, FirstWordEndings) {
  for (const LineCase& c : kLines) {
    // A state without a platform is enough here: UpgradeLine touches only the text fields, not the
    // screen or the disk.
    FilomendState st;
    st.line = c.in;
    EXPECT_EQ(UpgradeLine(st), c.changed) << "line [" << c.in << "]";
    EXPECT_EQ(st.line.str(), c.out) << "line [" << c.in << "]";
    // Starts again from the table's text, because st.line has already been rewritten by the first
    // form.
    std::string long_line = c.in;
    EXPECT_EQ(UpgradeLongLine(long_line), c.changed) << "long form, line [" << c.in << "]";
    EXPECT_EQ(long_line, c.out) << "long form, line [" << c.in << "]";
  }
}

// The rule for lines past 255 characters must agree with the text-helper
// rule wherever both apply.
TEST(UpgradeLine, LongFormAgreesWithTextHelpers) {
  // The fixed seed makes a failing line come back on the next run. At most 11 pieces of up to 4
  // characters give 44 characters, well inside the 255 that the text-helper form can hold.
  std::mt19937 rng(7);
  const char* pieces[] = {" ", "  ", "A", "b.", ".ARC", ".PAK", ".arc", ".pak", ".Zip", "\t", "x"};
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) line += pieces[rng() % std::size(pieces)];
    FilomendState st;
    st.line = line;
    bool changed = UpgradeLine(st);
    std::string long_line = line;
    ASSERT_EQ(UpgradeLongLine(long_line), changed) << "[" << line << "]";
    ASSERT_EQ(long_line, st.line.str()) << "[" << line << "]";
  }
}

// The first line has 612 characters, too many for UpgradeLine, so only the long form is tried. The
// second is a single word of 304 characters with no blank, which ScanEnd settles at the end of the
// line.
TEST(UpgradeLine, LongLineKeepsItsTail) {
  std::string line = "BIG.ARC " + std::string(600, 'd') + " end";
  ASSERT_TRUE(UpgradeLongLine(line));
  EXPECT_EQ(line, "BIG.ZIP " + std::string(600, 'd') + " end");
  std::string word_only = std::string(300, 'W') + ".pak";
  ASSERT_TRUE(UpgradeLongLine(word_only));
  EXPECT_EQ(word_only, std::string(300, 'W') + ".zip");
}

}  // namespace

// The whole program in-process, on the screen model and a fake disk, to
// check texts, colours and the banner window cell by cell.
namespace {

class FilomendScreen : public ::testing::Test {
 protected:
  void SetUp() override { disk.AddDir("/t/arcs"); }

  // Runs FILOMEND with the given environment and arguments; the exit code.
  int Run(std::vector<std::string> env, std::vector<std::string> args) {
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    BuildHostMemory(memory, envp.data());
    std::vector<const char*> argv{"FILOMEND"};
    for (auto& a : args) argv.push_back(a.c_str());
    const FilomendArgs parsed = ParseFilomendArgs(static_cast<int>(argv.size()), argv.data());
    Platform p;
    p.screen = &screen;
    p.disk = disk_in_use != nullptr ? disk_in_use : &disk;
    p.started_in = "/t";
    p.clock = &clock;
    p.memory = &memory;
    p.accounts = &accounts;
    p.links = &disk;
    StopResult stop = RunToStop([&] { RunFilomend(p, parsed.listings); });
    said = stop.message;
    return stop.code;
  }
  std::string Row(int row, int col, std::size_t len) {
    return std::string(screen.RowText(row).substr(static_cast<std::size_t>(col - 1), len));
  }
  std::string Spat() { return "SPAT=/t/arcs"; }
  // The whole screen, row after row: a long line goes on in the next.
  std::string Shown() {
    std::string all;
    for (int row = 1; row <= 25; ++row) all += Row(row, 1, 80);
    return all;
  }

  FakeDisk disk;
  Disk* disk_in_use = nullptr;  // another disk over `disk`, for a test's failures
  std::string said;             // the run-time error line of the last run
  FakeAccounts accounts;
  MemoryImage memory;
  Screen screen;
  FakeClock clock{DosDateTime{1992, 1, 5, 0, 13, 30, 0, 0}};
};

// StartUp halts before its ClrScr and its first TextColor, so the message begins on row 1 in
// attribute 7.
TEST_F(FilomendScreen, SpatNotSetKeepsTheStartingColour) {
  EXPECT_EQ(Run({"PATH=/bin"}, {"files.bbs"}), 1);
  EXPECT_EQ(Row(1, 1, 41), "the environment variable SPAT is not set ");
  EXPECT_EQ(Row(3, 1, 21), "online instructions..");
  EXPECT_EQ(screen.At(1, 1).attr, 7);
}

// The title box takes rows 1 to 3 and an empty line row 4, so messages begin on row 5. The 12
// cells written in yellow put the change to white at column 13.
TEST_F(FilomendScreen, UsageInItsColours) {
  EXPECT_EQ(Run({Spat()}, {}), 1);
  EXPECT_EQ(Row(2, 1, 19), "║  Filomend...   ║ "_cp);
  EXPECT_EQ(screen.At(2, 1).attr, 13);
  EXPECT_EQ(Row(5, 1, 12), "╔══════════ "_cp);
  EXPECT_EQ(screen.At(5, 1).attr, 14);
  EXPECT_EQ(Row(5, 13, 36), " no file specified on command line. ");
  EXPECT_EQ(screen.At(5, 13).attr, 15);
  EXPECT_EQ(Row(10, 1, 12), "╚══════════ "_cp);
  EXPECT_EQ(screen.At(10, 1).attr, 14);
}

// The row is 12 cells of frame, 17 of message and 11 of file name: 40 in all.
TEST_F(FilomendScreen, MissingListingInItsColours) {
  EXPECT_EQ(Run({Spat()}, {"nothere.bbs"}), 1);
  EXPECT_EQ(Row(5, 1, 40), std::string("╔══════════ "_cp) + "file specified...nothere.bbs");
  EXPECT_EQ(screen.At(5, 13).attr, 12);
  EXPECT_EQ(Row(6, 1, 33), "does not exist in this universe..");
  EXPECT_EQ(screen.At(6, 1).attr, 15);
}

// The name has no directory and is found in /t, where the run was started. Two of the three lines
// change, one with a text after the name and one without, which gives the reported count of 2.
TEST_F(FilomendScreen, ReportAndBanner) {
  disk.AddFile("/t/files.bbs", "A.ARC\r\nB.PAK x\r\nc.txt\r\n");
  ASSERT_EQ(Run({Spat()}, {"files.bbs"}), 0);
  EXPECT_EQ(disk.Read("/t/files.bbs"), "A.ZIP\r\nB.ZIP x\r\nc.txt\r\n");
  EXPECT_EQ(disk.open_files(), 0);
  EXPECT_EQ(Row(5, 1, 29), "resetting and checking file..");
  EXPECT_EQ(screen.At(5, 1).attr, 13);
  EXPECT_EQ(Row(7, 1, 41), "the dirs are checked and updated boss...!");
  EXPECT_EQ(Row(8, 1, 26), "2 filenames were changed..");
  EXPECT_EQ(screen.At(8, 1).attr, 14);

  // Frame rows 10-17, columns 54-74; title centred on the top line.
  EXPECT_EQ(screen.At(10, 54).ch, static_cast<std::uint8_t>("╒"_cp[0]));
  EXPECT_EQ(screen.At(17, 74).ch, static_cast<std::uint8_t>("╛"_cp[0]));
  EXPECT_EQ(screen.At(10, 54).attr, 23);
  // The frame is 21 columns wide and the title 9, which leaves 6 on each side: 54 + 6 = 60.
  EXPECT_EQ(Row(10, 60, 9), "═╗rev a╔═"_cp);
  EXPECT_EQ(Row(12, 57, 14), "╔══FILOMEND══╗"_cp);
  EXPECT_EQ(Row(13, 57, 14), "arcs sunk boss");
  EXPECT_EQ(Row(14, 57, 14), "║  quorvin's ║"_cp);
  EXPECT_EQ(Row(15, 57, 14), "╚════════════╝"_cp);

  struct Span {
    int row, col, cols, attr;
  };
  // The spans of each row add up to the 14 cells of its banner line, as 1 + 2 + 9 + 1 + 1 do on
  // row 14, so the blanks are checked too.
  const Span spans[] = {{12, 57, 3, 140}, {12, 60, 8, 14},  {12, 68, 3, 140}, {13, 57, 14, 11},
                        {14, 57, 1, 140}, {14, 58, 2, 11},  {14, 60, 9, 15},  {14, 69, 1, 11},
                        {14, 70, 1, 140}, {15, 57, 14, 140}};
  for (const Span& s : spans)
    for (int c = s.col; c < s.col + s.cols; ++c)
      EXPECT_EQ(screen.At(s.row, c).attr, s.attr) << "row " << s.row << " column " << c;
  // The shadow recolours two columns to the right and the row below.
  EXPECT_EQ(screen.At(11, 75).attr, 8);
  EXPECT_EQ(screen.At(17, 76).attr, 8);
  EXPECT_EQ(screen.At(18, 56).attr, 8);
  // The shadow starts two columns in from the frame's left edge at 54, so column 55 keeps its
  // attribute.
  EXPECT_EQ(screen.At(18, 55).attr, 7);
}

// A replacement that fails ends the run with the run-time error it names,
// and leaves the listing as it was.
TEST_F(FilomendScreen, AReplacementThatFailsIsARunTimeError) {
  struct NoReplace : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    int Rename(std::string_view at, std::string_view from, std::string_view to) override {
      return from.ends_with("dirwrk") ? kAccessDenied : DiskWrapper::Rename(at, from, to);
    }
  } no_replace(&disk);
  disk_in_use = &no_replace;
  disk.AddFile("/t/files.bbs", "A.ARC\r\n");
  EXPECT_EQ(Run({Spat()}, {"files.bbs"}), 5);
  EXPECT_EQ(said, "Runtime error 5 at rename /t/arcs/dirwrk.\n");
  EXPECT_EQ(disk.Read("/t/files.bbs"), "A.ARC\r\n");
  EXPECT_EQ(disk.open_files(), 0);
}

// Several listings: a stop ends one listing's turn, the next is done, and
// the run ends with the first failure's code. What the halt hooks would have
// done at that stop is done: the work file goes.
TEST_F(FilomendScreen, SeveralListingsTheFirstFailureDecides) {
  struct SecondWorkFileFails : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    int Open(std::string_view at, std::string_view name, OpenMode mode,
             std::unique_ptr<DiskFile>* file) override {
      // The second listing's work file, made anew or (empty, as its lock
      // left it) written from its start.
      const bool writes = mode == OpenMode::kWrite || mode == OpenMode::kOverwrite;
      if (writes && name.ends_with("dirwrk") && work_files == 2) return kAccessDenied;
      return DiskWrapper::Open(at, name, mode, file);
    }
    // Whether a work file was there as each listing took its lock.
    int LockFile(std::string_view at, std::string_view name, bool make,
                 std::unique_ptr<DirLock>* lock, bool* made) override {
      if (make && name.ends_with("dirwrk")) {
        left_there.push_back(fake->Exists("/t/arcs/dirwrk"));
        ++work_files;
      }
      return DiskWrapper::LockFile(at, name, make, lock, made);
    }
    int work_files = 0;
    FakeDisk* fake = nullptr;
    std::vector<bool> left_there;
  } failing(&disk);
  failing.fake = &disk;
  disk_in_use = &failing;
  disk.AddFile("/t/a.bbs", "A.ARC\r\n");
  disk.AddFile("/t/b.bbs", "B.ARC\r\n");
  disk.AddFile("/t/c.bbs", "C.ARC\r\n");
  EXPECT_EQ(Run({Spat()}, {"a.bbs", "b.bbs", "missing.bbs", "c.bbs"}), 5);
  EXPECT_EQ(disk.Read("/t/a.bbs"), "A.ZIP\r\n");
  EXPECT_EQ(disk.Read("/t/b.bbs"), "B.ARC\r\n");
  EXPECT_EQ(disk.Read("/t/c.bbs"), "C.ZIP\r\n");
  EXPECT_EQ(disk.open_files(), 0);

  failing.work_files = 0;
  disk.AddFile("/t/a.bbs", "A.ARC\r\n");
  disk.AddFile("/t/b.bbs", "B.ARC\r\n");
  EXPECT_EQ(Run({Spat()}, {"a.bbs", "b.bbs", "missing.bbs"}), 5);
  EXPECT_EQ(failing.left_there, std::vector<bool>(7, false))
      << "a stopped listing's work file stayed";
  EXPECT_FALSE(disk.Exists("/t/arcs/dirwrk"));
  EXPECT_EQ(disk.Read("/t/b.bbs"), "B.ARC\r\n");

  EXPECT_EQ(Run({Spat()}, {"missing.bbs", "a.bbs"}), 1);
  EXPECT_EQ(Run({Spat()}, {"a.bbs", "a.bbs"}), 0);
}

// What the disk says is no regular file is refused before it is opened for
// writing, and after the open, should the name have changed hands.
TEST_F(FilomendScreen, NoRegularFileIsRefused) {
  struct OtherKind : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    int StatTarget(std::string_view at, std::string_view name, FileInfo* info) override {
      const int rc = DiskWrapper::StatTarget(at, name, info);
      if (rc == kDosOk && name.ends_with("files.bbs")) info->kind = FileKind::kOther;
      return rc;
    }
    bool OpensForUpdate(std::string_view at, std::string_view name) override {
      opened_for_update = opened_for_update || name.ends_with("files.bbs");
      return DiskWrapper::OpensForUpdate(at, name);
    }
    bool opened_for_update = false;
  } other(&disk);
  disk_in_use = &other;
  disk.AddFile("/t/files.bbs", "A.ARC\r\n");
  EXPECT_EQ(Run({Spat()}, {"files.bbs"}), 1);
  EXPECT_FALSE(other.opened_for_update);
  EXPECT_EQ(disk.Read("/t/files.bbs"), "A.ARC\r\n");
  EXPECT_EQ(Row(5, 1, 50), "files.bbs is no regular file but a FIFO, a device ");
  EXPECT_EQ(screen.At(5, 1).attr, 12);
  EXPECT_EQ(disk.open_files(), 0);
  EXPECT_FALSE(disk.Exists("/t/arcs/dirwrk"));
}

// The archiver directory on another file system: the new text is written
// once, straight beside the listing, and renamed onto it; dirwrk, the
// run's lock, is never written and goes as it would with the text. A
// failed write leaves the listing as it was and no copy beside it.
TEST_F(FilomendScreen, AcrossFileSystemsTheNewTextIsWrittenBesideTheListing) {
  struct Opened : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    std::vector<std::string> written;
    int Open(std::string_view at, std::string_view name, OpenMode mode,
             std::unique_ptr<DiskFile>* file) override {
      if (mode != OpenMode::kRead && !name.ends_with(".log")) written.emplace_back(name);
      return DiskWrapper::Open(at, name, mode, file);
    }
  };
  disk.Mount("/t/arcs");
  const std::string listing = "A.ARC  an arc\r\nB.TXT\r\n" + std::string(4000, 'x') + "\r\n";
  disk.AddFile("/t/files.bbs", listing, 0640);
  Opened opened(&disk);
  disk_in_use = &opened;
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "the disk fills" : "room enough");
    disk.free_space = full ? 1000 : std::uint64_t{1} << 30;
    opened.written.clear();
    const int code = Run({Spat()}, {"files.bbs"});
    if (full) {
      EXPECT_EQ(code, 101);
      EXPECT_EQ(disk.Read("/t/files.bbs"), listing);
    } else {
      EXPECT_EQ(code, 0) << said;
      EXPECT_EQ(disk.Read("/t/files.bbs"), "A.ZIP  an arc\r\n" + listing.substr(15));
      EXPECT_EQ(disk.Mode("/t/files.bbs"), 0640);
    }
    std::vector<std::string> tree = disk.Tree("/t");
    std::erase_if(tree, [](const std::string& n) { return n.ends_with(".log"); });
    EXPECT_EQ(tree, (std::vector<std::string>{"/t/arcs/", "/t/files.bbs"}));
    ASSERT_EQ(opened.written.size(), 1u);
    EXPECT_TRUE(opened.written[0].ends_with("/.files.bbs.filomend")) << opened.written[0];
    EXPECT_EQ(disk.open_files(), 0);
  }
}

struct LinkRow {
  const char* row;
  const char* given;  // the listing's name as given, in /t
  Owner link;         // of /t/link (to area) and /t/files.bbs (to area/files.bbs)
  Owner file;         // of /t/area/files.bbs
  std::uint32_t mode;
  std::uint32_t self;  // the account the run is
  const char* way;     // the link the refusal names; nullptr: rewritten
};
constexpr std::uint32_t kBoard = 1001, kGroup = 50;
constexpr Owner kB{kBoard, kBoard}, kRoot{0, 0};
const LinkRow kLinkRows[] = {
    {"the account's link to root's file", "files.bbs", kB, kRoot, 0644, 0, "/t/files.bbs"},
    {"to a file of its own", "files.bbs", kB, kB, 0644, 0, nullptr},
    {"to its own, read-only", "files.bbs", kB, kB, 0444, 0, "/t/files.bbs"},
    {"to its group's", "files.bbs", kB, {0, kGroup}, 0664, 0, nullptr},
    {"to another group's", "files.bbs", kB, {0, 60}, 0664, 0, "/t/files.bbs"},
    {"to one every account may write", "files.bbs", kB, kRoot, 0666, 0, nullptr},
    {"a directory link on the way", "link/files.bbs", kB, kRoot, 0644, 0, "/t/link"},
    {"root's link to the account's link", "root.bbs", kB, kRoot, 0644, 0, "/t/files.bbs"},
    {"root's link to the account's, to its file", "root.bbs", kB, kB, 0644, 0, nullptr},
    {"root's link", "files.bbs", kRoot, kRoot, 0644, 0, nullptr},
    {"the run's own link", "files.bbs", {2000, 2000}, kRoot, 0644, 2000, nullptr},
    {"no link", "area/files.bbs", kB, kRoot, 0644, 0, nullptr},
};

// A link of another account than the run's and root's is that account's
// word for where the listing is: followed only to a file it could write
// itself. Root is the run's account here, unless a row says otherwise.
TEST_F(FilomendScreen, AnotherAccountsLinkLeadsOnlyWhereThatAccountCouldWrite) {
  accounts.names[kBoard] = "board";
  accounts.groups[kBoard] = {kBoard, kGroup};
  for (const LinkRow& r : kLinkRows) {
    SCOPED_TRACE(r.row);
    std::string failed;
    ASSERT_EQ(disk.EmptyDir("/", "/t", &failed), kDosOk) << failed;
    disk.AddDir("/t/arcs");
    disk.AddFile("/t/area/files.bbs", "A.ARC\r\n", r.mode);
    ASSERT_EQ(disk.SetOwner("/", "/t/area/files.bbs", r.file), kDosOk);
    disk.AddLink("/t/files.bbs", "area/files.bbs", r.link);
    disk.AddLink("/t/link", "area", r.link);
    disk.AddLink("/t/root.bbs", "files.bbs");
    disk.self_user = r.self;
    const int code = Run({Spat()}, {r.given});
    if (r.way != nullptr) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(disk.Read("/t/area/files.bbs"), "A.ARC\r\n");
      EXPECT_NE(Shown().find(std::string(r.given) + " is reached through " + r.way +
                             ", a link owned by board (user id 1001), to a file that account "
                             "could not write: left as it is"),
                std::string::npos)
          << Shown();
      EXPECT_EQ(disk.List("/t/arcs"), std::vector<std::string>{"trovex.log"});
    } else {
      EXPECT_EQ(code, 0) << said;
      EXPECT_EQ(disk.Read("/t/area/files.bbs"), "A.ZIP\r\n");
      EXPECT_EQ(disk.Mode("/t/area/files.bbs"), r.mode);
    }
    EXPECT_TRUE(disk.Exists("/t/files.bbs") && !disk.IsDir("/t/files.bbs"));
    EXPECT_EQ(disk.open_files(), 0);
  }
}

// The account's link turned to a file of its own once the listing's
// directory is held: the file judged is the one the run would write.
TEST_F(FilomendScreen, AnotherAccountsLinkTurnedAsideIsJudgedByTheFileHeld) {
  struct Turning : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    int HoldDir(std::string_view at, std::string_view dir, HoldAs as,
                std::unique_ptr<HeldDir>* held) override {
      const int rc = DiskWrapper::HoldDir(at, dir, as, held);
      if (dir == "/t/area") {
        fake->Erase("/", "/t/files.bbs");
        fake->AddLink("/t/files.bbs", "mine.bbs", {1001, 1001});
      }
      return rc;
    }
    FakeDisk* fake = nullptr;
  } turning(&disk);
  turning.fake = &disk;
  disk_in_use = &turning;
  disk.AddFile("/t/area/files.bbs", "A.ARC\r\n");
  disk.AddFile("/t/mine.bbs", "B.ARC\r\n");
  ASSERT_EQ(disk.SetOwner("/", "/t/mine.bbs", {1001, 1001}), kDosOk);
  disk.AddLink("/t/files.bbs", "area/files.bbs", {1001, 1001});
  EXPECT_EQ(Run({Spat()}, {"files.bbs"}), 1);
  EXPECT_EQ(disk.Read("/t/area/files.bbs"), "A.ARC\r\n");
  EXPECT_EQ(disk.Read("/t/mine.bbs"), "B.ARC\r\n");
}

// The run's own files are written, moved and copied from only as it made
// them: one given to another file between (by whoever may write the
// archiver directory or the listing's) stops the run before the listing
// changes, and the other file stays as it was. The names change hands as
// the listing is about to be replaced.
TEST_F(FilomendScreen, OwnFilesGivenToAnotherFileStopTheRun) {
  struct Swapping : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    int Open(std::string_view at, std::string_view name, OpenMode mode,
             std::unique_ptr<DiskFile>* file) override {
      if (mode == OpenMode::kOverwrite && name == swap && swap_at_open) Swap();
      // Armed as the new text is opened.
      const bool text = name.ends_with("dirwrk") || name.ends_with(".filomend");
      if (text && (mode == OpenMode::kOverwrite || mode == OpenMode::kMakeNew)) armed = true;
      return DiskWrapper::Open(at, name, mode, file);
    }
    int RealName(std::string_view at, std::string_view name, std::string* real) override {
      if (armed && !swap_at_open && name.ends_with("files.bbs")) Swap();
      return DiskWrapper::RealName(at, name, real);
    }
    void Swap() {
      if (swapped) return;
      swapped = true;
      fake->Erase("/", swap);
      fake->AddFile(swap, "someone's\n", 0604);
    }
    FakeDisk* fake = nullptr;
    std::string swap;
    bool swap_at_open = false, armed = false, swapped = false;
  };
  const struct {
    const char* row;
    const char* swap;
    bool at_open;  // as the work file is opened for the text, not as the listing is replaced
    bool other_file_system;
    const char* said;
  } rows[] = {
      {"dirwrk, after its lock made it", "/t/arcs/dirwrk", true, false,
       "Runtime error 5 at create /t/arcs/dirwrk.\n"},
      {"dirwrk, after the text went in", "/t/arcs/dirwrk", false, false,
       "Runtime error 5 at open /t/arcs/dirwrk.\n"},
      {"the text beside the listing", "/t/.files.bbs.filomend", false, true,
       "Runtime error 5 at rename /t/.files.bbs.filomend.\n"},
      {"the listing, after it was read", "/t/files.bbs", false, false,
       "Runtime error 5 at open /t/files.bbs.\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    std::string failed;
    ASSERT_EQ(disk.EmptyDir("/", "/t", &failed), kDosOk) << failed;
    disk.AddDir("/t/arcs");
    if (r.other_file_system) disk.Mount("/t/arcs");
    disk.AddFile("/t/files.bbs", "A.ARC\r\n");
    Swapping swapping(&disk);
    swapping.fake = &disk;
    swapping.swap = r.swap;
    swapping.swap_at_open = r.at_open;
    disk_in_use = &swapping;
    EXPECT_EQ(Run({Spat()}, {"files.bbs"}), 5);
    EXPECT_TRUE(swapping.swapped);
    EXPECT_EQ(said, r.said);
    EXPECT_EQ(disk.Read(r.swap), "someone's\n");
    EXPECT_EQ(disk.Mode(r.swap), 0604);
    if (r.swap != std::string("/t/files.bbs")) {
      EXPECT_EQ(disk.Read("/t/files.bbs"), "A.ARC\r\n");
    }
    EXPECT_FALSE(disk.Exists("/t/arcs/dirwrk.done"));
    EXPECT_EQ(disk.open_files(), 0);
    disk_in_use = nullptr;
  }
}

// A stopped run's copy is finished only from a mark and a work file that
// are regular files of this run's account or root's, as the files opened
// show, onto the listing given. Otherwise both stay, with a message.
TEST_F(FilomendScreen, AStoppedCopyIsFinishedOnlyFromFilesOfOurOwn) {
  // A check by name that a swap fooled: only the files opened can tell.
  struct Blind : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    bool OthersMayChange(std::string_view, std::string_view, std::string*) override {
      return false;
    }
  };
  const std::string new_text = "GAMES.ZIP  a game\r\n";
  const struct {
    const char* row;
    std::uint32_t self, mark_owner, work_owner;
    bool mark_is_link, names_other, blind;
    const char* says;        // on the screen; nullptr: finished
    bool cut_short = false;  // the work file a byte shorter than the mark says
  } rows[] = {
      {"root's own, root running", 0, 0, 0, false, false, false, nullptr},
      {"the running account's own", 1001, 1001, 1001, false, false, false, nullptr},
      {"root's, another account running", 1001, 0, 0, false, false, false, nullptr},
      {"a mark of another account's", 0, 2000, 0, false, false, false,
       " a stopped run's copy of dirwrk over /t/files.bbs is left as it is: /t/arcs/dirwrk.done "
       "belongs to the account with user id 2000.. nothing was done"},
      {"the same, the name's check fooled", 0, 2000, 0, false, false, true,
       " a stopped run's copy of dirwrk over /t/files.bbs is left as it is: /t/arcs/dirwrk.done "
       "belongs to the account with user id 2000.. nothing was done"},
      {"a work file of another account's, the name's check fooled", 1001, 1001, 2000, false, false,
       true,
       " a stopped run's copy of dirwrk over /t/files.bbs is left as it is: /t/arcs/dirwrk "
       "belongs to the account with user id 2000.. nothing was done"},
      {"a link for a mark", 0, 0, 0, true, false, false,
       " /t/arcs/dirwrk.done is no regular file: left as it is, and so is /t/arcs/dirwrk.. "
       "nothing was done"},
      {"a work file cut short", 0, 0, 0, false, false, false,
       " a stopped run was copying dirwrk over /t/files.bbs, and dirwrk is no longer whole: put "
       "the listing back from a copy.. nothing was done",
       true},
      {"a mark naming another file", 0, 0, 0, false, true, false,
       " a stopped run was copying dirwrk over /t/decoy: FILOMEND /t/decoy finishes it.. nothing "
       "was done"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    std::string failed;
    ASSERT_EQ(disk.EmptyDir("/", "/t", &failed), kDosOk) << failed;
    disk.AddDir("/t/arcs");
    disk.AddFile("/t/files.bbs", "GAMES.ARC  a ga");
    disk.AddFile("/t/decoy", "root's own\n", 0600);
    disk.AddFile("/t/arcs/dirwrk", r.cut_short ? new_text.substr(1) : new_text);
    const std::string mark = CopyMarkText(
        {r.names_other ? "/t/decoy" : "/t/files.bbs", new_text.size()}, "/t/arcs/dirwrk");
    if (r.mark_is_link) {
      disk.AddFile("/t/elsewhere", mark);
      disk.AddLink("/t/arcs/dirwrk.done", "/t/elsewhere");
    } else {
      disk.AddFile("/t/arcs/dirwrk.done", mark);
      ASSERT_EQ(disk.SetOwner("/", "/t/arcs/dirwrk.done", {r.mark_owner, r.mark_owner}), kDosOk);
    }
    ASSERT_EQ(disk.SetOwner("/", "/t/arcs/dirwrk", {r.work_owner, r.work_owner}), kDosOk);
    disk.self_user = r.self;
    Blind blind(&disk);
    disk_in_use = r.blind ? &blind : nullptr;
    const int code = Run({Spat()}, {"files.bbs"});
    EXPECT_EQ(disk.Read("/t/decoy"), "root's own\n");
    if (r.says == nullptr) {
      EXPECT_EQ(code, 0) << said;
      EXPECT_EQ(disk.Read("/t/files.bbs"), new_text);
      EXPECT_FALSE(disk.Exists("/t/arcs/dirwrk.done"));
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_NE(Shown().find(r.says), std::string::npos) << Shown();
      EXPECT_EQ(disk.Read("/t/files.bbs"), "GAMES.ARC  a ga");
      EXPECT_EQ(disk.Read("/t/arcs/dirwrk"), r.cut_short ? new_text.substr(1) : new_text);
      EXPECT_TRUE(disk.Exists("/t/arcs/dirwrk.done"));
    }
    EXPECT_EQ(disk.open_files(), 0);
  }
  disk_in_use = nullptr;
}

// The listing's directory is held once its real name is found, and the
// archiver directory too; the listing is then named in the held directory
// only, never by the link it was given as.
TEST_F(FilomendScreen, TheDirectoriesAreHeldAndTheListingNamedInItsOwn) {
  struct Recording : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    int HoldDir(std::string_view at, std::string_view dir, HoldAs as,
                std::unique_ptr<HeldDir>* held) override {
      held_dirs.push_back(std::string(at) + " " + std::string(dir) +
                          (as == HoldAs::kNamed ? " named" : " own"));
      return DiskWrapper::HoldDir(at, dir, as, held);
    }
    int Open(std::string_view at, std::string_view name, OpenMode mode,
             std::unique_ptr<DiskFile>* file) override {
      if (name.ends_with("files.bbs")) opened.emplace_back(name);
      return DiskWrapper::Open(at, name, mode, file);
    }
    std::vector<std::string> held_dirs, opened;
  } recording(&disk);
  disk_in_use = &recording;
  disk.AddFile("/t/area/files.bbs", "A.ARC\r\n");
  disk.AddLink("/t/files.bbs", "area/files.bbs");
  ASSERT_EQ(Run({Spat()}, {"files.bbs"}), 0) << said;
  EXPECT_EQ(disk.Read("/t/area/files.bbs"), "A.ZIP\r\n");
  EXPECT_EQ(recording.held_dirs,
            (std::vector<std::string>{"/t /t/arcs named", "/t /t/area named"}));
  ASSERT_FALSE(recording.opened.empty());
  for (const std::string& name : recording.opened) EXPECT_EQ(name, "/t/area/files.bbs");
}

// A work file left in the archiver directory by another account is not
// this run's to write the listing's text into (nor to give the listing's
// owner): the run stops, and both stay as they were.
TEST_F(FilomendScreen, AnotherAccountsWorkFileIsNotWritten) {
  for (std::uint32_t owner : {0u, 2000u}) {
    SCOPED_TRACE(owner);
    disk.AddFile("/t/files.bbs", "A.ARC\r\n");
    disk.AddFile("/t/arcs/dirwrk", "its own\n");
    ASSERT_EQ(disk.SetOwner("/", "/t/arcs/dirwrk", {owner, owner}), kDosOk);
    disk.self_user = 1001;
    const int code = Run({Spat()}, {"files.bbs"});
    if (owner == 0) {
      EXPECT_EQ(code, 0) << said;
      EXPECT_EQ(disk.Read("/t/files.bbs"), "A.ZIP\r\n");
    } else {
      EXPECT_EQ(code, 5);
      EXPECT_EQ(said, "Runtime error 5 at create /t/arcs/dirwrk.\n");
      EXPECT_EQ(disk.Read("/t/files.bbs"), "A.ARC\r\n");
      EXPECT_EQ(disk.Read("/t/arcs/dirwrk"), "its own\n");
    }
  }
}

}  // namespace
