// cleaner -n over a file area: what a run would do is shown and logged,
// and not a byte or a date of the area, the work directory or the archiver
// directory changes (but for the run log); no archiver program starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

using e2e::ReadFile;
using e2e::WriteFile;

// SetUp installs the same fake archiver script under each of these names.
const char* const kArchivers[] = {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"};

// Every file and folder under `root` with its bytes and its time, to the
// nanosecond.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  // The walk goes down into subfolders and hidden names too, so leftover work folders and dot
  // files are compared as well.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = e.path().string();
    struct stat st;
    // lstat looks at a link itself, not at its target. An entry that can't be read is left out of
    // the map.
    if (lstat(path.c_str(), &st) != 0) continue;
    // The + binds tighter than ?:, so a folder's value is just "d", while a file's is "f" and its
    // bytes.
    std::string what = S_ISDIR(st.st_mode) ? "d" : "f" + ReadFile(path);
    // Folders get no time: making trovex.log changes the time of arcs, which would otherwise count
    // as a difference.
    if (!S_ISDIR(st.st_mode))
      what += "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    // The + 1 drops the slash after root, giving keys such as "arcs/trovex.log"; root must
    // therefore come without a trailing slash.
    out[path.substr(root.size() + 1)] = what;
  }
  return out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::string& d : {dir / "arcs", dir / "work", dir / "work/files"})
      ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    const std::string script = ReadFile(e2e::Source("tests/fake_archivers/fake_archiver.sh"));
    for (const char* p : kArchivers) {
      WriteFile(dir / "arcs/" + p, script);
      ASSERT_EQ(chmod((dir / "arcs/" + p).c_str(), 0755), 0);
    }
    WriteFile(dir / "arcs/trovex.cfg",
              " e \r\npkunpak\r\n -eb4 -ea4 \r\n the comment \r\n\r\n\r\n\r\n");
  }
  void Area(const std::string& name, const std::string& bytes) {
    WriteFile(dir / "work/files/" + name, bytes);
  }
  // Runs in work, so the argument "files" is relative and names appear in the log as
  // "files/good.zip". FAKE_LOG points beside arcs and work, not into them.
  e2e::RunResult Cleaner(const std::vector<std::string>& args) {
    return e2e::Run(e2e::Built("cleaner"), args,
                    {"PATH=/usr/bin:/bin", "SPAT=" + (dir / "arcs"),
                     "FAKE_LOG=" + (dir / "calls.log"), "FAKE_CUE="},
                    dir / "work");
  }
  // Every file's time set back a day, so that a rewrite shows.
  void AgeEverything() {
    // All regular files get one fixed time, so even a rewrite with identical bytes shows up in
    // Snapshot. Call it after the last setup write and before the first snapshot.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file()) e2e::SetMTime(e.path().string(), 1000000000);
  }
  std::string RunLog() { return ReadFile(dir / "arcs/trovex.log"); }

  e2e::TempDir dir;
};

std::string StoredZip(const std::vector<crafted::ZipMember>& members) {
  return crafted::Zip(members);
}

TEST_F(DryRun, NothingChangesAndWhatARunWouldDoIsShownAndLogged) {
  // Nested two deep: good.zip holds IN.ARC, which holds DEEP.ARC, so the dry run has to look
  // inside an embedded archive to report the inner one.
  const std::string deep = crafted::Arc({{"D.TXT", "deep"}});
  Area("good.zip",
       StoredZip({{"a.txt", "A"}, {"IN.ARC", crafted::Arc({{"I.TXT", "I"}, {"DEEP.ARC", deep}})}}));
  Area("plain.zip", StoredZip({{"p.txt", "plain text"}}));
  std::string damaged = StoredZip({{"MANUAL.DOC", "the manual"}});
  // The member is stored uncompressed, so its text can be found in the zip bytes. Changing one
  // letter keeps all sizes but no longer matches the recorded CRC.
  damaged[damaged.find("the manual")] = 'T';
  Area("damaged.zip", damaged);
  Area("badarc.zip", StoredZip({{"X.ARC", "no arc at all"}, {"x.txt", "X"}}));
  // Starts with a zip local header signature, but no central directory follows.
  Area("notzip.zip", "PK\x03\x04 this is no zip");
  // What a stopped run left stays for the next real run, and so does the
  // bad-file log.
  ASSERT_EQ(mkdir((dir / "work/lower").c_str(), 0700), 0);
  WriteFile(dir / "work/lower/.cleaner-scratch", "mark");
  WriteFile(dir / "work/lower/left.txt", "an unpacked file");
  WriteFile(dir / "work/pakf.wrk", "files/plain.zip\r\n0\r\n0\r\n");
  WriteFile(dir / "work/files/.plain.zip.cleaner-keep", "an archive set aside");
  WriteFile(dir / "arcs/badfile.log", "CLEANER badfiles earlier\r\nfiles/old.zip\r\n");
  AgeEverything();
  const auto before = Snapshot(dir.path());

  e2e::RunResult r = Cleaner({"-n", "files"});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  auto after = Snapshot(dir.path());
  // The run log is the one permitted change. Erasing a missing key does nothing, so a log that was
  // never written is caught by the line checks below.
  after.erase("arcs/trovex.log");
  EXPECT_EQ(after, before);
  EXPECT_FALSE(e2e::Exists(dir / "calls.log")) << ReadFile(dir / "calls.log");

  const std::string log = RunLog();
  // The summary adds up as follows: badarc, good and plain would be rebuilt (3); IN.ARC and
  // DEEP.ARC converted (2); badarc, damaged and notzip are bad (3). badarc.zip counts both as
  // rebuilt and as bad.
  const std::vector<std::string> said = {
      "dry run: nothing is changed",
      "would convert embedded X.ARC",  // never said: the headers do not read
      "would note files/badarc.zip as bad: embedded X.ARC: ",
      "would rebuild files/badarc.zip",
      "would note files/damaged.zip as bad: member \"MANUAL.DOC\": damaged: CRC error",
      "would convert embedded IN.ARC in files/good.zip",
      "would convert embedded DEEP.ARC in IN.ARC (unpacked by the run)",
      "would rebuild files/good.zip",
      "would note files/notzip.zip as bad: member table unreadable: ",
      "would rebuild files/plain.zip",
      "dry run summary: 3 archives would be rebuilt, 2 embedded archives would be converted, "
      "3 bad, 0 kept; ",
  };
  for (const std::string& line : said) {
    // The checks go by position: said[1] must appear nowhere, and said[0] must be in the log but
    // not in the program's output. Keep these two entries first when adding lines.
    const bool expected = line != said[1];
    EXPECT_EQ(Has(log, line), expected) << line << "\n" << log;
    EXPECT_EQ(Has(r.output, line), expected && line != said[0]) << line << "\n" << r.output;
  }
}

TEST_F(DryRun, ExitCodeSaysWhetherAnyArchiveWouldBeBad) {
  struct {
    const char* name;
    std::string bytes;
    int exit_code;
  } const cases[] = {
      {"good.zip", StoredZip({{"a.txt", "A"}, {"B.PAK", crafted::Arc({{"B.TXT", "B"}})}}), 0},
      {"bad.zip", "PK\x05\x06 cut short", 1},
      // PKZIP 1.x's methods are the archiver program's to unpack: no alarm.
      {"shrunk.zip",
       StoredZip(
           {crafted::PackedMember("OLD.TXT", "an old text, an old text", 0100644, crafted::kShrunk,
                                  crafted::Shrink("an old text, an old text"))}),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Leaves just the current case's archive in the area, so the exit code depends on it alone.
    std::filesystem::remove_all(dir / "work/files");
    ASSERT_EQ(mkdir((dir / "work/files").c_str(), 0755), 0);
    Area(c.name, c.bytes);
    AgeEverything();
    // Covers work and not arcs, where the run log grows from case to case.
    const auto before = Snapshot(dir / "work");
    e2e::RunResult r = Cleaner({"--dry-run", "files"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_EQ(Snapshot(dir / "work"), before);
    // Holds for bad.zip too: its exit code is 1, yet no bad-file log is made.
    EXPECT_FALSE(e2e::Exists(dir / "arcs/badfile.log"));
  }
}

}  // namespace
