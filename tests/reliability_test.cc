// Every host operation of a run failed in turn, through the preloaded
// fault-injection shim: after each failed run, and after one more normal
// run, nothing is lost, and the failure was reported with the number DOS
// gives for it or passed over where the program does not check it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cleaner/cleaner.h"
#include "core/screen.h"
#include "testing/recording_speaker.h"
#include "testing/stops.h"
#include "tests/e2e_util.h"
#include "tests/faultinject/harness.h"

namespace {

using faultinject::FaultRun;
using faultinject::FaultSpec;
using faultinject::Kind;
using faultinject::kKindName;

// A failure to inject and what a checked operation must report for it.
struct FaultCase {
  const char* name;
  Kind kind;
  const char* err;
  const char* mode;
  int number;            // the run-time error number
  int number_read_only;  // the same on a descriptor open for reading only
  bool harmless;         // the call did its work all the same: nothing may change
};

constexpr int kNone = 0;

// The numbers are HOST.md's: 2 file not found, 3 path not found, 4 too
// many open files, 5 access denied (also an existing or non-empty
// directory), 101 disk full or short write; a failing close of a file read
// only is a disk read error (100).
const FaultCase kFaults[] = {
    {"open, not found", faultinject::kOpen, "ENOENT", "", 2, 2, false},
    {"open, denied", faultinject::kOpen, "EACCES", "", 5, 5, false},
    {"open, too many files", faultinject::kOpen, "EMFILE", "", 4, 4, false},
    {"create, denied", faultinject::kCreate, "EACCES", "", 5, 5, false},
    {"create, disk full", faultinject::kCreate, "ENOSPC", "", 101, 101, false},
    {"create, too many files", faultinject::kCreate, "EMFILE", "", 4, 4, false},
    {"write, disk full", faultinject::kWrite, "ENOSPC", "", 101, 101, false},
    {"write, i/o error", faultinject::kWrite, "EIO", "", 101, 101, false},
    {"write, short then full", faultinject::kWrite, "ENOSPC", "short", 101, 101, false},
    {"write, short but going on", faultinject::kWrite, "ENOSPC", "partial", kNone, kNone, true},
    {"reserve, disk full", faultinject::kReserve, "ENOSPC", "", 101, 101, false},
    {"close, i/o error", faultinject::kClose, "EIO", "", 101, 100, false},
    {"close, interrupted", faultinject::kClose, "EINTR", "", kNone, kNone, true},
    {"erase, denied", faultinject::kUnlink, "EACCES", "", 5, 5, false},
    {"erase, busy", faultinject::kUnlink, "EBUSY", "", 5, 5, false},
    {"rename, denied", faultinject::kRename, "EACCES", "", 5, 5, false},
    {"rename, busy", faultinject::kRename, "EBUSY", "", 5, 5, false},
    {"make directory, exists", faultinject::kMkdir, "EEXIST", "", 5, 5, false},
    {"make directory, denied", faultinject::kMkdir, "EACCES", "", 5, 5, false},
    {"remove directory, not empty", faultinject::kRmdir, "ENOTEMPTY", "", 5, 5, false},
    {"remove directory, busy", faultinject::kRmdir, "EBUSY", "", 5, 5, false},
    {"change directory, missing", faultinject::kChdir, "ENOENT", "", 3, 3, false},
    {"change directory, denied", faultinject::kChdir, "EACCES", "", 5, 5, false},
    // A child that cannot start has a start error, which is no run-time
    // error: the program carries on as with a failed archiver.
    {"child start, not found", faultinject::kSpawn, "ENOENT", "", kNone, kNone, false},
    {"child start, denied", faultinject::kSpawn, "EACCES", "", kNone, kNone, false},
    {"child start, no memory", faultinject::kSpawn, "ENOMEM", "", kNone, kNone, false},
    {"child start, bad format", faultinject::kSpawn, "ENOEXEC", "", kNone, kNone, false},
};

// The injected call did its work all the same.
bool Harmless(const FaultCase& c, const FaultRun& run) { return c.harmless || run.report.harmless; }

std::string Describe(const FaultCase& c, unsigned long long at, const FaultRun& run) {
  return std::string(c.name) + ", call " + std::to_string(at) + " of " + kKindName[c.kind] + " (" +
         run.report.what + "), exit code " + std::to_string(run.result.exit_code) + "\n" +
         run.result.output.substr(run.result.output.size() > 2000 ? run.result.output.size() - 2000
                                                                  : 0);
}

// Checks how a failed run ended: with the run-time error the failure maps
// to, or carried on where the failed call is none the program checks.
// `area` is where the program's own files lie.
void ExpectReported(const FaultCase& c, const FaultRun& run, const std::string& area,
                    const std::string& where) {
  const int code = run.result.exit_code;
  ASSERT_TRUE(run.report.fired) << where;
  if (Harmless(c, run)) {
    EXPECT_EQ(code, 0) << "a call that did its work must change nothing: " << where;
    return;
  }
  if (c.kind == faultinject::kSpawn && code == 1) {
    // The zip program did not start: the failure screen, the archive back.
    EXPECT_NE(run.result.output.find("error occured during zip creation of"), std::string::npos)
        << where;
    return;
  }
  if (code == 1) {
    // An existence test or a directory search that failed: the stop that
    // says what could not be found, which did not do the job.
    const std::string& out = run.result.output;
    const bool said = out.find("does not exist in this universe..") != std::string::npos ||
                      out.find("the sons of bits don't exist gizmonut..!") != std::string::npos ||
                      out.find("SPAT points to. These three files need") != std::string::npos;
    EXPECT_TRUE(said) << "exit code 1 without the stop that says why: " << where;
    if (said) return;
  }
  if (code == 0) {
    // Carried on. That is right only for calls the program does not check
    // (existence tests, the screen, the archivers' starts); a write to one
    // of its own files that fails is never passed over.
    const bool own_file = std::string(run.report.what).find(area) != std::string::npos;
    EXPECT_FALSE(own_file && run.report.written) << "a failed write was passed over: " << where;
    return;
  }
  const int want = run.report.writable ? c.number : c.number_read_only;
  EXPECT_EQ(code, want) << where;
  EXPECT_NE(run.result.output.find("Runtime error " + std::to_string(code) + " at "),
            std::string::npos)
      << where;
}

// The run log after a failed run: it holds what it held, and the run added
// whole lines only, unless the fault itself cut a write to the log short.
void ExpectLogKept(const FaultCase& c, const FaultRun& run, const std::string& before,
                   const std::string& after, const std::string& where) {
  EXPECT_EQ(after.compare(0, before.size(), before), 0)
      << "the run log lost what it held: " << where;
  const bool torn_by_the_fault =
      std::string(c.mode) == "short" &&
      std::string(run.report.what).find("trovex.log") != std::string::npos;
  std::string bad;
  if (!torn_by_the_fault) {
    EXPECT_TRUE(faultinject::LogLinesWhole(after.substr(before.size()), &bad)) << bad << "\n"
                                                                               << where;
  }
}

// ---- FILOMEND -----------------------------------------------------------------------

// How the finished listing gets into place, which decides what a failure
// at each step can leave behind.
enum class Replace {
  kMove,    // the work file is renamed onto the listing
  kBeside,  // a copy made beside the listing is renamed onto it
  kInPlace  // nothing can be made beside it: copied back over it
};

void PrintTo(Replace r, std::ostream* os) {
  *os << (r == Replace::kMove     ? "work file moved"
          : r == Replace::kBeside ? "copied beside"
                                  : "copied in place");
}

class FilomendFaults : public ::testing::TestWithParam<Replace>,
                       protected faultinject::FilomendArea {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
    // Over one buffer of the work file, so that its writes come in turns.
    listing = faultinject::MakeListing(12000, 97);
    ASSERT_GT(listing.old_text.size(), 2u * 256 * 1024);
    if (GetParam() == Replace::kInPlace) {
      ASSERT_EQ(mkdir((dir / ".files.bbs.filomend").c_str(), 0755), 0);
    }
  }

  // For the copying ways, a work file with a second name.
  void Prepare() { FilomendArea::Prepare(GetParam() != Replace::kMove); }

  FaultRun Run(const std::string& fault) {
    return faultinject::RunWithShim(e2e::Built("FILOMEND"), {dir / "files.bbs"}, Env(), dir.path(),
                                    fault, dir / "report");
  }

  std::string Log() { return e2e::ReadFile(dir / "arcs/trovex.log"); }
};

TEST_P(FilomendFaults, NothingLostWhateverFails) {
  // The first run makes the run log; the runs after it count the calls.
  Prepare();
  ASSERT_EQ(Run("").result.exit_code, 0);
  Prepare();
  const FaultRun counted = Run("");
  ASSERT_EQ(counted.result.exit_code, 0) << counted.result.output;
  ASSERT_EQ(e2e::ReadFile(dir / "files.bbs"), listing.new_text);

  int runs = 0, reported = 0, cut_in_place = 0;
  for (const FaultCase& c : kFaults) {
    for (unsigned long long at = 1; at <= counted.report.calls[c.kind]; ++at) {
      Prepare();
      const std::string log_before = Log();
      const FaultRun run = Run(FaultSpec(c.kind, at, c.err, c.mode));
      ++runs;
      if (run.result.exit_code != 0) ++reported;
      const std::string where = Describe(c, at, run);
      ExpectReported(c, run, dir.path(), where);

      const std::string now = e2e::ReadFile(dir / "files.bbs");
      const bool whole = now == listing.old_text || now == listing.new_text;
      // A copy over the listing in place that began and did not end leaves
      // its mark, and the work file the whole new text.
      const bool marked = e2e::Exists(dir / "arcs/dirwrk.done");
      if (marked) {
        EXPECT_EQ(GetParam(), Replace::kInPlace) << where;
        EXPECT_EQ(e2e::ReadFile(dir / "arcs/dirwrk"), listing.new_text) << where;
      }
      if (GetParam() == Replace::kInPlace && !whole) {
        // Copying back over the listing, the one way left when nothing can
        // be made beside it: only a write the disk refuses part way may cut
        // it short (never a full disk: the space is reserved first), and the
        // work file then holds the whole new text for the next run.
        const std::string what = run.report.what;
        EXPECT_TRUE(c.kind == faultinject::kWrite || c.kind == faultinject::kClose) << where;
        EXPECT_NE(what.find(dir / "files.bbs"), std::string::npos) << where;
        EXPECT_NE(run.result.exit_code, 0) << where;
        EXPECT_TRUE(marked) << where;
        ++cut_in_place;
      } else {
        EXPECT_TRUE(whole) << "the listing is neither the old nor the new one: " << where;
      }
      if (Harmless(c, run)) {
        EXPECT_EQ(now, listing.new_text) << where;
      }
      if (GetParam() != Replace::kInPlace) {
        EXPECT_FALSE(e2e::Exists(dir / ".files.bbs.filomend")) << where;
      }

      ExpectLogKept(c, run, log_before, Log(), where);

      // One normal run finishes the job.
      const FaultRun normal = Run("");
      ASSERT_EQ(normal.result.exit_code, 0) << normal.result.output << "\nafter " << where;
      EXPECT_EQ(e2e::ReadFile(dir / "files.bbs"), listing.new_text) << where;
      EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk") && GetParam() == Replace::kMove) << where;
      // After a copy left half done, the normal run finishes it first and
      // finds nothing left to change.
      const std::string section =
          " number of filenames changed is " +
          std::to_string(now == listing.old_text && !marked ? listing.changed : 0) + "\r\n";
      const std::string after = Log();
      EXPECT_EQ(after.compare(after.size() - std::min(after.size(), section.size()), section.size(),
                              section),
                0)
          << "the normal run's section is not whole: " << where;
      if (HasFailure()) return;  // one case's story is enough to read
    }
  }
  std::printf(
      "[ reliability ] FILOMEND: %d runs with one operation failed, %d ended by a run-time "
      "error, the rest carried on; listings cut short while copied back in place, their "
      "whole new text left in the work file: %d\n",
      runs, reported, cut_in_place);
}

// The log's existence test opens it; when that open fails (too many files,
// say) the log is made as if new, and must keep every line it held.
TEST(RunLogFaults, KeptWhenItsExistenceTestFails) {
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
  const std::string earlier = "\r\nFILOMEND runlog. Sunday January 5, 1992 time 1:30:00 p.m.\r\n";
  e2e::WriteFile(dir / "arcs/trovex.log", earlier);
  e2e::WriteFile(dir / "files.bbs", "A.ARC\r\n");
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs"),
                                  "TROVEX_FAULT_MATCH=trovex.log"};
  FaultRun run =
      faultinject::RunWithShim(e2e::Built("FILOMEND"), {dir / "files.bbs"}, env, dir.path(),
                               FaultSpec(faultinject::kOpen, 1, "EMFILE"), dir / "report");
  ASSERT_TRUE(run.report.fired);
  EXPECT_EQ(run.result.exit_code, 0) << run.result.output;
  const std::string log = e2e::ReadFile(dir / "arcs/trovex.log");
  EXPECT_EQ(log.compare(0, earlier.size(), earlier), 0) << log;
  EXPECT_NE(log.find(" number of filenames changed is 1\r\n"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Ways, FilomendFaults,
                         ::testing::Values(Replace::kMove, Replace::kBeside, Replace::kInPlace),
                         [](const ::testing::TestParamInfo<Replace>& p) {
                           switch (p.param) {
                             case Replace::kMove:
                               return std::string("WorkFileMoved");
                             case Replace::kBeside:
                               return std::string("CopiedBeside");
                             default:
                               return std::string("CopiedInPlace");
                           }
                         });

// ---- cleaner ------------------------------------------------------------------------

// The failures the cleaner's loop injects: one for each kind of operation,
// and the disk that fills up part way through a write.
const FaultCase kCleanerFaults[] = {
    {"open, denied", faultinject::kOpen, "EACCES", "", 5, 5, false},
    {"create, denied", faultinject::kCreate, "EACCES", "", 5, 5, false},
    {"write, disk full", faultinject::kWrite, "ENOSPC", "", 101, 101, false},
    {"write, short then full", faultinject::kWrite, "ENOSPC", "short", 101, 101, false},
    {"close, i/o error", faultinject::kClose, "EIO", "", 101, 100, false},
    {"erase, denied", faultinject::kUnlink, "EACCES", "", 5, 5, false},
    {"rename, denied", faultinject::kRename, "EACCES", "", 5, 5, false},
    {"make directory, exists", faultinject::kMkdir, "EEXIST", "", 5, 5, false},
    {"remove directory, not empty", faultinject::kRmdir, "ENOTEMPTY", "", 5, 5, false},
    {"change directory, denied", faultinject::kChdir, "EACCES", "", 5, 5, false},
    {"child start, not found", faultinject::kSpawn, "ENOENT", "", kNone, kNone, false},
    {"child start, no memory", faultinject::kSpawn, "ENOMEM", "", kNone, kNone, false},
};

class CleanerFaults : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!e2e::HaveZipTools()) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
    if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
    arcs = dir / "arcs";
    work = dir / "work";
    ASSERT_TRUE(faultinject::InstallFakeArchivers(arcs));
    area = faultinject::SmallArea();
  }

  // The area as it was, and nothing of an earlier run in the start directory.
  void Prepare() {
    std::filesystem::remove_all(work);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work + "/files").c_str(), 0755), 0);
    for (const auto& [name, bytes] : area) e2e::WriteFile(work + "/files/" + name, bytes);
  }

  FaultRun Run(const std::string& fault) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SPAT=" + arcs, "TROVEX_FAULT_FILES=1"};
    return faultinject::RunWithShim(e2e::Built("cleaner"), {"files"}, env, work, fault,
                                    dir / "report");
  }

  // The files of the area's directory, by name.
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(work + "/files"))
      names.insert(e.path().filename().string());
    return names;
  }

  // Every archive holds what it held: its old bytes, or a whole rebuilt
  // archive with the same files; or, after a stop, the old bytes set aside
  // for the next start to put back.
  void ExpectArchivesKept(const std::string& where, bool set_aside_allowed) {
    for (const auto& [name, old] : area) {
      const std::string path = work + "/files/" + name;
      const std::string kept = work + "/files/." + name + ".cleaner-keep";
      if (e2e::Exists(path) && !e2e::Exists(kept)) {
        EXPECT_TRUE(faultinject::SameArchive(e2e::ReadFile(path), old))
            << name << " does not hold what it held: " << where;
      } else {
        EXPECT_TRUE(set_aside_allowed) << name << " is set aside: " << where;
        EXPECT_TRUE(e2e::Exists(kept)) << name << " is gone: " << where;
        EXPECT_EQ(e2e::ReadFile(kept), old) << name << ", set aside: " << where;
      }
    }
  }

  e2e::TempDir dir;
  std::string arcs, work;
  std::map<std::string, std::string> area;
};

TEST_P(CleanerFaults, NothingLostWhateverFails) {
  // The first run makes the logs; the runs after it count the calls.
  Prepare();
  ASSERT_EQ(Run("").result.exit_code, 0);
  Prepare();
  const FaultRun counted = Run("");
  ASSERT_EQ(counted.result.exit_code, 0) << counted.result.output;
  ExpectArchivesKept("the counting run", false);

  int runs = 0, reported = 0, stopped = 0;
  for (const FaultCase& c : kCleanerFaults) {
    if (c.kind != GetParam()) continue;
    for (unsigned long long at = 1; at <= counted.report.calls[c.kind]; ++at) {
      Prepare();
      const std::string log_before = e2e::ReadFile(arcs + "/trovex.log");
      const FaultRun run = Run(FaultSpec(c.kind, at, c.err, c.mode));
      ++runs;
      if (run.result.exit_code == 1) ++stopped;
      if (run.result.exit_code > 1) ++reported;
      const std::string where = Describe(c, at, run);
      ExpectReported(c, run, dir.path(), where);
      ExpectArchivesKept(where, true);
      ExpectLogKept(c, run, log_before, e2e::ReadFile(arcs + "/trovex.log"), where);

      // One normal run finishes the job and leaves nothing of either run.
      const FaultRun normal = Run("");
      ASSERT_EQ(normal.result.exit_code, 0) << normal.result.output << "\nafter " << where;
      ExpectArchivesKept("the normal run after " + where, false);
      std::set<std::string> want;
      for (const auto& entry : area) want.insert(entry.first);
      EXPECT_EQ(Names(), want) << "after the normal run after " << where;
      for (const char* left : {"lower", "pakf.wrk"})
        EXPECT_FALSE(e2e::Exists(work + "/" + left)) << left << " is left after " << where;
      EXPECT_FALSE(e2e::Exists(arcs + "/comment")) << where;
      if (HasFailure()) return;  // one case's story is enough to read
    }
  }
  std::printf(
      "[ reliability ] cleaner, %s: %d runs with one operation failed, %d ended by a run-time "
      "error, %d by the archiver failure screen, the rest carried on; archives lost: 0\n",
      kKindName[GetParam()], runs, reported, stopped);
}

INSTANTIATE_TEST_SUITE_P(Operations, CleanerFaults,
                         ::testing::Values(faultinject::kOpen, faultinject::kCreate,
                                           faultinject::kWrite, faultinject::kClose,
                                           faultinject::kUnlink, faultinject::kRename,
                                           faultinject::kMkdir, faultinject::kRmdir,
                                           faultinject::kChdir, faultinject::kSpawn),
                         [](const ::testing::TestParamInfo<Kind>& p) {
                           return std::string(kKindName[p.param]);
                         });

// The configuration file's existence test opens it; when that open fails
// the file is taken for missing and the default written in its place. The
// sysop's own configuration must survive that.
TEST(ConfigurationFaults, KeptWhenItsExistenceTestFails) {
  if (!e2e::HaveZipTools()) GTEST_SKIP() << "Info-ZIP zip and unzip are needed";
  if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
  e2e::TempDir dir;
  const std::string arcs = dir / "arcs", work = dir / "work";
  ASSERT_TRUE(faultinject::InstallFakeArchivers(arcs));
  const std::string own = " e \r\npkunpak\r\n -eb4 \r\n* no comment\r\n";
  e2e::WriteFile(arcs + "/trovex.cfg", own);
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((work + "/files").c_str(), 0755), 0);
  e2e::WriteFile(work + "/files/plain.zip", faultinject::SmallArea().at("plain.zip"));
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "SPAT=" + arcs,
                                        "TROVEX_FAULT_MATCH=trovex.cfg"};
  for (const char* err : {"EACCES", "EMFILE"}) {
    FaultRun run = faultinject::RunWithShim(e2e::Built("cleaner"), {"files"}, env, work,
                                            FaultSpec(faultinject::kOpen, 1, err), dir / "report");
    ASSERT_TRUE(run.report.fired) << err;
    EXPECT_EQ(e2e::ReadFile(arcs + "/trovex.cfg"), own)
        << err << ": the configuration was replaced\n"
        << run.result.output;
    e2e::WriteFile(arcs + "/trovex.cfg", own);
  }
}

// ---- hostile configuration ---------------------------------------------------------

// Found by fuzzing the configuration step: a command line of 254 or 255
// characters fills a text, so the blank the reader puts at its end no
// longer fits, and the zip program would get its last option run together
// with the archive's name. Kept whole, or refused with a message; never cut.
TEST(HostileConfiguration, LongCommandsKeepTheirBlanksOrAreRefused) {
  e2e::TempDir dir;
  for (const char* p : {"PAK.EXE", "PKZIP.EXE", "pkunpak.EXE"}) {
    e2e::WriteFile(dir / p, "#!/bin/sh\n");
    ASSERT_EQ(chmod((dir / p).c_str(), 0755), 0);
  }
  const struct {
    const char* name;
    std::string config;
  } cases[] = {
      {"PAK command of 255", std::string(255, 'e') + "\r\npkunpak\r\n -eb4 \r\n*\r\n"},
      {"ZIP command of 254, no blanks", " e \r\npkunpak\r\n" + std::string(254, 'x') + "\r\n*\r\n"},
      {"ZIP command of 255 with its blanks",
       " e \r\npkunpak\r\n " + std::string(253, 'x') + " \r\n*\r\n"},
  };
  for (const auto& c : cases) {
    e2e::WriteFile(dir / "trovex.cfg", c.config);
    Screen screen;
    RecordingSpeaker speaker;
    CleanerState s;
    s.screen = &screen;
    s.speaker = &speaker;
    s.disk = e2e::HostDir().disk;
    s.here = e2e::HostDir(dir.path());
    s.settings.archiver_dir = dir.path() + "/";
    const StopResult stop = RunToStop([&] { ConfigurationStep(s); });
    if (stop.stopped) {
      EXPECT_EQ(stop.code, 1) << c.name << ": refused, with its message\n" << stop.message;
      continue;
    }
    for (const Text* command : {&s.settings.pak_command, &s.settings.zip_command}) {
      ASSERT_FALSE(command->empty()) << c.name;
      EXPECT_EQ(command->front(), ' ') << c.name;
      EXPECT_EQ(command->back(), ' ') << c.name << ": the command was cut";
    }
  }
}

}  // namespace
