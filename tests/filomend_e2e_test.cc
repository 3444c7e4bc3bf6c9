// FILOMEND run as a sysop runs it: in a directory of its own, with SPAT set
// or not, its output going to a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_util.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;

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

  // A run through the shell: `redirects` after the program (standard
  // error goes to err.txt beside the archiver directory), under a time
  // limit so that a run that hangs fails (exit code 124).
  struct Split {
    int exit_code;
    std::string out, err;
  };
  Split FilomendThrough(const std::vector<std::string>& args, const std::string& before = "",
                        const std::string& spat = "") {
    std::string line = before + "exec /usr/bin/timeout 20 \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i) line += " \"$" + std::to_string(i + 1) + "\"";
    line += " 2>\"" + (dir / "err.txt") + "\"";
    std::vector<std::string> all = {"-c", line, e2e::Built("FILOMEND")};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    env.push_back(spat.empty() ? "SPAT=" + (dir / "arcs") : spat);
    e2e::RunResult r = e2e::Run("/bin/sh", all, env, dir.path());
    return {r.exit_code, r.output, ReadFile(dir / "err.txt")};
  }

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
    e2e::RunResult r = Filomend({listing});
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

// A link in the work file's place (whoever may write the archiver
// directory can put one there) is neither followed nor written: not to a
// device, not to a file of someone's. The full disk that /dev/full once
// stood for here is the fault-injection tables' part.
TEST_F(FilomendRun, AWorkFileThatIsALinkIsNotWrittenThrough) {
  const std::string listing = dir / "files.bbs";
  WriteFile(dir / "decoy", "someone's own\n");
  for (const std::string& target : {std::string("/dev/full"), dir / "decoy"}) {
    SCOPED_TRACE(target);
    WriteFile(listing, "A.ARC\r\nB.PAK\r\n");
    unlink((dir / "arcs/dirwrk").c_str());
    ASSERT_EQ(symlink(target.c_str(), (dir / "arcs/dirwrk").c_str()), 0);
    e2e::RunResult r = Filomend({listing});
    EXPECT_EQ(r.exit_code, 5) << r.output;
    EXPECT_NE(r.output.find("Runtime error 5 at create " + (dir / "arcs/dirwrk") + "."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(ReadFile(listing), "A.ARC\r\nB.PAK\r\n");
    EXPECT_EQ(ReadFile(dir / "decoy"), "someone's own\n");
  }
}

// Root following another account's link to a file that account could not
// write is refused, naming both, also where root's own link leads to the
// account's; the same links to the account's own file are followed as
// ever. Only root can give a link away.
TEST_F(FilomendRun, AnotherAccountsLinkToAFileItCouldNotWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another account";
  constexpr uid_t kOther = 61001;  // no account of the host's
  ASSERT_EQ(mkdir((dir / "area").c_str(), 0755), 0);
  ASSERT_EQ(symlink("files.bbs", (dir / "root.bbs").c_str()), 0);
  for (const char* given : {"files.bbs", "root.bbs"}) {
    for (bool others_file : {false, true}) {
      SCOPED_TRACE(std::string(given) + (others_file ? ", the account's file" : ", root's file"));
      WriteFile(dir / "area/files.bbs", "A.ARC\r\n");
      ASSERT_EQ(chown((dir / "area/files.bbs").c_str(), others_file ? kOther : 0, 0), 0);
      unlink((dir / "files.bbs").c_str());
      ASSERT_EQ(symlink("area/files.bbs", (dir / "files.bbs").c_str()), 0);
      ASSERT_EQ(lchown((dir / "files.bbs").c_str(), kOther, kOther), 0);
      e2e::RunResult r = Filomend({dir / given});
      if (others_file) {
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_EQ(ReadFile(dir / "area/files.bbs"), "A.ZIP\r\n");
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_NE(r.output.find("is reached through " + (dir / "files.bbs") +
                                ", a link owned by user id 61001, to a file that account "
                                "could not write"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(ReadFile(dir / "area/files.bbs"), "A.ARC\r\n");
        EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk"));
      }
    }
  }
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

// A file that is no listing is refused with exit code 1 and left byte for
// byte: a rewrite would make its line ends CR LF and ruin it.
TEST_F(FilomendRun, ArchivesAndProgramsAreLeftAsTheyAre) {
  std::string arc_name = "GAME.EXE";
  arc_name.resize(13, '\0');
  const std::string lines = "A.ARC one\nB.PAK two\n";
  const struct {
    const char* name;
    std::string bytes;
    const char* kind;
  } cases[] = {
      {"plain.zip", std::string("PK\x03\x04\x0a\0\0\0\0\0", 10) + lines, "a zip archive"},
      {"empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'), "a zip archive"},
      {"old.arc", "\x1a\x08" + arc_name + std::string(14, '\x02') + lines, "an ARC or PAK archive"},
      {"files.gz", std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + lines, "a gzip file"},
      {"true", ReadFile("/bin/true"), "an ELF program"},
  };
  for (const auto& c : cases) {
    const std::string path = dir / c.name;
    WriteFile(path, c.bytes);
    e2e::RunResult r = Filomend({path});
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.output;
    EXPECT_EQ(ReadFile(path), c.bytes) << c.name;
    const std::string said = path + " is " + c.kind + ", not a listing: left as it is";
    EXPECT_NE(r.output.find(said + "\n"), std::string::npos) << said << "\n" << r.output;
    EXPECT_NE(Log().find(said + "\r\n"), std::string::npos) << c.name << "\n" << Log();
    EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk")) << c.name;
  }
}

// Root writes the listing's text into no work file of another account's
// (nor gives it the listing's owner, nor erases it): the run stops.
TEST_F(FilomendRun, AnotherAccountsWorkFileIsLeftAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another account";
  WriteFile(dir / "files.bbs", "A.ARC\r\n");
  WriteFile(dir / "arcs/dirwrk", "its own\n");
  ASSERT_EQ(chown((dir / "arcs/dirwrk").c_str(), 61001, 61001), 0);
  e2e::RunResult r = Filomend({dir / "files.bbs"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_NE(r.output.find("Runtime error 5 at create " + (dir / "arcs/dirwrk") + "."),
            std::string::npos)
      << r.output;
  EXPECT_EQ(ReadFile(dir / "files.bbs"), "A.ARC\r\n");
  EXPECT_EQ(ReadFile(dir / "arcs/dirwrk"), "its own\n");
  struct stat st;
  ASSERT_EQ(stat((dir / "arcs/dirwrk").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 61001u);
}

// A FIFO in the mark's place would hold the run for ever while it holds its
// locks, and every later run with it: it is looked at before it is opened,
// and left with a message.
TEST_F(FilomendRun, AFifoForTheMarkIsNotWaitedOn) {
  WriteFile(dir / "files.bbs", "A.ARC\r\n");
  ASSERT_EQ(mkfifo((dir / "arcs/dirwrk.done").c_str(), 0644), 0);
  const Split r = FilomendThrough({dir / "files.bbs"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.err.find(dir / "arcs/dirwrk.done" + " is no regular file: left as it is"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir / "files.bbs"), "A.ARC\r\n");
}

// A FIFO, a device or a pipe is no file that can be read and written
// back: refused at once, never waited on and never written to; a
// directory is reported missing, as it always was.
TEST_F(FilomendRun, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
  const std::string fifo = dir / "files.bbs";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // Held open for reading: whatever the run wrote into it would be there.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "null.bbs").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "area").c_str(), 0755), 0);
  WriteFile(dir / "area/keep.txt", "A.ARC\n");
  const char* kNoFile =
      " is no regular file but a FIFO, a device or a terminal: a listing must be a file that "
      "can be read and written back: left as it is";
  const struct {
    std::string name, before, said;
  } cases[] = {
      {fifo, "", fifo + kNoFile},
      {"/dev/null", "", std::string("/dev/null") + kNoFile},
      {dir / "null.bbs", "", dir / "null.bbs" + kNoFile},
      {"/dev/stdin", "printf 'A.ARC x\\r\\n' | ", std::string("/dev/stdin") + kNoFile},
      {dir / "area", "", "does not exist in this universe.."},
  };
  for (const auto& c : cases) {
    Split r = FilomendThrough({c.name}, c.before);
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.said + "\n"), std::string::npos) << c.said << "\n" << r.out;
    EXPECT_NE(r.err.find(c.said + "\n"), std::string::npos) << c.said << "\n" << r.err;
  }
  char buf[16];
  EXPECT_LE(read(reader, buf, sizeof buf), 0) << "nothing was written into the FIFO";
  close(reader);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null must stay a device";
  EXPECT_EQ(ReadFile(dir / "area/keep.txt"), "A.ARC\n");
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk"));
}

// Several listings: each in turn, in the order given, each its own run
// log section; one that cannot be done keeps none of the others from being
// done, and the exit code is the first failure's.
TEST_F(FilomendRun, SeveralListingsEachInTurn) {
  WriteFile(dir / "a.bbs", "A.ARC first\r\n");
  WriteFile(dir / "c.bbs", "C.PAK third\r\nD.arc\r\n");
  WriteFile(dir / "z.zip", std::string("PK\x03\x04", 4) + "Z.ARC\n");
  e2e::RunResult r = Filomend({dir / "a.bbs", dir / "missing.bbs", dir / "c.bbs", dir / "z.zip"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(ReadFile(dir / "a.bbs"), "A.ZIP first\r\n");
  EXPECT_EQ(ReadFile(dir / "c.bbs"), "C.ZIP third\r\nD.zip\r\n");
  EXPECT_EQ(ReadFile(dir / "z.zip"), std::string("PK\x03\x04", 4) + "Z.ARC\n");
  EXPECT_FALSE(e2e::Exists(dir / "missing.bbs"));

  const std::string out = r.output;
  const std::size_t first = out.find("1 filenames were changed.."),
                    missing = out.find("file specified..." + (dir / "missing.bbs")),
                    third = out.find("2 filenames were changed.."),
                    zip = out.find((dir / "z.zip") + " is a zip archive");
  ASSERT_NE(zip, std::string::npos) << out;
  EXPECT_LT(first, missing) << out;
  EXPECT_LT(missing, third) << out;
  EXPECT_LT(third, zip) << out;

  // Four sections, one a listing.
  const std::string log = Log();
  std::size_t sections = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kHeader);
       it != std::sregex_iterator(); ++it)
    ++sections;
  EXPECT_EQ(sections, 4u) << log;
  const std::size_t a_done = log.find("specified file " + (dir / "a.bbs") + " is upgrading.");
  const std::size_t c_done = log.find("specified file " + (dir / "c.bbs") + " is upgrading.");
  ASSERT_NE(c_done, std::string::npos) << log;
  EXPECT_LT(a_done, c_done) << log;

  // All done: 0; the last one failing after all went well: its code.
  WriteFile(dir / "a.bbs", "A.ARC\r\n");
  EXPECT_EQ(Filomend({dir / "a.bbs", dir / "c.bbs"}).exit_code, 0);
  EXPECT_EQ(ReadFile(dir / "a.bbs"), "A.ZIP\r\n");
  EXPECT_EQ(Filomend({dir / "a.bbs", dir / "missing.bbs"}).exit_code, 1);
}

TEST_F(FilomendRun, OptionsBeforeOrAfterAndTheEndOfThem) {
  WriteFile(dir / "-x.bbs", "A.ARC\r\n");
  WriteFile(dir / "b.bbs", "B.ARC\r\n");
  e2e::RunResult r = Filomend({"b.bbs", "--", "-x.bbs"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ReadFile(dir / "-x.bbs"), "A.ZIP\r\n");
  EXPECT_EQ(ReadFile(dir / "b.bbs"), "B.ZIP\r\n");

  // Nothing but "--": no listing named, the usage as always.
  r = Filomend({"--"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.output.find(" no file specified on command line. "), std::string::npos) << r.output;
}

// An option not known: its name and the usage on standard error, exit
// code 2, and nothing else done, wherever it stands.
TEST_F(FilomendRun, UnknownOptionsAreRefused) {
  WriteFile(dir / "files.bbs", "A.ARC\r\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-x"}, {"--verbose", "files.bbs"}, {"files.bbs", "-x"}, {"files.bbs", "-hx"}}) {
    const std::string bad = args[0] == "files.bbs" ? args[1] : args[0];
    Split r = FilomendThrough(args);
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_EQ(r.out, "") << bad;
    EXPECT_EQ(
        r.err.rfind("unknown option " + bad + "\nusage: FILOMEND [--check] [--] LISTING...\n", 0),
        0u)
        << r.err;
    EXPECT_NE(r.err.find("See FILOMEND(1).\n"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "files.bbs"), "A.ARC\r\n") << bad;
    EXPECT_FALSE(e2e::Exists(dir / "arcs/trovex.log")) << bad;
  }
}

// With standard output not a terminal, every stop that did not do the job
// says why on standard error too: a run whose output is thrown away
// (cron's >/dev/null) keeps the reason. A run that did its job says
// nothing there.
TEST_F(FilomendRun, StopsAlsoSayWhyOnStandardError) {
  WriteFile(dir / "files.bbs", "A.ARC\r\n");
  WriteFile(dir / "plain.zip", std::string("PK\x03\x04", 4) + "\n");
  const std::string missing = dir / "missing.bbs";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string spat, err;
  } cases[] = {
      {"SPAT unset",
       {"files.bbs"},
       "NO_SPAT=1",
       "FILOMEND: the environment variable SPAT is not set\nFILOMEND: check the documentation or "
       "run TROVEX for\nFILOMEND: online instructions..\n"},
      {"SPAT too long",
       {"files.bbs"},
       "SPAT=/" + std::string(254, 'd'),
       "FILOMEND: the environment variable SPAT is longer than 254 characters.. nothing was "
       "done\n"},
      {"no listing",
       {},
       "",
       "FILOMEND: no file specified on command line.\nFILOMEND: usage: FILOMEND [--check] [--] "
       "LISTING...\n"},
      {"missing",
       {missing},
       "",
       "FILOMEND: file specified..." + missing + "\nFILOMEND: does not exist in this universe..\n"},
      {"a zip",
       {"plain.zip"},
       "",
       "FILOMEND: plain.zip is a zip archive, not a listing: left as it is\n"},
      {"one of two",
       {"missing.bbs", "files.bbs"},
       "",
       "FILOMEND: file specified...missing.bbs\nFILOMEND: does not exist in this universe..\n"},
  };
  for (const auto& c : cases) {
    Split r = FilomendThrough(c.args, "", c.spat);
    EXPECT_EQ(r.exit_code, 1) << c.what << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.what;
  }
  EXPECT_EQ(ReadFile(dir / "files.bbs"), "A.ZIP\r\n") << "the second of two was done";
  WriteFile(dir / "files.bbs", "A.ARC\r\n");
  Split ok = FilomendThrough({"files.bbs"});
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_EQ(ok.err, "");
}

// Another run holding the listing: the refusal on standard error too.
TEST_F(FilomendRun, ARunInTheWayAlsoSaysSoOnStandardError) {
  WriteFile(dir / "files.bbs", "A.ARC\r\n");
  Split r = FilomendThrough({"files.bbs"}, "exec 9<files.bbs && flock -n 9 && ");
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(
      r.err.find("another FILOMEND run is using files.bbs (the listing).. nothing was done\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(dir / "files.bbs"), "A.ARC\r\n");
}

}  // namespace
