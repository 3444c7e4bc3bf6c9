// FILOMEND run as a sysop runs it: in a directory of its own, with SPAT set
// or not, its output going to a pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "tests/e2e_util.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;

// Each test gets a fresh temporary directory with an empty arcs directory in it, which is what
// SPAT names unless the test says otherwise. The program is run from the temporary directory. The
// log (trovex.log) and the work file (dirwrk) are looked for in arcs, and the listing's temporary
// copy beside the listing itself.
class FilomendRun : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without arcs.
  void SetUp() override { ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0); }

  // spat_entry is a whole NAME=value entry, not just a value. That lets a test leave SPAT out by
  // passing another name, or set it to nothing with "SPAT=". An empty string selects the default,
  // arcs without a trailing slash.
  e2e::RunResult Filomend(const std::vector<std::string>& args,
                          const std::string& spat_entry = "") {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=dumb"};
    env.push_back(spat_entry.empty() ? "SPAT=" + (dir / "arcs") : spat_entry);
    return e2e::Run(e2e::Built("FILOMEND"), args, env, dir.path());
  }
  std::string Log() { return ReadFile(dir / "arcs/trovex.log"); }

  e2e::TempDir dir;
};

// The hour may be padded with a space, so both "time  9:05:07 a.m." and "time 12:05:07 p.m."
// match. The pattern is not anchored: a test that cares where the header stands must check the
// match position itself.
const std::regex kHeader(
    "\r\nFILOMEND runlog\\. [A-Z][a-z]+day [A-Z][a-z]+ \\d{1,2}, \\d{4} "
    "time [ \\d]\\d?:\\d\\d:\\d\\d [ap]\\.m\\.\r\n");

TEST_F(FilomendRun, RewritesTheListingAndLogsTheCount) {
  const std::string listing = dir / "files.bbs";
  // Three names change: FOO.ARC, foo.pak and BAR.PAK. The new extension takes the case of the old
  // one, and leading blanks do not matter. Foo.Arc stays because its extension is in mixed case,
  // and the last FOO.ARC because a tab follows it instead of a space.
  WriteFile(listing,
            "FOO.ARC   12345  An old archive\r\n"
            "foo.pak text after\r\n"
            "Foo.Arc stays\r\n"
            "   BAR.PAK indented\r\n"
            "FOO.ARC\tTab stays\r\n"
            "\r\n");
  // A mode set explicitly makes the later permission check independent of the umask and of how the
  // file was first written.
  ASSERT_EQ(chmod(listing.c_str(), 0640), 0);

  e2e::RunResult r = Filomend({listing});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadFile(listing),
            "FOO.ZIP   12345  An old archive\r\n"
            "foo.zip text after\r\n"
            "Foo.Arc stays\r\n"
            "   BAR.ZIP indented\r\n"
            "FOO.ARC\tTab stays\r\n"
            "\r\n");
  struct stat st;
  ASSERT_EQ(stat(listing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the listing keeps its permissions";
  // Neither the work file in arcs nor the temporary copy beside the listing may outlive a
  // successful run.
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk"));
  EXPECT_FALSE(e2e::Exists(dir / ".files.bbs.filomend"));

  std::smatch m;
  std::string log = Log();
  ASSERT_TRUE(std::regex_search(log, m, kHeader)) << log;
  // regex_search would also accept a header further on, so position 0 proves that nothing comes
  // before it. Comparing the whole suffix below proves that nothing extra follows the count.
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(m.suffix().str(), "specified file " + listing +
                                  " is upgrading.\r\n file upgrade is done..\r\n"
                                  " number of filenames changed is 3\r\n");

  for (const char* text : {"║  Filomend...   ║", "resetting and checking file..",
                           "the dirs are checked and updated boss...!",
                           "3 filenames were changed..", "╔══FILOMEND══╗", "arcs sunk boss"})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << " missing from:\n" << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "no control sequences on a pipe";
}

TEST_F(FilomendRun, AKilledRunsCopyBesideGoesWithTheNextRun) {
  const std::string listing = dir / "files.bbs";
  WriteFile(listing, "A.ARC\r\n");
  // The leftover has other contents than the listing, so if the run picked it up as input or
  // appended to it, the comparison below would fail.
  WriteFile(dir / ".files.bbs.filomend", "half a listing");
  ASSERT_EQ(Filomend({listing}).exit_code, 0);
  EXPECT_EQ(ReadFile(listing), "A.ZIP\r\n");
  EXPECT_FALSE(e2e::Exists(dir / ".files.bbs.filomend"));
}

// The contents are std::string and not const char* because some cases hold NUL bytes, which would
// end a C string early.
struct BytesCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST_F(FilomendRun, LineEndsMarksAndOddBytes) {
  // Whatever ends a line on input, CR LF ends it on output, and an empty file becomes one empty
  // line. A 0x1A mark is dropped when nothing but padding follows, but kept when text does.
  // Strings with NULs need their exact length: 9 bytes of text, 4 of marks and line end and 2 NULs
  // make 15. The mid-file literals are split after \x1a because the B that follows would otherwise
  // be read as another hex digit.
  const BytesCase cases[] = {
      {"LF line ends", "A.ARC x\nB.PAK y\nc.txt\n", "A.ZIP x\r\nB.ZIP y\r\nc.txt\r\n"},
      {"lone CR", "A.ARC x\rB.arc y", "A.ZIP x\r\nB.zip y\r\n"},
      {"empty file", "", "\r\n"},
      {"no final line end", "A.ARC x", "A.ZIP x\r\n"},
      {"mark at the end", "A.ARC x\r\n\x1a", "A.ZIP x\r\n"},
      {"mark with padding", std::string("A.ARC x\r\n\x1a\x1a\r\n\0\0", 15), "A.ZIP x\r\n"},
      {"mark mid-file keeps what follows",
       "A.ARC x\r\n\x1a"
       "B.ARC after the mark\r\n",
       "A.ZIP x\r\n\x1a"
       "B.ARC after the mark\r\n"},
      {"NUL and binary bytes", std::string("N\0.ARC \xff\xfe\x01 z\r\n", 14),
       std::string("N\0.ZIP \xff\xfe\x01 z\r\n", 14)},
      {"line over 255", "L.ARC " + std::string(400, 'x') + " tail\r\nS.PAK s\r\n",
       "L.ZIP " + std::string(400, 'x') + " tail\r\nS.ZIP s\r\n"},
      {"word over 255", std::string(300, 'W') + ".arc\r\n", std::string(300, 'W') + ".zip\r\n"},
  };
  for (const BytesCase& c : cases) {
    const std::string listing = dir / "files.bbs";
    WriteFile(listing, c.in);
    // Every case also passes a second argument, which must neither change the result nor cause an
    // error.
    e2e::RunResult r = Filomend({listing, "ignored-second-argument"});
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << r.output;
    EXPECT_EQ(ReadFile(listing), c.out) << c.name;
  }
}

TEST_F(FilomendRun, SpatMissingOrEmpty) {
  // The three entries cover SPAT absent, SPAT present but empty, and a longer name that merely
  // begins with SPAT, which must not be taken for it.
  for (const std::string& spat :
       std::vector<std::string>{"NOT_SPAT=1", "SPAT=", "SPATH=" + (dir / "arcs")}) {
    e2e::RunResult r = Filomend({"files.bbs"}, spat);
    EXPECT_EQ(r.exit_code, 1) << spat;
    EXPECT_NE(r.output.find("the environment variable SPAT is not set \n"
                            "check the documentation or run TROVEX for\n"
                            "online instructions..\n"),
              std::string::npos)
        << spat << "\n"
        << r.output;
    EXPECT_FALSE(e2e::Exists(dir / "arcs/trovex.log")) << spat;
  }
}

// The slash and 254 letters make a value of 255 characters, one more than the longest accepted.
TEST_F(FilomendRun, SpatTooLongIsRefused) {
  // 255 characters may be a longer value cut to fit: some other directory.
  e2e::RunResult r = Filomend({"files.bbs"}, "SPAT=/" + std::string(254, 'd'));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find("SPAT is longer than 254 characters"), std::string::npos) << r.output;
}

TEST_F(FilomendRun, SpatWithOrWithoutTrailingSlash) {
  const std::string listing = dir / "files.bbs";
  WriteFile(listing, "A.ARC\r\n");
  // The other tests pass the directory without a slash. With one added, the log must still land in
  // the same place.
  EXPECT_EQ(Filomend({listing}, "SPAT=" + (dir / "arcs") + "/").exit_code, 0);
  EXPECT_EQ(ReadFile(listing), "A.ZIP\r\n");
  EXPECT_TRUE(e2e::Exists(dir / "arcs/trovex.log"));
}

TEST_F(FilomendRun, NoArgumentShowsUsage) {
  e2e::RunResult r = Filomend({});
  EXPECT_EQ(r.exit_code, 1);
  for (const char* text :
       {" no file specified on command line. ", " syntax is FILOMEND path\\filename",
        " filomend c:\\dlnew\\files.bbs ", "╚══════════ "})
    EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
  std::smatch m;
  std::string log = Log();
  ASSERT_TRUE(std::regex_search(log, m, kHeader)) << log;
  // The header is in the log although the run was refused, so the log is started before the
  // arguments are checked. A change of that order would break this test.
  EXPECT_EQ(m.suffix().str(), "") << "only the header is logged";
}

TEST_F(FilomendRun, MissingOrReadOnlyListingIsRefused) {
  const std::string read_only = dir / "ro.bbs";
  WriteFile(read_only, "A.ARC\r\n");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  bool root = geteuid() == 0;  // root may write any file: it is no read-only one then
  // Root gets the arcs directory in place of the read-only file, since a directory cannot be
  // opened for writing even by root. The other two names cover a missing file and a missing parent
  // directory.
  for (const std::string& name : std::vector<std::string>{
           dir / "missing.bbs", dir / "nodir/files.bbs", root ? dir / "arcs" : read_only}) {
    e2e::RunResult r = Filomend({name});
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_NE(r.output.find("file specified..." + name), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("does not exist in this universe.."), std::string::npos);
  }
  EXPECT_EQ(ReadFile(read_only), "A.ARC\r\n");
}

TEST_F(FilomendRun, MissingArchiverDirectoryIsARunTimeError) {
  WriteFile(dir / "files.bbs", "A.ARC\r\n");
  e2e::RunResult r = Filomend({dir / "files.bbs"}, "SPAT=" + (dir / "nowhere"));
  // The exit code is the number of the run-time error, as in the message: 3 here and 101 in the
  // full disk test. Plain refusals exit with 1.
  EXPECT_EQ(r.exit_code, 3) << r.output;
  EXPECT_NE(r.output.find("Runtime error 3 at create " + (dir / "nowhere/trovex.log") + ".\n"),
            std::string::npos)
      << r.output;
  // The log could not be created, and the run must stop there, before it changes the listing.
  EXPECT_EQ(ReadFile(dir / "files.bbs"), "A.ARC\r\n");
}

TEST_F(FilomendRun, FullDiskLeavesTheListingAlone) {
  const std::string listing = dir / "files.bbs";
  WriteFile(listing, "A.ARC\r\nB.PAK\r\n");
  // Every write to /dev/full fails for lack of space, so a link to it under the work file's name
  // imitates a full disk without filling one.
  ASSERT_EQ(symlink("/dev/full", (dir / "arcs/dirwrk").c_str()), 0);
  e2e::RunResult r = Filomend({listing});
  EXPECT_EQ(r.exit_code, 101) << r.output;
  // The full buffer goes out when the work file is closed.
  EXPECT_NE(r.output.find("Runtime error 101 at close " + (dir / "arcs/dirwrk") + "."),
            std::string::npos)
      << r.output;
  // The listing may be replaced only after the work file has been closed without error, otherwise
  // a full disk would cost the sysop the listing.
  EXPECT_EQ(ReadFile(listing), "A.ARC\r\nB.PAK\r\n");
}

TEST_F(FilomendRun, LinkedListingIsRewrittenWhereItLies) {
  ASSERT_EQ(mkdir((dir / "area").c_str(), 0755), 0);
  WriteFile(dir / "area/files.bbs", "A.ARC\r\n");
  // The link's target is relative, so it is resolved from the directory that holds the link, not
  // from the one the program runs in.
  ASSERT_EQ(symlink("area/files.bbs", (dir / "files.bbs").c_str()), 0);
  ASSERT_EQ(Filomend({dir / "files.bbs"}).exit_code, 0);
  struct stat st;
  // lstat looks at the link itself, where stat would follow it and report the file behind it.
  ASSERT_EQ(lstat((dir / "files.bbs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(ReadFile(dir / "area/files.bbs"), "A.ZIP\r\n");
}

TEST_F(FilomendRun, DeviceIsWrittenNotReplaced) {
  const std::string dev = dir / "null";
  ASSERT_EQ(symlink("/dev/null", dev.c_str()), 0);
  e2e::RunResult r = Filomend({dev});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  struct stat st;
  // The device itself is examined, not the link in the test directory, because a run as root could
  // really replace it with a regular file.
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null must stay a device";
}

// The work file is moved into place when it can be; these make it a file
// with a second name, which must not move, to reach the other two ways.
TEST_F(FilomendRun, CopiesBesideWhenTheWorkFileCannotMove) {
  const std::string listing = dir / "files.bbs";
  WriteFile(listing, "A.ARC\r\n");
  ASSERT_EQ(chmod(listing.c_str(), 0604), 0);
  WriteFile(dir / "arcs/dirwrk", "");
  // The hard link raises the work file's link count to two, which is what rules out moving it. The
  // listing must then be rewritten by way of a copy made beside it.
  ASSERT_EQ(link((dir / "arcs/dirwrk").c_str(), (dir / "arcs/other-name").c_str()), 0);
  e2e::RunResult r = Filomend({listing});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadFile(listing), "A.ZIP\r\n");
  struct stat st;
  ASSERT_EQ(stat(listing.c_str(), &st), 0);
  // On this path the listing is a newly made file, so its old mode has to be carried over to it.
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk"));
  EXPECT_FALSE(e2e::Exists(dir / ".files.bbs.filomend"));
}

TEST_F(FilomendRun, CopiesBackInPlaceWhenNothingCanBeMadeBeside) {
  const std::string listing = dir / "files.bbs";
  WriteFile(listing, "A.ARC\r\n");
  WriteFile(dir / "arcs/dirwrk", "");
  ASSERT_EQ(link((dir / "arcs/dirwrk").c_str(), (dir / "arcs/other-name").c_str()), 0);
  // A directory where the new listing would go: no file can be made there.
  ASSERT_EQ(mkdir((dir / ".files.bbs.filomend").c_str(), 0755), 0);
  e2e::RunResult r = Filomend({listing});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // With the move and the copy beside both ruled out, the text has to be written into the existing
  // listing. The work file must still be removed afterwards.
  EXPECT_EQ(ReadFile(listing), "A.ZIP\r\n");
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk"));
}

}  // namespace
