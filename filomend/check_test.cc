/*
 * Tests the check at two levels. A table feeds single lines to FirstWord and its result to
 * NamesZip; the CheckRun fixture puts listings on a fake disk, runs the whole program with the
 * check on, and judges it by exit code and run log. The listings hold .ARC and .PAK names, so
 * these runs also depend on the rewrite coming before the check.
 */
#include "filomend/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/env.h"
#include "testing/fake_clock.h"
#include "testing/fake_disk.h"
#include "testing/stops.h"

namespace {

TEST(FilomendCheck, TheFirstWordAndWhetherItNamesAZip) {
  // The extension counts only in all capitals or all small letters, so Mixed.Zip fails; ".ZIP"
  // alone fails for having 4 characters where 5 are needed.
  struct {
    const char* line;
    const char* word;
    bool zip;
  } const cases[] = {
      {"GAMES.ZIP  48213  Twelve door games", "GAMES.ZIP", true},
      {"games.zip", "games.zip", true},
      {"   INNER.ZIP   (inside)", "INNER.ZIP", true},
      {"Mixed.Zip  50", "Mixed.Zip", false},
      {"GAMES.ARC  1", "GAMES.ARC", false},
      {".ZIP", ".ZIP", false},
      {"", "", false},
      {"     ", "", false},
      {"A.ZIPPED x", "A.ZIPPED", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstWord(c.line), c.word) << c.line;
    EXPECT_EQ(NamesZip(FirstWord(c.line)), c.zip) << c.line;
  }
}

// The whole run in-process with --check, on the fake disk.
class CheckRun : public ::testing::Test {
 protected:
  void SetUp() override {
    disk.AddDir("/t/arcs");
    disk.AddDir("/t/files");
  }
  int Run(const std::vector<std::string>& listings) {
    // Without SPAT the run would halt with code 1 before opening a listing. It is a named string
    // because envp needs pointers to writable characters.
    std::string spat = "SPAT=/t/arcs";
    char* envp[] = {spat.data(), nullptr};
    BuildHostMemory(memory, envp);
    Platform p;
    p.screen = &screen;
    p.disk = &disk;
    p.started_in = "/t";
    p.clock = &clock;
    p.memory = &memory;
    // RunFilomend ends in Halt instead of returning, so the exit code comes from the stop that
    // RunToStop reports.
    return RunToStop([&] { RunFilomend(p, listings, true); }).code;
  }
  std::string Log() { return disk.Read("/t/arcs/trovex.log"); }

  FakeDisk disk;
  MemoryImage memory;
  Screen screen;
  FakeClock clock{DosDateTime{1992, 1, 5, 0, 13, 30, 0, 0}};
};

TEST_F(CheckRun, TheListedZipsNotBesideTheListingAreNamedAfterTheRewrite) {
  disk.AddFile("/t/files/GAMES.ZIP", "zip");
  disk.AddFile("/t/files/texts.zip", "zip");
  disk.AddFile("/t/GONE.ZIP", "beside the start, not the listing");
  disk.AddFile("/t/files/games.zip.txt", "x");
  disk.AddDir("/t/files/DIR.ZIP");
  // The rewrite makes games.zip of games.arc, and GAMES.ZIP on the disk does not stand in for it.
  // Mixed.Arc is not rewritten, so it is not looked for.
  disk.AddFile("/t/files/files.bbs",
               "GAMES.ARC  48213  Twelve door games\r\ntexts.zip  1  texts\r\n"
               "games.arc  2  in small letters\r\n   INNER.ZIP  (inside)\r\n"
               "Mixed.Arc  3\r\nGONE.PAK  4\r\nDIR.ZIP  5\r\n");
  EXPECT_EQ(Run({"files/files.bbs"}), 0);
  const std::string log = Log();
  // The trailing CR LF makes each match run to the end of its log line.
  for (const char* missing : {"games.zip", "INNER.ZIP", "GONE.ZIP", "DIR.ZIP"})
    EXPECT_NE(log.find(std::string("listed but missing: ") + missing + "\r\n"), std::string::npos)
        << missing << " in:\n"
        << log;
  for (const char* there : {"GAMES.ZIP", "texts.zip", "Mixed"})
    EXPECT_EQ(log.find(std::string("listed but missing: ") + there), std::string::npos) << there;
  EXPECT_EQ(log.find("every listed zip is there"), std::string::npos);
  EXPECT_EQ(disk.open_files(), 0);
}

TEST_F(CheckRun, AListingWhoseZipsAreAllThereSaysSoAndTheExitCodeStays) {
  disk.AddFile("/t/files/GAMES.ZIP", "zip");
  disk.AddFile("/t/files/files.bbs", "GAMES.ARC  48213\r\nREADME.TXT  2\r\n");
  // Listed without a directory, so its LOST.ZIP is looked for in /t itself.
  disk.AddFile("/t/other.bbs", "LOST.ARC  1\r\n");
  EXPECT_EQ(Run({"files/files.bbs"}), 0);
  EXPECT_NE(Log().find("every listed zip is there\r\n"), std::string::npos) << Log();
  // Missing ones change no exit code; several listings are each checked.
  EXPECT_EQ(Run({"files/files.bbs", "other.bbs"}), 0);
  EXPECT_NE(Log().find("listed but missing: LOST.ZIP\r\n"), std::string::npos) << Log();
}

}  // namespace
