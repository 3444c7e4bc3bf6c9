// cleaner run as a sysop runs it: in a directory of its own, with SPAT
// naming an archiver directory that holds the fake archivers
// (tests/fake_archivers), its output going to a pipe, or to a terminal for
// the keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/clock.h"
#include "tests/e2e_util.h"

namespace {

using e2e::Exists;
using e2e::ReadFile;
using e2e::WriteFile;
using Lines = std::vector<std::string>;
using Members = std::vector<std::pair<std::string, std::string>>;

// SetUp writes the same script under each of these names, so the log tells the fakes apart by
// program name. Letter case counts: the table of stops unlinks pkunpak.EXE by this spelling, and
// the expected starts compare it exactly.
const char* const kArchivers[] = {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"};

const std::string kBoxTop = "\xC9" + std::string(35, '\xCD') + "\xBB";
const std::string kBoxMiddle = "\xBA   the Quorvinfolks.. Tressby Ov.. \xBA";
const std::string kBoxBottom = "\xC8" + std::string(35, '\xCD') + "\xBC";
const std::string kDefaultConfig = " e \r\npkunpak\r\n -eb4 -ea4 \r\n" + kBoxTop + "\r\n" +
                                   kBoxMiddle + "\r\n" + kBoxBottom + "\r\n\r\n";
// What the zip program reads on standard input for the default configuration: one \r\r\n, then the
// four comment lines with CR LF ends, the fourth being empty.
const std::string kDefaultComment =
    "\r\r\n" + kBoxTop + "\r\n" + kBoxMiddle + "\r\n" + kBoxBottom + "\r\n\r\n";

// One start of a fake archiver, as its log has it.
struct Call {
  // The input is the path standard input stood for, such as /dev/null or the comment file in the
  // archiver directory, and not the bytes read from it. Calls shortens the path for comparison.
  std::string program, cwd, input;
  // One entry for each argument as the program received it, so a name with a blank in it stays one
  // entry.
  Lines args;
};

// Gives a test a private archiver directory and a work directory, runs cleaner in the latter, and
// reads back what the fakes logged. The members are public because the setup functions in the
// tables reach them through a CleanerRun&, which protected access would refuse even inside a
// derived test.
class CleanerRun : public ::testing::Test {
 public:
  // The table tests call this again for each row. The mkdir checks fail on a directory that exists
  // already, so such a test has to empty the test directory first. A skip here returns from this
  // function alone, and a derived SetUp has to ask IsSkipped before it goes on.
  void SetUp() override {
    if (!e2e::HaveZipTools()) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    arcs = dir / "arcs";
    work = dir / "work";
    ASSERT_EQ(mkdir(arcs.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/files").c_str(), 0755), 0);
    std::string script = ReadFile(e2e::Source("tests/fake_archivers/fake_archiver.sh"));
    ASSERT_FALSE(script.empty());
    for (const char* p : kArchivers) {
      WriteFile(arcs + "/" + p, script);
      // The start-up check of cleaner wants the archivers executable: the row that sets PKZIP.EXE
      // to 0644 ends with exit code 1.
      ASSERT_EQ(chmod((arcs + "/" + p).c_str(), 0755), 0);
    }
  }

  // The list is the environment handed to the run. SPAT has to stay the second entry, since the
  // tests that run without it erase env.begin() + 1; an entry put before it would make them drop
  // something else.
  std::vector<std::string> Env(const std::string& cue) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SPAT=" + arcs,
                                    "FAKE_LOG=" + (dir / "calls.log"), "FAKE_CUE=" + cue};
    // The tests turn local dates into file times in this process, and cleaner turns them back into
    // local dates in its own. Without the same TZ in both, the expected dates would be hours off.
    if (const char* tz = getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    return env;
  }
  // Starts in the work directory, so operands such as "files" and the names lower and pakf.wrk are
  // relative to it. The log is left as it is: starts of several runs pile up until Calls is used.
  e2e::RunResult Cleaner(const Lines& args = {"files"}, const std::string& cue = "") {
    return e2e::Run(e2e::Built("cleaner"), args, Env(cue), work);
  }
  // With this file in place a run goes straight to work. Without it cleaner writes the default
  // configuration and ends with exit code 0, leaving the archives alone.
  void Configure() { WriteFile(arcs + "/trovex.cfg", kDefaultConfig); }

  // Starts of the fake archivers since the last call, each as
  // "PROGRAM @cwd [arg] [arg] <stdin", cwd relative to the start directory.
  Lines Calls() {
    // Reads the log through ParseCalls and then deletes it. Several tests call this and drop the
    // result just to begin the next run with an empty log. Use ParseCalls where the log must stay.
    Lines out;
    for (const Call& c : ParseCalls()) {
      // Cuts the work directory off the front: for work /t/work, a cwd of /t/work leaves nothing
      // and becomes ".", and /t/work/lower leaves /lower and becomes "lower". The min keeps substr
      // from throwing when the cwd is shorter than the work path.
      std::string cwd = c.cwd.substr(std::min(c.cwd.size(), work.size()));
      std::string line = c.program + " @" + (cwd.empty() ? "." : cwd.substr(1));
      // The brackets show where an argument begins and ends, so [files/my upload.zip] can't be
      // mistaken for two arguments.
      for (const std::string& a : c.args) line += " [" + a + "]";
      // The comment file's path differs from one test directory to the next, so it is replaced by
      // a fixed word; /dev/null becomes "-" on the next line.
      std::string in = c.input == arcs + "/comment" ? "comment" : c.input;
      line += " <" + (in == "/dev/null" ? "-" : in);
      out.push_back(line);
    }
    std::remove((dir / "calls.log").c_str());
    return out;
  }
  // Reads the log without deleting it. A "call" line opens a record and the cwd, arg and stdin
  // lines after it fill that record, so the log has to begin with a "call" line: back() needs a
  // record to exist. No log gives no calls.
  std::vector<Call> ParseCalls() {
    std::vector<Call> calls;
    std::istringstream in(ReadFile(dir / "calls.log"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("call ", 0) == 0) {
        calls.emplace_back();
        // Position 5 is where the start's number begins, and the next blank ends it. In "call 12
        // PKZIP.EXE" that blank is at 7, so the name is taken from 8 on; a number of any length
        // works, and so does a name with blanks.
        calls.back().program = line.substr(line.find(' ', 5) + 1);
      } else if (line.rfind("cwd ", 0) == 0) {
        calls.back().cwd = line.substr(4);
      } else if (line.rfind("arg ", 0) == 0) {
        calls.back().args.push_back(line.substr(4));
      } else if (line.rfind("stdin ", 0) == 0) {
        calls.back().input = line.substr(6);
      }
    }
    return calls;
  }

  // A real zip archive holding `members` (name, bytes).
  void MakeZip(const std::string& path, const Members& members) {
    // Packs in a directory of its own, with names relative to it, so the members carry no
    // directory. -X leaves out the extra file attributes such as the owner. The function returns
    // nothing because the ASSERT in it needs that.
    e2e::TempDir stage;
    Lines args = {"-q", "-X", stage / "out.zip"};
    for (const auto& [name, bytes] : members) {
      WriteFile(stage / name, bytes);
      args.push_back(name);
    }
    e2e::RunResult r = e2e::Run("/usr/bin/zip", args, {"PATH=/usr/bin:/bin"}, stage.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // The finished bytes are copied over the target, so an archive already there is replaced and
    // not added to. It also keeps the target's name off zip's command line, where one like
    // -odd.zip or A.ARC could matter.
    WriteFile(path, ReadFile(stage / "out.zip"));
  }
  // Gives the bytes instead of a file, for putting one archive inside another as a member.
  std::string Zip(const Members& members) {
    e2e::TempDir stage;
    MakeZip(stage / "z.zip", members);
    return ReadFile(stage / "z.zip");
  }
  // The names an archive holds, in its order; empty when it is no sound zip.
  Lines Names(const std::string& zip_bytes) {
    // The list comes back sorted by byte value, so expected lists put capitals first: A.ZIP,
    // B.ZIP, top.txt. The test with -t comes before the listing because a damaged archive can
    // still have a readable directory; such a one gives an empty list, which is how a half-written
    // archive shows up in the checks.
    e2e::TempDir stage;
    WriteFile(stage / "z.zip", zip_bytes);
    if (e2e::Run("/usr/bin/unzip", {"-tqq", stage / "z.zip"}, {}, stage.path()).exit_code != 0)
      return {};
    std::string out = e2e::Run("/usr/bin/unzip", {"-Z1", stage / "z.zip"}, {}, stage.path()).output;
    Lines names;
    std::istringstream in(out);
    for (std::string n; std::getline(in, n);) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
  }
  // unzip -p writes the bare bytes of the member, so the result can go into Names or Member again
  // to look inside a nested archive.
  std::string Member(const std::string& zip_bytes, const std::string& name) {
    e2e::TempDir stage;
    WriteFile(stage / "z.zip", zip_bytes);
    return e2e::Run("/usr/bin/unzip", {"-p", stage / "z.zip", name}, {}, stage.path()).output;
  }

  // Local time, as the archive's file date.
  static void SetDate(const std::string& path, int y, int mo, int d, int h, int mi, int s) {
    e2e::SetMTime(path, UnixTime({y, mo, d, 0, h, mi, s}));
  }
  static time_t MTime(const std::string& path) { return e2e::MTime(path); }
  // Every file of a directory tree, relative to it.
  static Lines Tree(const std::string& root) {
    // Directories are listed along with files, and names that begin with a dot are too, so a
    // forgotten scratch directory or a hidden temporary file shows. The root has to be given
    // without a slash at its end, since one character after it is cut off. A root that doesn't
    // exist gives an empty list.
    Lines out;
    if (!Exists(root)) return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
      out.push_back(e.path().string().substr(root.size() + 1));
    std::sort(out.begin(), out.end());
    return out;
  }

  // The table tests empty this directory between rows but keep the directory itself, so arcs and
  // work get the same paths at each SetUp.
  e2e::TempDir dir;
  std::string arcs, work;
};

bool Has(const std::string& output, const std::string& utf8_text) {
  return output.find(utf8_text) != std::string::npos;
}

// The stops of start-up, each with its texts and exit code.
struct StopCase {
  const char* name;
  // When false, SPAT is erased from the environment before the run.
  bool spat_set;
  // Runs after SetUp, on fresh directories, and lays out what the stop needs. A row that doesn't
  // call Configure meets cleaner without a configuration file.
  std::function<void(CleanerRun&)> setup;
  Lines args;
  // Handed to the fake archivers through FAKE_CUE, to make one of them misbehave.
  std::string cue;
  int exit_code;
  Lines shown;     // UTF-8, as the plain output writes them
  Lines made;      // files that must exist afterwards (relative to the test dir)
  Lines not_made;  // files that must not
};

class CleanerStops : public CleanerRun {};

// Each row begins with an emptied test directory and a new SetUp, so no row sees files of the one
// before. Besides the texts and the exit code, the files made and not made show how far the run
// got: the archiver rows, for example, stop before there is a work list.
TEST_F(CleanerStops, EveryStopWithItsTextsAndExitCode) {
  const StopCase cases[] = {
      {"SPAT not set",
       false,
       [](CleanerRun&) {},
       {"files"},
       "",
       1,
       {" your environment string SPAT needs to be set\n",
        " from the command line or in your autoexec.bat file \n",
        " use the set command to set SPAT to the location of your\n",
        " archiver files.and where you want your config file... ie..  \n",
        " set SPAT=c:\\arcs       \n"},
       {},
       {"arcs/trovex.cfg", "work/pakf.wrk", "work/lower", "arcs/trovex.log"}},
      {"first run",
       true,
       [](CleanerRun&) {},
       {"files"},
       "",
       0,
       {"creating the configuration file.. \n",
        "\u2551   the Quorvinfolks.. Tressby Ov.. \u2551  arc comment here\n",
        " the next time you start CLEANER the config will be used..\n"},
       {"arcs/trovex.cfg"},
       {"arcs/comment", "work/pakf.wrk", "arcs/trovex.log"}},
      {"archiver missing",
       true,
       [](CleanerRun& t) {
         t.Configure();
         unlink((t.arcs + "/pkunpak.EXE").c_str());
       },
       {"files"},
       "",
       1,
       {"  the archive files pak.exe pkunpak.exe and pkzip.exe are not\n",
        "  TROVEX.CFG... If you want to use a different name for pkunpak just\n"},
       {"arcs/comment"},
       {"work/pakf.wrk", "arcs/trovex.log", "arcs/badfile.log"}},
      {"archiver not executable",
       true,
       [](CleanerRun& t) {
         t.Configure();
         // The file is there but can't be started. The run has to stop at start-up as it does for
         // a missing archiver, and not halfway through an archive.
         chmod((t.arcs + "/PKZIP.EXE").c_str(), 0644);
       },
       {"files"},
       "",
       1,
       {"  SPAT points to. These three files need to be placed in the directory \n"},
       {},
       {"work/pakf.wrk"}},
      {"missing directory",
       true,
       [](CleanerRun& t) { t.Configure(); },
       {"nowhere"},
       "",
       1,
       {"the sons of bits don't exist gizmonut..!\n"},
       {},
       {"work/pakf.wrk", "arcs/trovex.log", "arcs/badfile.log"}},
      {"directory without files",
       true,
       [](CleanerRun& t) { t.Configure(); },
       {"files"},
       "",
       0,
       {"the sons of bits don't exist gizmonut..!\n"},
       {},
       {"work/pakf.wrk"}},
      {"unreadable directory",
       true,
       [](CleanerRun& t) {
         t.Configure();
         // The upload makes this row differ from an empty directory: both show the same text, but
         // a directory that can't be read ends with exit code 1 and an empty one with 0.
         WriteFile(t.work + "/files/up.zip", "x");
         chmod((t.work + "/files").c_str(), 0);
       },
       {"files"},
       "",
       1,
       {"the sons of bits don't exist gizmonut..!\n"},
       {},
       {"work/pakf.wrk", "arcs/trovex.log", "arcs/badfile.log"}},
      {"end of the run",
       true,
       [](CleanerRun& t) {
         t.Configure();
         // A file that is no archive lets the run go through to its closing banner without
         // starting an archiver. The directory isn't empty, so the text for a missing directory
         // doesn't come up.
         WriteFile(t.work + "/files/readme.txt", "no archive here");
       },
       {"files"},
       "",
       0,
       {"\u2550\u2557rev g\u2554\u2550\n", "\u2554\u2550\u2550CLEANER!\u2550\u2550\u2557\n",
        "CLEANS UP ZIPS\n", "\u2551  quorvin's \u2551\n",
        "\u255A\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255D\n"},
       {"arcs/trovex.log", "arcs/badfile.log"},
       {"work/pakf.wrk", "work/lower", "arcs/comment"}},
      {"archiver failure",
       true,
       [](CleanerRun& t) {
         t.Configure();
         t.MakeZip(t.work + "/files/up.zip", {{"a.txt", "A"}});
       },
       {"files"},
       "fail=PKZIP.EXE",
       1,
       {"dosexitcode = 1\n", "doserror = 0\n", "  shuttin er down boss.. \n"},
       {"work/lower/0/a.txt", "work/files/up.zip"},
       {"work/pakf.wrk", "arcs/comment"}},
      {"scratch directory in the way",
       true,
       [](CleanerRun& t) {
         t.Configure();
         t.MakeZip(t.work + "/files/up.zip", {{"a.txt", "A"}});
         // A plain file, not a directory, holds the name here. It has to survive, and the run has
         // to stop before either log is written.
         WriteFile(t.work + "/lower", "a file named like the scratch directory");
       },
       {"files"},
       "",
       1,
       {" there is a lower here that CLEANER did not make.. nothing was done\n"},
       {"work/lower"},
       {"work/pakf.wrk", "arcs/badfile.log", "arcs/trovex.log", "arcs/comment"}},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Root reads any directory.
    if (geteuid() == 0 && std::string(c.name) == "unreadable directory") continue;
    // Empties the test directory but keeps it, because SetUp makes arcs and work anew and fails if
    // they are still there.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(e.path());
    SetUp();
    c.setup(*this);
    std::vector<std::string> env = Env(c.cue);
    // Drops SPAT, which Env puts second.
    if (!c.spat_set) env.erase(env.begin() + 1);
    e2e::RunResult r = e2e::Run(e2e::Built("cleaner"), c.args, env, work);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    for (const std::string& text : c.shown) EXPECT_TRUE(Has(r.output, text)) << text << r.output;
    for (const std::string& f : c.made) EXPECT_TRUE(Exists(dir / f)) << f;
    for (const std::string& f : c.not_made) EXPECT_FALSE(Exists(dir / f)) << f;
    // The unreadable row leaves this directory with mode 0. Without its rights back, neither the
    // next row nor the end of the test could list and delete what is in it.
    chmod((work + "/files").c_str(), 0755);
  }
}

// "lower" is the cleaner's own: one it did not make stays whole and the
// run stops, with SPAT set or not; a stopped run's is emptied.
TEST_F(CleanerRun, SomeoneElsesLowerIsLeftWholeAndTheRunStops) {
  Configure();
  MakeZip(work + "/files/up.zip", {{"a.txt", "A"}});
  const std::string up = ReadFile(work + "/files/up.zip");
  ASSERT_EQ(mkdir((work + "/lower").c_str(), 0755), 0);
  // The inner directory bears the scratch directory's own name and holds a file, so emptying even
  // a part of the tree would show in the comparison below.
  ASSERT_EQ(mkdir((work + "/lower/lower").c_str(), 0755), 0);
  WriteFile(work + "/lower/notes.txt", "someone's notes");
  WriteFile(work + "/lower/lower/deep.txt", "and more");
  // With SPAT unset the text about lower still has to come, and not the one about the environment
  // string. So the check for a foreign lower goes before the check of SPAT.
  for (bool spat : {true, false}) {
    std::vector<std::string> env = Env("");
    if (!spat) env.erase(env.begin() + 1);
    e2e::RunResult r = e2e::Run(e2e::Built("cleaner"), {"files"}, env, work);
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_TRUE(
        Has(r.output, " there is a lower here that CLEANER did not make.. nothing was done\n"))
        << r.output;
    EXPECT_EQ(Tree(work + "/lower"), (Lines{"lower", "lower/deep.txt", "notes.txt"}));
    EXPECT_EQ(ReadFile(work + "/lower/notes.txt"), "someone's notes");
    EXPECT_FALSE(Exists(work + "/pakf.wrk"));
    EXPECT_FALSE(Exists(arcs + "/trovex.log"));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(ReadFile(work + "/files/up.zip"), up);
  }
}

TEST_F(CleanerRun, AStoppedRunsLowerIsEmptiedByTheNextRun) {
  Configure();
  MakeZip(work + "/files/up.zip", {{"a.txt", "A"}});
  // The zip program fails: the unpacked files stay in lower, marked.
  e2e::RunResult failed = Cleaner({"files"}, "fail=PKZIP.EXE");
  ASSERT_EQ(failed.exit_code, 1) << failed.output;
  // This mark is what tells the next run that lower is cleaner's own. The work list is already
  // gone after such a stop, so it can't serve as the sign here.
  ASSERT_TRUE(Exists(work + "/lower/.cleaner-scratch"));
  ASSERT_FALSE(Exists(work + "/pakf.wrk"));
  e2e::RunResult r = Cleaner();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(Exists(work + "/lower"));
  EXPECT_EQ(Names(ReadFile(work + "/files/up.zip")), Lines{"a.txt"});
}

TEST_F(CleanerRun, AnEarlierVersionsLowerBesideItsWorkListIsEmptied) {
  Configure();
  MakeZip(work + "/files/up.zip", {{"a.txt", "A"}});
  // What a run of an earlier version left when it was killed: no mark.
  ASSERT_EQ(mkdir((work + "/lower").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((work + "/lower/lower").c_str(), 0755), 0);
  WriteFile(work + "/lower/a.txt", "A");
  WriteFile(work + "/lower/lower/b.txt", "B");
  // The work list beside an unmarked lower is what makes it cleaner's own. In the test of someone
  // else's lower there is neither a mark nor a work list, and the run stops.
  WriteFile(work + "/pakf.wrk", "files/up.zip\r\n1\r\n2\r\n");
  e2e::RunResult r = Cleaner();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(Exists(work + "/lower"));
  EXPECT_FALSE(Exists(work + "/pakf.wrk"));
  EXPECT_EQ(Names(ReadFile(work + "/files/up.zip")), Lines{"a.txt"});
}

TEST_F(CleanerRun, DefaultConfigurationThenTheCommentOnEveryZip) {
  // The first run only writes the configuration. It starts no archiver, which is why the log
  // further down holds just the two starts of the second run.
  e2e::RunResult first = Cleaner();
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(ReadFile(arcs + "/trovex.cfg"), kDefaultConfig);

  MakeZip(work + "/files/up.zip", {{"a.txt", "A"}});
  e2e::RunResult second = Cleaner();
  ASSERT_EQ(second.exit_code, 0) << second.output;
  // ParseCalls keeps the full path of standard input, which Calls would shorten to a word.
  std::vector<Call> calls = ParseCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].input, arcs + "/comment");
  // The file holds what start 2, the zip program, read from its standard input. Start 1 was the
  // unpacker.
  EXPECT_EQ(ReadFile(dir / "calls.log.stdin.2"), kDefaultComment);
  EXPECT_FALSE(Exists(arcs + "/comment"));                    // erased at the end of the run
  EXPECT_EQ(ReadFile(arcs + "/trovex.cfg"), kDefaultConfig);  // never rewritten
}

TEST_F(CleanerRun, CommentSwitchedOffLeavesStandardInputAlone) {
  WriteFile(arcs + "/trovex.cfg", " e \r\npkunpak\r\n -eb4 -ea4 \r\n*\r\nline\r\n");
  MakeZip(work + "/files/up.zip", {{"a.txt", "A"}});
  e2e::RunResult r = Cleaner();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Calls(), (Lines{"PKUNZIP.EXE @. [files/up.zip] [./lower/0] <-",
                            "PKZIP.EXE @. [-eb4] [-ea4] [files/up] [./lower/0/*.*] <-"}));
  EXPECT_FALSE(Exists(arcs + "/comment"));
}

TEST_F(CleanerRun, WorkListLinesAndTheRebuiltArchiveKeepsItsDate) {
  Configure();
  MakeZip(work + "/files/late.zip", {{"a.txt", "A"}});
  MakeZip(work + "/files/early.ZIP", {{"b.txt", "B"}});
  // The dates are picked for the work list: 23:59:58 gives a time word above 32767, and the second
  // date has an odd second, which the two-second steps of the time word can't hold.
  SetDate(work + "/files/late.zip", 2001, 7, 14, 23, 59, 58);
  SetDate(work + "/files/early.ZIP", 1991, 3, 1, 10, 30, 1);
  time_t late = MTime(work + "/files/late.zip"), early = MTime(work + "/files/early.ZIP");

  // A run stopped at its first child start leaves its work list behind.
  e2e::RunResult killed = Cleaner({"files"}, "kill=1");
  // 137: SIGKILL can't be caught, so cleaner had no chance to tidy up and the work list is still
  // there to be read.
  EXPECT_EQ(killed.exit_code, 128 + SIGKILL);
  // Three lines for each archive: path, then time and date as packed DOS words. 10:30:01 is 10<<11
  // | 30<<5 | 1/2 = 21440, and 1991-03-01 is 11<<9 | 3<<5 | 1 = 5729, with years counted from
  // 1980. 23:59:58 gives 49021, written as a signed 16-bit number: 49021 - 65536 = -16515.
  EXPECT_EQ(ReadFile(work + "/pakf.wrk"),
            "files/early.ZIP\r\n21440\r\n5729\r\n"
            "files/late.zip\r\n-16515\r\n" +
                std::to_string((21 << 9) | (7 << 5) | 14) + "\r\n");

  e2e::RunResult r = Cleaner();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(MTime(work + "/files/late.zip"), late);
  // 10:30:01 comes back as 10:30:00, as the work list keeps seconds halved. The other archive has
  // an even second and keeps its time whole.
  EXPECT_EQ(MTime(work + "/files/early.ZIP"), early - 1);  // two-second steps
  EXPECT_EQ(Names(ReadFile(work + "/files/late.zip")), Lines{"a.txt"});
  EXPECT_FALSE(Exists(work + "/pakf.wrk"));
}

// A directory of uploads that meets every path of the cycle.
class CleanerArchives : public CleanerRun {
 protected:
  void SetUp() override {
    CleanerRun::SetUp();
    // The skip in the base SetUp returned only from there; without this check the archives would
    // be built with zip missing.
    if (IsSkipped()) return;
    Configure();
    const std::string f = work + "/files/";
    // This ends up three archives deep: nested.zip holds A.ARC, which holds DEEP.PAK, which holds
    // deep.txt. That takes the run through lower/0, lower/1 and lower/2. The embedded .ARC and
    // .PAK files are zip data under those names.
    std::string deep = Zip({{"deep.txt", "D"}});
    MakeZip(f + "nested.zip", {{"A.ARC", Zip({{"DEEP.PAK", deep}, {"a.txt", "A"}})},
                               {"B.PAK", Zip({{"b.txt", "B"}})},
                               {"top.txt", "T"}});
    MakeZip(f + "good.zip", {{"g.txt", "G"}});
    // It begins with the signature of a zip member but is too short to be an archive, so no
    // archiver is started on it and its bytes and date stay as they are.
    WriteFile(f + "bad.zip", "PK\x03\x04 this is no zip");
    std::string ok = Zip({{"ok.txt", "K"}});
    // An embedded archive whose member list reads, but whose data is
    // damaged: its unpacker fails on it.
    damaged = Zip({{"lost.txt", "the lost text"}});
    // zip stores so short a text uncompressed, so it can be found in the bytes as it is. Changing
    // one letter leaves the names and the directory readable, while the recorded CRC no longer
    // fits the data. A text that zip would compress could not be found this way.
    damaged[damaged.find("the lost text")] = 'T';
    MakeZip(f + "arcbad1.zip", {{"A.ARC", damaged}, {"B.ARC", ok}});
    // The bad archive stands between two good ones: A.ARC has been converted by the time B.ARC
    // fails, and C.PAK after it is then left alone. pakbad2.zip has the failure in its last
    // member, after both an .ARC and a .PAK were converted.
    MakeZip(f + "arcbad2.zip", {{"A.ARC", ok}, {"B.ARC", damaged}, {"C.PAK", ok}});
    MakeZip(f + "pakbad1.zip", {{"A.PAK", damaged}});
    MakeZip(f + "pakbad2.zip", {{"A.ARC", ok}, {"B.PAK", ok}, {"C.PAK", damaged}});
    for (const char* n : {"nested.zip", "good.zip", "bad.zip", "arcbad1.zip", "arcbad2.zip",
                          "pakbad1.zip", "pakbad2.zip"}) {
      // One date for the whole set lets any two archives be compared. The second is even, so it
      // survives a rebuild unchanged.
      SetDate(f + n, 2001, 7, 14, 17, 45, 30);
      before[n] = ReadFile(f + n);
    }
  }
  // The bytes of each archive before a run, by file name. Tests write them back to start over and
  // may erase entries for archives they delete; the checks go through this map, so it has to match
  // what is in files/.
  std::map<std::string, std::string> before;
  std::string damaged;
};

// An embedded archive in lower/N is unpacked into lower/N+1 and packed again beside the old one,
// the innermost first: DEEP is packed into lower/1 before A is packed from there. After a failed
// unpack no further embedded archive is tried, but the upload itself is still repacked. The
// comment goes to the uploads and not to the embedded archives.
TEST_F(CleanerArchives, ExactArgumentsAndStandardInputOfEveryStart) {
  e2e::RunResult r = Cleaner();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string Z = "PKZIP.EXE @";
  EXPECT_EQ(Calls(), (Lines{
                         "PKUNZIP.EXE @. [files/arcbad1.zip] [./lower/0] <-",
                         "pkunpak.EXE @. [-e] [lower/0/A.ARC] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [files/arcbad1] [./lower/0/*.*] [-z] <comment",
                         "PKUNZIP.EXE @. [files/arcbad2.zip] [./lower/0] <-",
                         "pkunpak.EXE @. [-e] [lower/0/A.ARC] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [lower/0/A] [lower/1/*.*] <-",
                         "pkunpak.EXE @. [-e] [lower/0/B.ARC] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [files/arcbad2] [./lower/0/*.*] [-z] <comment",
                         // bad.zip: its member table does not read; nothing is started.
                         "PKUNZIP.EXE @. [files/good.zip] [./lower/0] <-",
                         Z + ". [-eb4] [-ea4] [files/good] [./lower/0/*.*] [-z] <comment",
                         "PKUNZIP.EXE @. [files/nested.zip] [./lower/0] <-",
                         "pkunpak.EXE @. [-e] [lower/0/A.ARC] [./lower/1] <-",
                         "PAK.EXE @. [e] [lower/1/DEEP.PAK] [./lower/2] <-",
                         Z + ". [-eb4] [-ea4] [lower/1/DEEP] [./lower/2/*.*] <-",
                         Z + ". [-eb4] [-ea4] [lower/0/A] [lower/1/*.*] <-",
                         "PAK.EXE @. [e] [lower/0/B.PAK] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [lower/0/B] [./lower/1/*.*] <-",
                         Z + ". [-eb4] [-ea4] [files/nested] [./lower/0/*.*] [-z] <comment",
                         "PKUNZIP.EXE @. [files/pakbad1.zip] [./lower/0] <-",
                         "PAK.EXE @. [e] [lower/0/A.PAK] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [files/pakbad1] [./lower/0/*.*] [-z] <comment",
                         "PKUNZIP.EXE @. [files/pakbad2.zip] [./lower/0] <-",
                         "pkunpak.EXE @. [-e] [lower/0/A.ARC] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [lower/0/A] [lower/1/*.*] <-",
                         "PAK.EXE @. [e] [lower/0/B.PAK] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [lower/0/B] [./lower/1/*.*] <-",
                         "PAK.EXE @. [e] [lower/0/C.PAK] [./lower/1] <-",
                         Z + ". [-eb4] [-ea4] [files/pakbad2] [./lower/0/*.*] [-z] <comment",
                     }));

  const std::string f = work + "/files/";
  // Its date is kept too, so other tests use this archive as the reference for the old date.
  EXPECT_EQ(ReadFile(f + "bad.zip"), before["bad.zip"]);
  EXPECT_EQ(Names(ReadFile(f + "good.zip")), Lines{"g.txt"});
  std::string nested = ReadFile(f + "nested.zip");
  EXPECT_EQ(Names(nested), (Lines{"A.ZIP", "B.ZIP", "top.txt"}));
  // The outer archive was repacked from the converted members, so A.ZIP has to hold DEEP.ZIP and
  // no longer DEEP.PAK.
  std::string a = Member(nested, "A.ZIP");
  EXPECT_EQ(Names(a), (Lines{"DEEP.ZIP", "a.txt"}));
  EXPECT_EQ(Names(Member(a, "DEEP.ZIP")), Lines{"deep.txt"});
  EXPECT_EQ(Member(Member(a, "DEEP.ZIP"), "deep.txt"), "D");
  EXPECT_EQ(Names(Member(nested, "B.ZIP")), Lines{"b.txt"});
  EXPECT_EQ(Names(ReadFile(f + "arcbad1.zip")), (Lines{"A.ARC", "B.ARC"}));
  // An archive that couldn't be unpacked goes back into the upload byte for byte and under its old
  // name.
  EXPECT_EQ(Member(ReadFile(f + "arcbad1.zip"), "A.ARC"), damaged);
  EXPECT_EQ(Names(ReadFile(f + "arcbad2.zip")), (Lines{"A.ZIP", "B.ARC", "C.PAK"}));
  EXPECT_EQ(Names(ReadFile(f + "pakbad2.zip")), (Lines{"A.ZIP", "B.ZIP", "C.PAK"}));
  for (const auto& [name, bytes] : before)
    EXPECT_EQ(MTime(f + name), MTime(f + "good.zip")) << name;
  // The embedded zips carry the date of the archive they came in.
  std::regex dated("07-14-2001 17:45|2001-07-14 17:45");
  e2e::TempDir stage;
  WriteFile(stage / "n.zip", nested);
  // The pattern takes both orders in which unzip may print a date. top.txt was created during this
  // test, so the 2001 date has to come from one of the embedded zips.
  EXPECT_TRUE(std::regex_search(
      e2e::Run("/usr/bin/unzip", {"-l", stage / "n.zip"}, {}, stage.path()).output, dated));

  EXPECT_EQ(Tree(work).size(), 8u) << ::testing::PrintToString(Tree(work));  // files/ and its 7
}

TEST_F(CleanerArchives, RunLogAndBadFileLog) {
  e2e::RunResult r = Cleaner();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string bar = "\xCD\xCD\xCD\xCD";
  const std::string box =
      "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD   bad archive file  "
      "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ";
  // The upload's name stands in the report twice, even when the trouble was in an embedded
  // archive: that one's own name is in the lines before.
  auto report = [&](const std::string& cur) {
    return box + "\r\nerror occured during extraction of " + cur + "\r\n  file being processed.. " +
           cur + " has bad arc\r\n";
  };
  std::string log = ReadFile(arcs + "/trovex.log");
  // The date and time change from run to run, so only their form is checked. The match starts at
  // the beginning of the log, and its length is used below as the place where the body begins.
  std::regex header(
      "^\r\nCLEANER runlog\\. [A-Z][a-z]+day [A-Z][a-z]+ \\d{1,2}, \\d{4} "
      "time [ \\d]\\d?:\\d\\d:\\d\\d [ap]\\.m\\.\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, header)) << log;
  // What the unpacker said of a damaged member, as the screen showed it.
  const std::string said =
      "  archiver said: ./lower/1/lost.txt      bad CRC a3662a20  (should be 101861d5)\r\n";
  // The counts follow from the uploads: 6 rebuilt are the 7 without bad.zip; 6 converted are one
  // in arcbad2, three in nested (A, DEEP, B) and two in pakbad2; 5 bad are the four arcbad and
  // pakbad uploads and bad.zip. An upload with a bad embedded archive counts both as rebuilt and
  // as bad. Sizes and seconds are free.
  std::smatch summary;
  const std::regex summary_line(
      "summary: 6 archives rebuilt, 6 embedded archives converted, 5 bad, 0 kept; "
      "[\\d,]+ bytes before, [\\d,]+ after; \\d+\\.\\d s\r\n$");
  ASSERT_TRUE(std::regex_search(log, summary, summary_line)) << log;
  // The body between header and summary is compared whole, in the order of the file names. The
  // wording depends on where the failure comes: a bad first embedded archive is reported "in
  // archive" with the upload's name, a later one "in arc" or "in pak" without it.
  EXPECT_EQ(
      log.substr(m.length(), log.size() - m.length() - summary.length()),
      bar +
          "processing file files/arcbad1.zip\r\n"
          "found embedded arc file A.ARC\r\nprocessing A.ARC in files/arcbad1.zip\r\n" +
          said +
          "bad archive file A.ARC in archive \r\n"
          "files/arcbad1.zip  preserved.. ARC logged.. \r\n" +
          report("files/arcbad1.zip") + bar +
          "processing file files/arcbad2.zip\r\n"
          "found embedded arc file A.ARC\r\nprocessing A.ARC in files/arcbad2.zip\r\n"
          "found another embedded arc file B.ARC\r\n"
          "processing B.ARC in files/arcbad2.zip\r\n" +
          said + "bad archive file B.ARC in arc \r\nARC preserved.. arc logged.. \r\n" +
          report("files/arcbad2.zip") + bar + "processing file files/bad.zip\r\n" +
          "  member table unreadable.. files/bad.zip: damaged or no zip archive (too short)\r\n" +
          box +
          "\r\nerror occured during extraction of files/bad.zip\r\n"
          "  file being processed.. files/bad.zip has bad arc\r\n" +
          bar + "processing file files/good.zip\r\n" + bar +
          "processing file files/nested.zip\r\n"
          "found embedded arc file A.ARC\r\nprocessing A.ARC in files/nested.zip\r\n"
          "found embedded pak file DEEP.PAK\r\nprocessing DEEP.PAK in files/nested.zip\r\n"
          "found embedded pak file B.PAK\r\nprocessing B.PAK in files/nested.zip\r\n" +
          bar +
          "processing file files/pakbad1.zip\r\n"
          "found embedded pak file A.PAK\r\nprocessing A.PAK in files/pakbad1.zip\r\n" +
          said +
          "bad archive file A.PAK in archive \r\n"
          "files/pakbad1.zip  pak preserved.. pak logged.. \r\n" +
          report("files/pakbad1.zip") + bar +
          "processing file files/pakbad2.zip\r\n"
          "found embedded arc file A.ARC\r\nprocessing A.ARC in files/pakbad2.zip\r\n"
          "found embedded pak file B.PAK\r\nprocessing B.PAK in files/pakbad2.zip\r\n"
          "found another embedded pak file C.PAK\r\n"
          "processing C.PAK in files/pakbad2.zip\r\n" +
          said + "bad archive file C.PAK in pak \r\npak preserved.. pak logged.. \r\n" +
          report("files/pakbad2.zip"));

  std::string bad = ReadFile(arcs + "/badfile.log");
  std::regex bad_header(
      "^CLEANER badfiles [A-Z][a-z]+day [A-Z][a-z]+ \\d{1,2}, \\d{4} "
      "time [ \\d]\\d?:\\d\\d:\\d\\d [ap]\\.m\\.\r\n");
  ASSERT_TRUE(std::regex_search(bad, m, bad_header)) << bad;
  // One line for each upload with trouble, by the name of the upload and not of the embedded
  // archive; good.zip and nested.zip are not listed.
  EXPECT_EQ(bad.substr(m.length()),
            "files/arcbad1.zip\r\nfiles/arcbad2.zip\r\nfiles/bad.zip\r\n"
            "files/pakbad1.zip\r\nfiles/pakbad2.zip\r\n");

  // A second run adds a section and a header line, and rewrites nothing.
  ASSERT_EQ(Cleaner().exit_code, 0);
  EXPECT_EQ(ReadFile(arcs + "/trovex.log").substr(0, log.size()), log);
  std::string bad2 = ReadFile(arcs + "/badfile.log");
  EXPECT_EQ(bad2.substr(0, bad.size()), bad);
  EXPECT_TRUE(std::regex_search(bad2.substr(bad.size()), bad_header));
}

// Every way an archive could be lost: afterwards each is whole, either its
// old bytes and date or a complete rebuilt archive.
class NoArchiveLost : public CleanerArchives {
 protected:
  // Passes an archive whose bytes are unchanged, and otherwise wants the exact members of a
  // finished rebuild. Names tests the archive first, so a truncated one gives an empty list and
  // fails. bad.zip is not in the table, so any change to it is an error. Dates are not looked at
  // here.
  void ExpectEveryArchiveWhole(const std::string& when) {
    const std::string f = work + "/files/";
    const std::map<std::string, Lines> rebuilt = {
        {"nested.zip", {"A.ZIP", "B.ZIP", "top.txt"}},
        {"good.zip", {"g.txt"}},
        {"arcbad1.zip", {"A.ARC", "B.ARC"}},
        {"arcbad2.zip", {"A.ZIP", "B.ARC", "C.PAK"}},
        {"pakbad1.zip", {"A.PAK"}},
        {"pakbad2.zip", {"A.ZIP", "B.ZIP", "C.PAK"}},
    };
    for (const auto& [name, old] : before) {
      std::string now = ReadFile(f + name);
      if (now == old) continue;
      auto it = rebuilt.find(name);
      ASSERT_NE(it, rebuilt.end()) << when << ": " << name << " changed";
      EXPECT_EQ(Names(now), it->second) << when << ": " << name;
    }
    Lines names = Tree(work + "/files");
    // Tree counts hidden names too, so a copy set aside or a half-made archive left in files/
    // makes the number too large.
    EXPECT_EQ(names.size(), before.size()) << when << ": " << ::testing::PrintToString(names);
  }
  // Stricter than ExpectEveryArchiveWhole: not even a finished rebuild is allowed. The date is
  // compared with that of bad.zip, which is not rewritten and got the same date in SetUp.
  void ExpectUntouched() {
    for (const auto& [name, old] : before) {
      EXPECT_EQ(ReadFile(work + "/files/" + name), old) << name;
      EXPECT_EQ(MTime(work + "/files/" + name), MTime(work + "/files/bad.zip")) << name;
    }
  }
};

TEST_F(NoArchiveLost, ZipProgramFailure) {
  // The runs share one set of uploads without a reset between them. What one run rebuilt stays
  // rebuilt for the next, which the check allows.
  for (const char* cue : {"fail=PKZIP.EXE#1", "fail=PKZIP.EXE#2", "crash=PKZIP.EXE#3"}) {
    Calls();
    e2e::RunResult r = Cleaner({"files"}, cue);
    EXPECT_EQ(r.exit_code, 1) << cue << r.output;
    ExpectEveryArchiveWhole(cue);
    EXPECT_FALSE(Exists(work + "/pakf.wrk")) << cue;
  }
}

TEST_F(NoArchiveLost, ZipProgramThatCannotStart) {
  // Gone between the check at start-up and its first start.
  e2e::RunResult r = Cleaner({"files"}, "disable=PKZIP.EXE");
  EXPECT_EQ(r.exit_code, 1) << r.output;
  // A program that couldn't be started is told by doserror, with dosexitcode 0. One that ran and
  // failed is the other way round: dosexitcode 1 and doserror 0, as in the table of stops.
  EXPECT_TRUE(Has(r.output, "doserror = 5\n")) << r.output;
  EXPECT_TRUE(Has(r.output, "dosexitcode = 0\n")) << r.output;
  ExpectUntouched();
}

TEST_F(NoArchiveLost, RunTimeErrorAfterTheUnpack) {
  e2e::RunResult r = Cleaner({"files"}, "breakcomment");
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_TRUE(Has(r.output, "Runtime error 5 at open " + arcs + "/comment.")) << r.output;
  ExpectUntouched();
  // After a runtime error the work list stays behind, unlike after a failed zip program, where it
  // is gone. The next run has to cope with it.
  EXPECT_TRUE(Exists(work + "/pakf.wrk"));
  // The next run goes through.
  std::filesystem::remove_all(arcs + "/comment");
  r = Cleaner();
  EXPECT_EQ(r.exit_code, 0) << r.output;
  ExpectEveryArchiveWhole("after the next run");
}

TEST_F(NoArchiveLost, TerminatedWhileAnArchiveIsAside) {
  // Start 3 repacks arcbad1.zip, start 6 packs an embedded archive of arcbad2.zip.
  const struct {
    const char* start;
    const char* aside;
  } cases[] = {{"3", "arcbad1.zip"}, {"6", "arcbad2.zip"}};
  // By the full list of starts, 1 to 3 unpack arcbad1.zip, try its A.ARC and repack it; 4 to 6
  // unpack arcbad2.zip, unpack its A.ARC and pack that as lower/0/A. In the second case
  // arcbad1.zip has already been rebuilt, which is why only the named archive is compared with its
  // old bytes.
  for (const auto& c : cases) {
    Calls();
    e2e::RunResult r = Cleaner({"files"}, std::string("term=") + c.start);
    EXPECT_EQ(r.exit_code, 128 + SIGTERM) << c.start << r.output;
    // SIGTERM, unlike SIGKILL, leaves cleaner time to act: the archive has to be back with its old
    // bytes and date before the process ends, without a second run.
    EXPECT_EQ(ReadFile(work + "/files/" + c.aside), before[c.aside]) << c.start;
    EXPECT_EQ(MTime(work + "/files/" + c.aside), MTime(work + "/files/bad.zip")) << c.start;
    ExpectEveryArchiveWhole(c.start);
  }
}

TEST_F(NoArchiveLost, KilledAtEveryChildStartThenRunAgain) {
  const std::string f = work + "/files/";
  // Nesting, an embedded failure, a plain and a damaged zip: every kind of start.
  for (const char* n : {"arcbad1.zip", "pakbad1.zip", "pakbad2.zip"}) {
    std::remove((f + n).c_str());
    before.erase(n);
  }
  // The map gives its names in sorted order and "files" sorts before them, so this list can be
  // compared with Tree as it is.
  Lines tree = {"files"};
  for (const auto& [name, bytes] : before) tree.push_back("files/" + name);
  ASSERT_EQ(Cleaner().exit_code, 0);
  const std::size_t starts = Calls().size();
  // arcbad2.zip takes 5 starts, good.zip 2, nested.zip 8 and bad.zip none. The number is fixed
  // here so that the loop can't quietly shrink if the uploads change.
  ASSERT_EQ(starts, 15u);
  for (std::size_t n = 1; n <= starts; ++n) {
    std::string at = "killed at start " + std::to_string(n);
    for (const auto& [name, old] : before) {
      // The run before has rebuilt the archives, so old bytes and date are put back. Otherwise the
      // next kill would not meet the embedded .ARC and .PAK files any more.
      WriteFile(f + name, old);
      SetDate(f + name, 2001, 7, 14, 17, 45, 30);
    }
    e2e::RunResult killed = Cleaner({"files"}, "kill=" + std::to_string(n));
    ASSERT_EQ(killed.exit_code, 128 + SIGKILL) << at << killed.output;
    // The killed run could tidy up nothing, so it is this second run that has to bring back what
    // was set aside, finish the work and clear lower and pakf.wrk.
    e2e::RunResult again = Cleaner();
    ASSERT_EQ(again.exit_code, 0) << at << again.output;
    ExpectEveryArchiveWhole(at);
    for (const auto& [name, old] : before)
      EXPECT_EQ(MTime(f + name), MTime(f + "bad.zip")) << at << ": " << name;
    EXPECT_EQ(Tree(work), tree) << at;  // nothing set aside or half made is left
    Calls();
  }
}

TEST_F(CleanerRun, NamesWithBlanksDashesAndCase) {
  Configure();
  const std::string f = work + "/files/";
  MakeZip(f + "-odd.zip", {{"o.txt", "O"}});
  MakeZip(f + "my upload.zip", {{"m.txt", "M"}});
  MakeZip(f + "x.zip", {{"lower.txt", "l"}});
  MakeZip(f + "x.ZIP", {{"upper.txt", "u"}});
  e2e::RunResult r = Cleaner();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The zip program is given the name without its extension, so x.zip and x.ZIP would both become
  // files/x. For these two a hidden name of its own is used for each, and the result takes the
  // place of the right archive afterwards. A leading dash does no harm because the directory
  // stands before it.
  EXPECT_EQ(
      Calls(),
      (Lines{
          "PKUNZIP.EXE @. [files/-odd.zip] [./lower/0] <-",
          "PKZIP.EXE @. [-eb4] [-ea4] [files/-odd] [./lower/0/*.*] [-z] <comment",
          "PKUNZIP.EXE @. [files/my upload.zip] [./lower/0] <-",
          "PKZIP.EXE @. [-eb4] [-ea4] [files/my upload] [./lower/0/*.*] [-z] <comment",
          "PKUNZIP.EXE @. [files/x.ZIP] [./lower/0] <-",
          "PKZIP.EXE @. [-eb4] [-ea4] [files/.x.ZIP.cleaner-new] [./lower/0/*.*] [-z] <comment",
          "PKUNZIP.EXE @. [files/x.zip] [./lower/0] <-",
          "PKZIP.EXE @. [-eb4] [-ea4] [files/.x.zip.cleaner-new] [./lower/0/*.*] [-z] "
          "<comment",
      }));
  EXPECT_EQ(Names(ReadFile(f + "-odd.zip")), Lines{"o.txt"});
  EXPECT_EQ(Names(ReadFile(f + "my upload.zip")), Lines{"m.txt"});
  EXPECT_EQ(Names(ReadFile(f + "x.zip")), Lines{"lower.txt"});
  EXPECT_EQ(Names(ReadFile(f + "x.ZIP")), Lines{"upper.txt"});
  EXPECT_EQ(Tree(work + "/files"), (Lines{"-odd.zip", "my upload.zip", "x.ZIP", "x.zip"}));
}

struct KeyCase {
  const char* name;
  // The bytes the terminal sends for one key press.
  std::string keys;
  bool second_rebuilt;
};

TEST_F(CleanerRun, EscBetweenTwoArchivesOnATerminal) {
  Configure();
  // Arrow and function keys send sequences that begin with the Esc byte. The last two rows make
  // sure that cleaner takes the byte for the Esc key only when nothing follows it.
  const KeyCase cases[] = {
      {"lone Esc ends the run", "\x1b", false},
      {"arrow key does not", "\x1b[A", true},
      {"function key does not", "\x1bOP", true},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeZip(work + "/files/one.zip", {{"1.txt", "1"}});
    MakeZip(work + "/files/two.zip", {{"2.txt", "2"}});
    std::string two = ReadFile(work + "/files/two.zip");
    // The fake unpacker waits for this file. One left over from the row before would let it finish
    // before the key is typed.
    std::remove((dir / "go").c_str());
    std::vector<std::string> env = Env("waitfor=" + (dir / "go"));
    env.push_back("TERM=xterm");
    // The function below is called again and again while the program runs; this keeps the key from
    // being typed twice.
    bool typed = false;
    e2e::RunResult r =
        e2e::RunOnTerminal(e2e::Built("cleaner"), {"files"}, env, work, [&](int master) {
          // The key is typed while the first archive is being unpacked.
          if (typed || ReadFile(dir / "calls.log").find("call 1 ") == std::string::npos) return;
          ASSERT_EQ(write(master, c.keys.data(), c.keys.size()),
                    static_cast<ssize_t>(c.keys.size()));
          // Gives the key time to reach the terminal before the unpacker is let go, so that it is
          // waiting when cleaner looks for keys between the two archives.
          usleep(200 * 1000);
          WriteFile(dir / "go", "");
          typed = true;
        });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(typed);
    Lines calls = Calls();
    ASSERT_GE(calls.size(), 2u);
    // Standard input is copied from the logged call itself and so not compared: on a terminal it
    // needn't be /dev/null.
    EXPECT_EQ(calls[0], "PKUNZIP.EXE @. [files/one.zip] [./lower/0] <" +
                            calls[0].substr(calls[0].rfind('<') + 1));
    // An archive without embedded ones takes two starts, unpack and pack: four for both archives,
    // two when the run ends after the first.
    EXPECT_EQ(calls.size(), c.second_rebuilt ? 4u : 2u);
    EXPECT_EQ(Names(ReadFile(work + "/files/one.zip")), Lines{"1.txt"});
    if (c.second_rebuilt) {
      // The rebuilt archive now carries the comment, so its bytes differ even though the member is
      // the same.
      EXPECT_NE(ReadFile(work + "/files/two.zip"), two);
    } else {
      EXPECT_EQ(ReadFile(work + "/files/two.zip"), two);
    }
    EXPECT_FALSE(Exists(work + "/pakf.wrk"));
    EXPECT_FALSE(Exists(work + "/lower"));
    EXPECT_TRUE(Has(r.output, "CLEANS UP ZIPS")) << r.output.size();
  }
}

// The command line as Unix tools take it, each row a run over the same
// directories: which archives are unpacked, in which order, and the exit.
TEST_F(CleanerRun, CommandLinesAsUnixToolsTakeThem) {
  struct Case {
    const char* name;
    Lines args;
    int exit_code;
    Lines unpacked;    // the archives PKUNZIP.EXE was given, in order
    std::string said;  // in the output, UTF-8
  };
  // The exit codes fall into three groups: 2 for an unknown option, 1 for a bad number of jobs or
  // a directory that is missing, 0 otherwise. A missing directory doesn't stop the operands after
  // it. An archive reached both through its directory and by its own name is unpacked once.
  const Case cases[] = {
      {"a directory", {"files"}, 0, {"files/a.zip"}, ""},
      {"-j after the operand", {"files", "-j", "2"}, 0, {"files/a.zip"}, ""},
      {"several operands in order", {"other", "files"}, 0, {"other/d.zip", "files/a.zip"}, ""},
      {"a shell-expanded list of zips",
       {"other/d.zip", "files/a.zip", "files.orig/C.ZIP"},
       0,
       {"other/d.zip", "files/a.zip", "files.orig/C.ZIP"},
       ""},
      {"a directory named with a dot", {"files.orig"}, 0, {"files.orig/C.ZIP"}, ""},
      {"-- before a directory named like an option", {"--", "-x"}, 0, {"-x/f.zip"}, ""},
      {"-h", {"-h"}, 0, {}, "usage: cleaner"},
      {"--help after an operand", {"files", "--help"}, 0, {}, "usage: cleaner"},
      {"an unknown option", {"-x", "files"}, 2, {}, "cleaner: unknown option -x\nusage: cleaner"},
      {"an unknown long option after the operand",
       {"files", "--verbose"},
       2,
       {},
       "cleaner: unknown option --verbose\nusage: cleaner"},
      {"a bad number of jobs", {"files", "-j", "x"}, 1, {}, "cleaner: bad number of jobs"},
      {"a missing directory among them: the others done, the exit its",
       {"nowhere", "files"},
       1,
       {"files/a.zip"},
       "the sons of bits don't exist gizmonut..!"},
      {"one archive named twice is done once", {"files", "files/a.zip"}, 0, {"files/a.zip"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(e.path());
    SetUp();
    Configure();
    // The directory -x is there in each row, so the row with -x as an option shows that it is
    // refused even when a directory of that name exists.
    for (const char* d : {"files.orig", "other", "-x"}) mkdir((work + "/" + d).c_str(), 0755);
    for (const char* z : {"files/a.zip", "files.orig/C.ZIP", "other/d.zip", "-x/f.zip"})
      MakeZip(work + "/" + z, {{"a.txt", z}});
    e2e::RunResult r = Cleaner(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    Lines unpacked;
    for (const Call& call : ParseCalls())
      if (call.program == "PKUNZIP.EXE")
        unpacked.push_back(call.args.empty() ? "(none)" : call.args[0]);
    EXPECT_EQ(unpacked, c.unpacked);
    EXPECT_TRUE(Has(r.output, c.said)) << r.output;
    // rfind(text, 0) == 0 asks whether the string begins with the text. These are the rows that
    // end at the command line, with help or with an error, before a log or a work list is made.
    if (c.exit_code == 2 || c.said.rfind("usage", 0) == 0 || c.said.rfind("cleaner:", 0) == 0) {
      EXPECT_FALSE(Exists(arcs + "/trovex.log"));  // nothing was started
      EXPECT_FALSE(Exists(work + "/pakf.wrk"));
    }
  }
}

// A stop that did not do the job says why on standard error too when
// standard output is no terminal, so that `>/dev/null` keeps it; where
// both are one file it is said once.
TEST_F(CleanerRun, StopsAreSaidOnStandardErrorOffATerminal) {
  struct Case {
    const char* name;
    std::function<void(CleanerRun&)> setup;
    bool spat_set;
    Lines args;
    int exit_code;
    // Compared byte for byte, save in the row of the missing archiver, where the text names the
    // test's own directory and is checked in pieces.
    std::string err;  // standard error, whole
    std::string cue = "";
  };
  const Case cases[] = {
      {"SPAT not set",
       [](CleanerRun& t) { t.Configure(); },
       false,
       {"files"},
       1,
       "cleaner: your environment string SPAT needs to be set\n"
       "cleaner: from the command line or in your autoexec.bat file\n"
       "cleaner: use the set command to set SPAT to the location of your\n"
       "cleaner: archiver files.and where you want your config file... ie..\n"
       "cleaner: set SPAT=c:\\arcs\n"},
      {"missing directory",
       [](CleanerRun& t) { t.Configure(); },
       true,
       {"nowhere"},
       1,
       "cleaner: the sons of bits don't exist gizmonut..! (nowhere)\n"},
      {"bad configuration",
       [](CleanerRun& t) { WriteFile(t.arcs + "/trovex.cfg", "\xEF\xBB\xBF e \n\n -x \n"); },
       true,
       {"files"},
       1,
       "cleaner: trovex.cfg line 2: the .arc unpacker's name is empty\n"},
      {"an archiver missing",
       [](CleanerRun& t) {
         t.Configure();
         unlink((t.arcs + "/PAK.EXE").c_str());
       },
       true,
       {"files"},
       1,
       ""},
      {"someone else's lower",
       [](CleanerRun& t) {
         t.Configure();
         // An empty lower without a mark counts as someone else's too: it is the missing mark that
         // decides, not what the directory holds.
         mkdir((t.work + "/lower").c_str(), 0755);
       },
       true,
       {"files"},
       1,
       "cleaner: there is a lower here that CLEANER did not make.. nothing was done\n"
       "cleaner: CLEANER unpacks into lower: move it away, or start CLEANER in another "
       "directory\n"},
      {"the zip program failed",
       [](CleanerRun& t) {
         t.Configure();
         t.MakeZip(t.work + "/files/up.zip", {{"a.txt", "A"}});
       },
       true,
       {"files"},
       1,
       "cleaner: error occured during zip creation of files/up.zip\n"
       "cleaner: dosexitcode = 1\n"
       "cleaner: doserror = 0\n",
       "fail=PKZIP.EXE"},
      {"the job done", [](CleanerRun& t) { t.Configure(); }, true, {"files"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(e.path());
    SetUp();
    c.setup(*this);
    // Keeps files/ from being empty, which would bring up the text for a missing directory in the
    // row where the job is done.
    WriteFile(work + "/files/readme.txt", "no archive");
    std::vector<std::string> env = Env(c.cue);
    if (!c.spat_set) env.erase(env.begin() + 1);
    const std::string err = dir / "err.txt";
    // Standard output to nowhere, standard error to a file of its own.
    env.push_back("ERR=" + err);
    // The shell gets the program as $0 and its arguments as "$@", so no name needs quoting. exec
    // puts cleaner in the shell's place, so the exit code that comes back is its own.
    Lines sh = {"-c", "exec \"$0\" \"$@\" >/dev/null 2>\"$ERR\"", e2e::Built("cleaner")};
    sh.insert(sh.end(), c.args.begin(), c.args.end());
    e2e::RunResult r = e2e::Run("/bin/sh", sh, env, work);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    if (std::string(c.name) == "an archiver missing") {
      EXPECT_TRUE(Has(ReadFile(err),
                      "cleaner: the archive files pak.exe pkunpak.exe and pkzip.exe are not\n"))
          << ReadFile(err);
      EXPECT_TRUE(Has(ReadFile(err), "cleaner: edit the TROVEX.CFG file in directory " + arcs +
                                         "/ and change the name.\n"))
          << ReadFile(err);
    } else {
      EXPECT_EQ(ReadFile(err), c.err);
    }
    // One pipe for both, as cron's own capture: said once, on the screen's lines.
    std::remove(err.c_str());
    // Here standard output and standard error are one pipe. The lines marked "cleaner: " must not
    // appear at all, since the same reasons already stand in the normal output.
    e2e::RunResult both = e2e::Run(e2e::Built("cleaner"), c.args, env, work);
    EXPECT_EQ(both.output.find("cleaner: "), std::string::npos) << both.output;
  }
}

// trovex.cfg written in UTF-8 by a sysop's editor, with its mark: the zip
// program reads the comment in code page 437, as a DOS caller shows it.
TEST_F(CleanerRun, AUtf8ConfigurationReachesTheZipProgramInCodePage437) {
  WriteFile(arcs + "/trovex.cfg",
            "\xEF\xBB\xBF e \npkunpak\n -eb4 -ea4 \n\u2554\u2550\u2557\nCaf\u00e9 5\u20ac\n");
  MakeZip(work + "/files/up.zip", {{"a.txt", "A"}});
  e2e::RunResult r = Cleaner();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Calls(),
            (Lines{"PKUNZIP.EXE @. [files/up.zip] [./lower/0] <-",
                   "PKZIP.EXE @. [-eb4] [-ea4] [files/up] [./lower/0/*.*] [-z] <comment"}));
  // The box characters and the é have places in code page 437 (é is \x82); the euro sign has none
  // and becomes "?". Line ends turn into CR LF, and the two lines given are filled up with empty
  // ones to four, as many as the default comment has.
  EXPECT_EQ(ReadFile(dir / "calls.log.stdin.2"), "\r\r\n\xC9\xCD\xBB\r\nCaf\x82 5?\r\n\r\n\r\n");
  const std::string warning = "trovex.cfg line 5: U+20AC not in code page 437, written as ?";
  EXPECT_TRUE(Has(r.output, warning + "\n")) << r.output;
  // The warning has to be in the log as well as on the screen, so that it can be found after a run
  // nobody watched.
  EXPECT_TRUE(Has(ReadFile(arcs + "/trovex.log"), warning + "\r\n"));
}

}  // namespace
