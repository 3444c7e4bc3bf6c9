// The work list builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "cleaner/cleaner.h"
#include "host/clock.h"
#include "testing/cleaner_world.h"

namespace cleaner_test {
namespace {

class WorkListTest : public CleanerWorld {
 protected:
  void SetUp() override {
    CleanerWorld::SetUp();
    s_.settings.start_dir = work_;
    Dir("files");
  }
  // A file dated in local time.
  void Dated(const std::string& path, int year, int mon, int day, int h, int m, int sec) {
    File(path, "x");
    disk_.SetTime(Path(path), UnixTime({year, mon, day, 0, h, m, sec}));
  }
  // The exit code when the builder ends the run through Stop, -1 when it returns.
  int Build(const std::string& argument) {
    return StopCode([&] { BuildWorkList(s_, Text(argument)); });
  }
  std::string WorkList() { return Read("pakf.wrk"); }
};

TEST_F(WorkListTest, ThreeLinesPerZipWithSignedTimeAndDate) {
  // 16:00:00 is 16 << 11 = 32768, one past the largest signed 16-bit number, so it is listed as
  // -32768.
  Dated("files/UPLOAD1.ZIP", 2001, 7, 14, 16, 0, 0);
  // 23 << 11 | 59 << 5 | 29 is 49021, as DOS counts seconds in twos; less 65536 that is -16515.
  Dated("files/b.zip", 1999, 12, 31, 23, 59, 58);
  Dated("files/c.zip", 1991, 3, 1, 10, 30, 0);
  // Years count from 1980: 64 << 9 | 1 << 5 | 1 is 32801, so this date turns negative too, -32735.
  Dated("files/d.zip", 2044, 1, 1, 0, 0, 0);
  // None of these may be listed: no dot, another extension, nothing before the dot, or a work name
  // of the cleaner's own. The last one ends in ".ZIP", so the extension test alone would let it
  // through.
  for (const char* other : {"files/FILEZIP", "files/ZIP", "files/A.ARC", "files/.zip",
                            "files/.x.zip.cleaner-keep", "files/.x.zip.cleaner-new.ZIP"})
    File(other, "x");
  Dir("files/dir.zip");
  disk_.AddLink(Path("files/link.zip"), "c.zip");

  EXPECT_EQ(Build("files"), -1);
  const std::string expected = "files/UPLOAD1.ZIP\r\n-32768\r\n" +
                               std::to_string((21 << 9) | (7 << 5) | 14) +
                               "\r\n"
                               "files/b.zip\r\n-16515\r\n" +
                               std::to_string((19 << 9) | (12 << 5) | 31) +
                               "\r\n"
                               "files/c.zip\r\n21440\r\n5729\r\n"
                               "files/d.zip\r\n0\r\n" +
                               std::to_string(((64 << 9) | (1 << 5) | 1) - 65536) + "\r\n";
  EXPECT_EQ(WorkList(), expected);
  // The literal is split before "found" because \xCD followed by f would be read as one longer hex
  // escape.
  EXPECT_EQ(
      transcript_.Texts(),
      (std::vector<std::string>{"files/UPLOAD1.ZIP", "files/b.zip", "files/c.zip", "files/d.zip",
                                "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
                                "found" +
                                    std::string(13, '\xCD')}));
  // The closing rule is written without a line end, so it still stands in the open line; & 15
  // leaves the foreground colour.
  EXPECT_EQ(transcript_.open.attrs.front() & 15, kWhite);
  // The listing went out as one burst; lines after it go out one by one again.
  EXPECT_FALSE(screen_.output_held());

  // The entry loop's reading gives back the very words.
  TextFile f;
  Reset(f, s_.here, "pakf.wrk");
  const std::uint16_t words[][2] = {{0x8000, (21 << 9) | (7 << 5) | 14},
                                    {0xBF7D, (19 << 9) | (12 << 5) | 31},
                                    {21440, 5729},
                                    {0, (64 << 9) | (1 << 5) | 1}};
  // & 0xFFFF turns the signed number back into its word: -16515 gives 49021, which is 0xBF7D. The
  // first ReadLine of each round passes over the path.
  for (const auto& w : words) {
    ReadLine(f);
    EXPECT_EQ(static_cast<std::uint16_t>(ReadNumberLine(f) & 0xFFFF), w[0]);
    EXPECT_EQ(static_cast<std::uint16_t>(ReadNumberLine(f) & 0xFFFF), w[1]);
  }
  EXPECT_TRUE(ReadLine(f).empty());
}

// The prefix keeps the operand's spelling, "./files/" included, while the name comes from the
// disk: "u*.ZIP" matches whatever the case and still lists "Up Load.zip".
TEST_F(WorkListTest, PrefixAsTypedAndNamesAsTheHostHasThem) {
  struct {
    const char* argument;
    const char* first_line;
  } const cases[] = {
      {"*.*", "Up Load.zip"},
      {"files", "files/Up Load.zip"},
      {"files/", "files/Up Load.zip"},
      {"./files", "./files/Up Load.zip"},
      {"files/u*.ZIP", "files/Up Load.zip"},
  };
  File("files/Up Load.zip", "x");
  File("Up Load.zip", "x");
  for (const auto& c : cases) {
    EXPECT_EQ(Build(c.argument), -1) << c.argument;
    std::string list = WorkList();
    EXPECT_EQ(list.substr(0, list.find('\r')), c.first_line) << c.argument;
    // Each case writes to the same list file; one archive is three line ends, so appending would
    // show 6 at the second case.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3)
        << c.argument;  // replaced, not added to
  }
}

TEST_F(WorkListTest, NamesTheWorkListCannotHoldAreRefused) {
  File("files/line\nbreak.zip", "x");
  // The name is 255 characters, but FitsWorkList measures the whole path, 261 with "files/".
  File("files/" + std::string(251, 'n') + ".zip", "x");
  File("files/ok.zip", "x");
  EXPECT_EQ(Build("files"), -1);
  EXPECT_EQ(WorkList().substr(0, 14), "files/ok.zip\r\n");
  EXPECT_EQ(WorkList().find("break"), std::string::npos);
  EXPECT_TRUE(transcript_.Has(
      "  not listed, the name cannot stand in the work list: files/line\nbreak.zip"));
  // ListArchives puts the former colour back after each refusal, so the light red must not spill
  // onto the names listed after it.
  EXPECT_EQ(transcript_.ColorOf("files/ok.zip"), 7);
}

TEST_F(WorkListTest, WithLooseTheArcAndPakArchivesAreListedToo) {
  for (const char* name : {"files/A.ARC", "files/b.pak", "files/C.PAK", "files/Mixed.Arc",
                           "files/d.zip", "files/e.txt", "files/.arc", "files/.A.ARC.cleaner-keep",
                           "files/.A.ARC.cleaner-new.ZIP", "files/ARC"})
    File(name, "x");
  Dir("files/dir.arc");
  const struct {
    bool loose;
    std::string argument;
    std::vector<std::string> listed;
  } cases[] = {
      {false, "files", {"files/d.zip"}},
      {true,
       "files",
       {"files/A.ARC", "files/C.PAK", "files/Mixed.Arc", "files/b.pak", "files/d.zip"}},
      {true, "files/*.zip", {"files/d.zip"}},
      {true, "files/?.arc", {"files/A.ARC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument + (c.loose ? " --loose" : ""));
    s_.settings.loose = c.loose;
    EXPECT_EQ(Build(c.argument), -1);
    std::vector<std::string> listed;
    std::istringstream in(WorkList());
    for (std::string line; std::getline(in, line);) {
      // getline stops at the line feed, so the carriage return is cut off here; the two reads
      // after it pass over time and date.
      listed.push_back(line.substr(0, line.size() - 1));
      std::getline(in, line);
      std::getline(in, line);
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
  }
}

// FindAny is given no name filter, so readme.txt is enough to keep the missing-directory window
// away; the listing's filter then takes nothing and the list is written empty.
TEST_F(WorkListTest, NoZipArchivesGiveAnEmptyList) {
  File("files/readme.txt", "x");
  EXPECT_EQ(Build("files"), -1);
  EXPECT_EQ(WorkList(), "");
}

TEST_F(WorkListTest, MissingDirectoryWindowWaitsForAKeyAndLeavesIt) {
  Dir("onlydirs");
  Dir("onlydirs/sub");
  File("files/a.txt", "x");
  File("locked/a.zip", "x");
  // Without permissions the search fails with something other than kNoMoreFiles, which makes it
  // code 1 although a zip lies inside.
  disk_.SetMode("/", Path("locked"), 0);
  // An existing directory that holds nothing to clean is a job done; a
  // missing or unreadable one is not.
  struct Case {
    const char* arg;
    // What BuildWorkList makes of FindAny's answer. "missing" has no dot and is taken as a
    // directory that is not there; "no.such.pattern" has dots and is a pattern that matched
    // nothing in the start directory, so 0.
    int code;
  } const cases[] = {
      {"missing", 1},        {"files/*.pak", 0}, {"onlydirs", 0},
      {"/nonexistent/x", 1}, {"locked", 1},      {"no.such.pattern", 0},
  };
  for (const auto& [arg, code] : cases) {
    for (bool has_keyboard : {true, false}) {
      keyboard_ = FakeKeyboard();
      keyboard_.has_keyboard = has_keyboard;
      keyboard_.keys = {'y'};
      transcript_.windows.clear();
      EXPECT_EQ(Build(arg), code) << arg;
      EXPECT_EQ(transcript_.windows,
                std::vector<std::string>{"the sons of bits don't exist gizmonut..!"})
          << arg;
      EXPECT_EQ(keyboard_.waits, has_keyboard ? 1 : 0) << arg;
      EXPECT_EQ(keyboard_.keys.size(), 1u) << arg;  // the key stays for the shell
      EXPECT_EQ(std::string(screen_.RowText(10)), std::string(80, ' ')) << arg;  // closed again
      EXPECT_TRUE(screen_.windows.empty()) << arg;
      EXPECT_TRUE(screen_.CursorVisible()) << arg;
      // The run stops before Rewrite opens the list, so none is left behind.
      EXPECT_FALSE(Exists("pakf.wrk")) << arg;
    }
  }
}

TEST_F(WorkListTest, MissingDirectoryWindowAsDrawn) {
  // Seen while it waits: the key wait is where the window is up.
  struct Peek : FakeKeyboard {
    Screen* screen;
    std::vector<std::string> rows;
    std::vector<std::uint8_t> attrs;
    void WaitForKey() override {
      // The window covers rows 9 to 11 and columns 10 to 69; row 12 is its shadow. Rows and
      // columns count from 1, hence substr(9, 60) for column 10 onwards.
      for (int r = 9; r <= 12; ++r) rows.emplace_back(screen->RowText(r));
      for (int c : {10, 11, 40, 69, 70, 71}) attrs.push_back(screen->At(10, c).attr);
      attrs.push_back(screen->At(12, 40).attr);
    }
  } peek;
  peek.screen = &screen_;
  s_.keyboard = &peek;
  EXPECT_EQ(Build("missing"), 1);
  ASSERT_EQ(peek.rows.size(), 4u);
  EXPECT_EQ(peek.rows[0].substr(9, 60), "\xD5" + std::string(58, '\xCD') + "\xB8");
  // The message has 40 characters, so the 58 inside the frame leave 9 blanks on each side.
  EXPECT_EQ(peek.rows[1].substr(9, 60),
            "\xB3         the sons of bits don't exist gizmonut..!         \xB3");
  EXPECT_EQ(peek.rows[2].substr(9, 60), "\xD4" + std::string(58, '\xCD') + "\xBE");
  // frame, interior (blinking white), frame, shadow to the right, shadow below
  EXPECT_EQ(peek.attrs, (std::vector<std::uint8_t>{94, 143, 143, 94, 8, 8, 8}));
}

// Several operands make one work list, each operand's archives in turn and
// each archive once; an existing directory is a directory whatever its name.
TEST_F(WorkListTest, SeveralOperandsOneListInTheirOrder) {
  for (const char* f : {"files/a.zip", "files/B.ZIP", "files.orig/c.zip", "other/d.zip",
                        "other/readme.txt", "files.orig/x.txt"})
    File(f, "x");
  Dir("empty");
  // RealDirectory resolves the link to "files", so archives reached through "lnk" count as already
  // listed.
  disk_.AddLink(Path("lnk"), "files");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;  // -1: the builder returned, the run goes on
    std::vector<std::string> listed;
    // The first code other than 0: {"empty", "missing"} keeps 1, as the empty directory's 0 does
    // not take the place.
    int arguments_code;
    int windows;
  };
  const Case cases[] = {
      {"a directory with a dot", {"files.orig"}, -1, {"files.orig/c.zip"}, 0, 0},
      {"in the order given",
       {"other", "files"},
       -1,
       {"other/d.zip", "files/B.ZIP", "files/a.zip"},
       0,
       0},
      {"a shell-expanded list of zips",
       {"files/a.zip", "files/B.ZIP", "other/d.zip"},
       -1,
       {"files/a.zip", "files/B.ZIP", "other/d.zip"},
       0,
       0},
      {"one archive named twice is listed once",
       {"files", "files/a.zip", "./files/", "lnk"},
       -1,
       {"files/B.ZIP", "files/a.zip"},
       0,
       0},
      {"a missing one among them: the run goes on, its code kept",
       {"missing", "other"},
       -1,
       {"other/d.zip"},
       1,
       1},
      {"an empty one among them is a job done", {"other", "empty"}, -1, {"other/d.zip"}, 0, 1},
      {"none names anything", {"empty", "missing"}, 1, {}, 1, 2},
      {"none names anything, a missing one first", {"missing", "empty"}, 1, {}, 1, 2},
      {"none names anything, none missing", {"empty", "*.arc"}, 0, {}, 0, 2},
  };
  for (const Case& c : cases) {
    // A list left by the case before would make the Exists check below fail.
    Remove("pakf.wrk");
    transcript_ = Transcript();
    s_.settings.arguments_code = 0;
    std::vector<Text> args;
    for (const std::string& a : c.args) args.emplace_back(a);
    EXPECT_EQ(StopCode([&] { BuildWorkList(s_, args); }), c.code) << c.name;
    EXPECT_EQ(s_.settings.arguments_code, c.arguments_code) << c.name;
    EXPECT_EQ(static_cast<int>(transcript_.windows.size()), c.windows) << c.name;
    std::vector<std::string> listed;
    if (c.code == -1) {
      const std::string list = WorkList();
      // One round takes one record of three lines: `end` closes the path, and each skip jumps past
      // one more line end, the time's and then the date's. No path holds a line end, since
      // FitsWorkList refuses those.
      for (std::size_t at = 0; at < list.size();) {
        const std::size_t end = list.find("\r\n", at);
        listed.push_back(list.substr(at, end - at));
        at = end + 2;
        for (int skip = 0; skip < 2; ++skip) at = list.find("\r\n", at) + 2;
      }
    } else {
      EXPECT_FALSE(Exists("pakf.wrk")) << c.name;
    }
    EXPECT_EQ(listed, c.listed) << c.name;
  }
}

// The directory an operand's archives are in, for the locks as for the list.
TEST_F(WorkListTest, SearchForTakesAnExistingDirectoryWhateverItsName) {
  Dir("files.orig");
  File("up.zip", "x");
  struct Case {
    const char* arg;
    const char* prefix;
    const char* mask;
  } const cases[] = {
      {"files.orig", "files.orig/", "files.orig/*.*"},
      {"files.orig/", "files.orig/", "files.orig/*.*"},
      {"files", "files/", "files/*.*"},
      {"no.such", "", "no.such"},
      {"up.zip", "", "up.zip"},  // a file is a pattern that names itself
      {"files/*.zip", "files/", "files/*.zip"},
  };
  // For "files.orig" the derived mask equals the argument, so SearchFor asks the disk, finds a
  // directory and derives again from "files.orig/". "no.such" comes the same way but is not there,
  // and stays a pattern.
  for (const Case& c : cases) {
    SearchSpec search = SearchFor(s_, Text(c.arg));
    EXPECT_EQ(search.prefix, c.prefix) << c.arg;
    EXPECT_EQ(search.mask, c.mask) << c.arg;
  }
}

}  // namespace
}  // namespace cleaner_test
