// cleaner --loose over a file area of loose .ARC/.arc/.PAK/.pak uploads,
// zips beside them, then FILOMEND --check over its listing: with the
// archiver programs archivers/install puts in place, and ARC fixtures made
// by Debian's arc.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

namespace fs = std::filesystem;
using archtest::Tool;
using archtest::Which;
using e2e::Exists;
using e2e::ReadFile;
using e2e::WriteFile;

// A member as both tools list it: its size and its date to the minute.
using Members = std::map<std::string, std::string>;

// 1994-02-03 and 1995-03-04, both on DOS's two-second steps.
constexpr std::int64_t kUploaded = 760000000;
// The listings are compared only to the minute, so the 30 seconds here never enter a comparison.
constexpr const char* kMemberDate = "1995-03-04 10:20:30";

// The defaults stand for a path that cannot be read; an mtime of -1 never equals kUploaded, so a
// missing file fails the comparison.
struct Stat {
  std::int64_t mtime = -1;
  unsigned mode = 0;
};
Stat StatOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  // The mask drops the file type bits, so a regular file's 0100640 compares as plain 0640.
  return {st.st_mtime, st.st_mode & 07777u};
}

// Runs the built programs with area as the working directory and SPAT naming arcs beside it, so
// logs and configuration stay out of what Names() returns. A test fills area with Put, runs
// Cleaner, then compares names, bytes, dates and member lists.
class LooseArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at the first tool not found, and the test body is then not
    // run.
    for (const char* tool : {"unzip", "zip", "nomarch", "arc"})
      if (Which(tool).empty())
        GTEST_SKIP() << "needs " << tool << " (apt-get install " << tool << ")";
    if (!Exists(e2e::Built("cleaner")) || !Exists(e2e::Built("FILOMEND")))
      GTEST_SKIP() << "cleaner and FILOMEND are not built";
    e2e::RunResult r =
        e2e::Run(e2e::Source("archivers/install"), {arcs}, archtest::kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    // This has to come before the first Cleaner call, which starts in this directory.
    fs::create_directories(area);
    // The first run writes the default configuration and stops.
    ASSERT_EQ(Cleaner({}).exit_code, 0);
  }

  std::vector<std::string> Env() {
    std::vector<std::string> env = archtest::kEnv;
    env.push_back("SPAT=" + arcs);
    env.push_back("TERM=dumb");
    // DOS dates carry no zone, so the zone is fixed to keep results from shifting with the
    // machine's own.
    env.push_back("TZ=UTC");
    return env;
  }
  e2e::RunResult Cleaner(const std::vector<std::string>& args) {
    return e2e::Run(e2e::Built("cleaner"), args, Env(), area);
  }

  // An ARC archive of `files` (name -> bytes) made by arc in a stage, its
  // members dated kMemberDate.
  std::string Arc(const std::string& name, const std::map<std::string, std::string>& files) {
    e2e::TempDir stage;
    // Members follow in the map's name order: README.TXT and DOORS.DAT become "arc aw GAMES.ARC
    // DOORS.DAT README.TXT".
    std::vector<std::string> argv = {"arc", "aw", name};
    for (const auto& [file, bytes] : files) {
      WriteFile(stage / file, bytes);
      // The date must be set before arc runs, since arc stores the file's time in the member
      // header. The checks here are EXPECT because ASSERT cannot be used in a function that
      // returns a value.
      EXPECT_EQ(Tool({"touch", "-d", kMemberDate, file}, stage.path()).exit_code, 0);
      argv.push_back(file);
    }
    EXPECT_EQ(Tool(argv, stage.path()).exit_code, 0);
    return ReadFile(stage / name);
  }
  // Put into the area as an upload: dated in 1994, with `mode`.
  void Put(const std::string& name, const std::string& bytes, unsigned mode = 0644) {
    WriteFile(area + "/" + name, bytes);
    // Set after the write, which would otherwise put the current time back; the chmod below leaves
    // the modification time alone.
    ASSERT_TRUE(e2e::SetMTime(area + "/" + name, kUploaded));
    ASSERT_EQ(chmod((area + "/" + name).c_str(), mode), 0);
  }

  // The area's names.
  std::set<std::string> Names() {
    std::set<std::string> names;
    // Directories and dot files are counted too, so a scratch folder left behind shows up as an
    // extra name.
    for (const auto& e : fs::directory_iterator(area)) names.insert(e.path().filename().string());
    return names;
  }

  // The names logged as bad, in log order and with duplicates kept. A blank line would be kept as
  // an empty name and so fail an exact comparison.
  std::vector<std::string> BadFiles() {
    std::vector<std::string> names;
    std::istringstream in(ReadFile(arcs + "/badfile.log"));
    for (std::string line; std::getline(in, line);) {
      // The split is at the line feed only, so a CRLF line still ends in a carriage return that
      // would spoil the comparison.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // With position 0, rfind matches at the start of the line only, so this leaves out the
      // heading lines.
      if (line.rfind("CLEANER badfiles ", 0) != 0) names.push_back(line);
    }
    return names;
  }

  // Must stay declared before arcs and area, whose initialisers use it.
  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  const std::string area = dir / "files";
};

// What an ARC archive's own headers say it holds, as nomarch lists them:
// the name in capitals, the size and the date to the minute.
Members ArcMembers(const std::string& bytes) {
  e2e::TempDir stage;
  WriteFile(stage / "a.arc", bytes);
  std::istringstream in(Tool({"nomarch", "-lU", stage / "a.arc"}, stage.path()).output);
  Members out;
  // Reads four words at a time, so member names must hold no spaces. The 19-byte README.TXT gives
  // the key README.TXT with the value "19 1995-03-04 10:20".
  for (std::string name, size, day, time; in >> name >> size >> day >> time;)
    out[name] = size + " " + day + " " + time;
  return out;
}

// What a zip holds, as zipinfo lists it, in the same form.
Members ZipMembers(const std::string& path) {
  // Run from the root directory, so the path has to be absolute. -T prints the time as digits,
  // such as 19950304.102030.
  std::istringstream in(Tool({"unzip", "-Z", "-T", path}, "/").output);
  Members out;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::string perms, version, os, size, kind, method, stamp, name;
    if (!(row >> perms >> version >> os >> size >> kind >> method >> stamp >> name)) continue;
    // Passes over zipinfo's heading and totals: in "Zip file size: 900 bytes, number of entries:
    // 2" the seventh word is "of", too short for a stamp. Thirteen characters are the least that
    // the cuts below need.
    if (stamp.size() < 13 || stamp[8] != '.') continue;
    // 19950304.102030 is cut into 1995, 03, 04, 10 and 20, giving "1995-03-04 10:20" after the
    // size, the same text ArcMembers builds.
    out[name] = size + " " + stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" +
                stamp.substr(6, 2) + " " + stamp.substr(9, 2) + ":" + stamp.substr(11, 2);
  }
  return out;
}

// One run over every case at once: four plain conversions, a nested archive, one whose zip name is
// taken, a mixed-case extension and a damaged file. FILOMEND runs afterwards because its check is
// against the files the cleaner leaves.
TEST_F(LooseArchives, EachBecomesTheZipTheListingNamesAndTheOthersStay) {
  const std::string games = Arc("GAMES.ARC", {{"README.TXT", "twelve door games\r\n"},
                                              {"DOORS.DAT", std::string(5000, 'd')}});
  const std::string util = Arc("util.arc", {{"UTIL.TXT", "utilities\r\n"}});
  const std::string docs = Arc("DOCS.PAK", {{"MANUAL.TXT", std::string(900, 'm')}});
  const std::string tools = Arc("tools.pak", {{"TOOLS.TXT", "tools\r\n"}});
  const std::string inner = Arc("INNER.ARC", {{"INNER.TXT", "deep inside\r\n"}});
  const std::string nest = Arc("NEST.ARC", {{"INNER.ARC", inner}, {"NOTE.TXT", "a note\r\n"}});
  const std::string taken = Arc("TAKEN.ARC", {{"OLD.TXT", "old\r\n"}});
  const std::string mixed = Arc("Mixed.Arc", {{"MIXED.TXT", "mixed\r\n"}});
  // 0640 here and 0600 below differ from Put's default, so a mode that was not carried over to the
  // zip would show.
  Put("GAMES.ARC", games, 0640);
  Put("util.arc", util);
  Put("DOCS.PAK", docs, 0600);
  Put("tools.pak", tools);
  Put("NEST.ARC", nest);
  Put("TAKEN.ARC", taken);
  Put("Mixed.Arc", mixed);
  // Cut to half its bytes, so the archive begins properly but cannot be extracted whole.
  Put("BROKEN.ARC", games.substr(0, games.size() / 2));
  e2e::TempDir stage;
  WriteFile(stage / "TEXT.TXT", "a zip upload\r\n");
  // Made in the stage and copied in, so that the stage keeps an untouched copy to compare the
  // rebuilt zip with.
  ASSERT_EQ(Tool({"zip", "-q", "-X", stage / "TAKEN.ZIP", "TEXT.TXT"}, stage.path()).exit_code, 0);
  Put("TAKEN.ZIP", ReadFile(stage / "TAKEN.ZIP"));
  ASSERT_EQ(Tool({"zip", "-q", "-X", area + "/texts.zip", "TEXT.TXT"}, stage.path()).exit_code, 0);
  // The sizes are made up; the checks below rest on the names in the first column.
  WriteFile(area + "/files.bbs",
            "GAMES.ARC  48213  Twelve door games\r\nutil.arc  1200  Utilities\r\n"
            "DOCS.PAK  900  The manual\r\ntools.pak  70  Tools\r\nNEST.ARC  3300  Nested\r\n"
            "TAKEN.ARC  40  Beside its zip\r\nMixed.Arc  50  Mixed case\r\n"
            "texts.zip  60  A zip\r\nBROKEN.ARC  10  Damaged\r\n");

  const e2e::RunResult r = Cleaner({"--loose"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const char* said :
       {"converting loose arc file GAMES.ARC", "converting loose pak file DOCS.PAK",
        "converting loose pak file tools.pak", "converting loose arc file util.arc",
        "TAKEN.ARC stays as it is: TAKEN.ZIP is there already", "Mixed.Arc stays as it is"}) {
    // Each message has to reach both the program's output and the log.
    EXPECT_NE(r.output.find(said), std::string::npos) << said << " not in:\n" << r.output;
    EXPECT_NE(ReadFile(arcs + "/trovex.log").find(said), std::string::npos) << said;
  }

  // Converted: the zip of the listing's name, holding what the old one's
  // headers name, dated and permitted as it was; the old one gone.
  const std::pair<std::string, std::string> converted[] = {
      {"GAMES.ZIP", games}, {"util.zip", util}, {"DOCS.ZIP", docs}, {"tools.zip", tools}};
  for (const auto& [zip, old] : converted) {
    SCOPED_TRACE(zip);
    // The expected list comes from nomarch reading the old bytes, so it does not rest on the
    // cleaner's own reading of the headers.
    const Members want = ArcMembers(old);
    // Without this, a failed nomarch listing would match an equally empty zip listing.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ZipMembers(area + "/" + zip), want);
    // unzip -t extracts in memory and checks each CRC, which the listing alone would not do.
    EXPECT_EQ(Tool({"unzip", "-tqq", area + "/" + zip}, area).exit_code, 0);
    EXPECT_EQ(StatOf(area + "/" + zip).mtime, kUploaded);
  }
  EXPECT_EQ(StatOf(area + "/GAMES.ZIP").mode, 0640u);
  EXPECT_EQ(StatOf(area + "/DOCS.ZIP").mode, 0600u);
  EXPECT_EQ(Tool({"unzip", "-p", area + "/GAMES.ZIP", "README.TXT"}, area).output,
            "twelve door games\r\n");
  // The one inside another holds that one as a zip of its own.
  const Members nested = ZipMembers(area + "/NEST.ZIP");
  // Only names are checked at this level, since the inner archive's name and size change when it
  // becomes a zip; its members are compared after extraction.
  EXPECT_TRUE(nested.count("INNER.ZIP") && nested.count("NOTE.TXT")) << r.output;
  e2e::TempDir out;
  ASSERT_EQ(Tool({"unzip", "-qq", area + "/NEST.ZIP", "-d", out.path()}, out.path()).exit_code, 0);
  EXPECT_EQ(ZipMembers(out / "INNER.ZIP"), ArcMembers(inner));

  // The others stay as they were.
  EXPECT_EQ(ReadFile(area + "/TAKEN.ARC"), taken);
  // The zip beside it is rebuilt as every zip is, holding what it held.
  EXPECT_EQ(ZipMembers(area + "/TAKEN.ZIP"), ZipMembers(stage / "TAKEN.ZIP"));
  EXPECT_EQ(Tool({"unzip", "-p", area + "/TAKEN.ZIP", "TEXT.TXT"}, area).output,
            "a zip upload\r\n");
  EXPECT_EQ(ReadFile(area + "/Mixed.Arc"), mixed);
  EXPECT_EQ(ReadFile(area + "/BROKEN.ARC"), games.substr(0, games.size() / 2));
  EXPECT_EQ(StatOf(area + "/BROKEN.ARC").mtime, kUploaded);
  EXPECT_EQ(BadFiles(), std::vector<std::string>{"BROKEN.ARC"});
  // An exact set, so a leftover scratch file or an old archive not removed fails as surely as a
  // missing zip.
  EXPECT_EQ(Names(), (std::set<std::string>{"BROKEN.ARC", "DOCS.ZIP", "GAMES.ZIP", "Mixed.Arc",
                                            "NEST.ZIP", "TAKEN.ARC", "TAKEN.ZIP", "files.bbs",
                                            "texts.zip", "tools.zip", "util.zip"}));

  // The listing then names what is there, but for the damaged one.
  const e2e::RunResult f = e2e::Run(e2e::Built("FILOMEND"), {"--check", "files.bbs"}, Env(), area);
  EXPECT_EQ(f.exit_code, 0) << f.output;
  const std::string listing = ReadFile(area + "/files.bbs");
  std::istringstream lines(listing);
  std::vector<std::string> missing;
  for (std::string line; std::getline(lines, line);) {
    // Takes the name up to the first space; for a line without one, find gives npos and the whole
    // line is taken.
    const std::string first = line.substr(0, line.find(' '));
    if (!Exists(area + "/" + first)) missing.push_back(first);
  }
  // The listing now says BROKEN.ZIP while the damaged file is still BROKEN.ARC, so that row alone
  // names nothing. TAKEN.ZIP is no gap, as the zip was there from the start.
  EXPECT_EQ(missing, (std::vector<std::string>{"BROKEN.ZIP"})) << listing;
  EXPECT_NE(f.output.find("listed but missing: BROKEN.ZIP"), std::string::npos) << f.output;
  EXPECT_EQ(f.output.find("listed but missing: GAMES.ZIP"), std::string::npos) << f.output;
  EXPECT_NE(ReadFile(arcs + "/trovex.log").find("listed but missing: BROKEN.ZIP"),
            std::string::npos);
  EXPECT_NE(listing.find("Mixed.Arc  50"), std::string::npos) << listing;
}

TEST_F(LooseArchives, WithoutLooseEveryOneIsLeftByteForByte) {
  const std::map<std::string, std::string> loose = {
      {"GAMES.ARC", Arc("GAMES.ARC", {{"README.TXT", "games\r\n"}})},
      {"util.arc", Arc("util.arc", {{"UTIL.TXT", "utilities\r\n"}})},
      {"DOCS.PAK", Arc("DOCS.PAK", {{"MANUAL.TXT", "manual\r\n"}})},
      {"tools.pak", Arc("tools.pak", {{"TOOLS.TXT", "tools\r\n"}})}};
  for (const auto& [name, bytes] : loose) Put(name, bytes);
  e2e::TempDir stage;
  WriteFile(stage / "TEXT.TXT", "a zip upload\r\n");
  ASSERT_EQ(Tool({"zip", "-q", "-X", area + "/texts.zip", "TEXT.TXT"}, stage.path()).exit_code, 0);

  // Both runs go over the same area, the second with jobs and a named directory, so the files must
  // come through two passes unchanged.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-j", "2", "."}}) {
    const e2e::RunResult r = Cleaner(args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.output.find("loose"), std::string::npos) << r.output;
    for (const auto& [name, bytes] : loose) {
      EXPECT_EQ(ReadFile(area + "/" + name), bytes) << name;
      EXPECT_EQ(StatOf(area + "/" + name).mtime, kUploaded) << name;
    }
    EXPECT_EQ(Names(), (std::set<std::string>{"DOCS.PAK", "GAMES.ARC", "texts.zip", "tools.pak",
                                              "util.arc"}));
  }
}

// With jobs, each loose archive is finished in its turn as one at a time.
TEST_F(LooseArchives, WithJobsTheyAreConvertedAsOneAtATime) {
  std::map<std::string, std::string> loose;
  for (int i = 0; i < 6; ++i) {
    // The case of the stem and the extension vary apart: the names are up0.pak, UP1.ARC, up2.ARC,
    // UP3.pak, up4.ARC and UP5.ARC.
    const std::string name = (i % 2 ? "UP" : "up") + std::to_string(i) + (i % 3 ? ".ARC" : ".pak");
    // Member names and sizes (1, 101, 201 and so on to 501 bytes) differ, so contents mixed up
    // between jobs would be seen.
    loose[name] = Arc(name, {{"F" + std::to_string(i) + ".TXT", std::string(100 * i + 1, 'x')}});
    Put(name, loose[name]);
  }
  const e2e::RunResult r = Cleaner({"-j", "3", "--loose", "."});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::set<std::string> want;
  for (const auto& [name, bytes] : loose) {
    // The new extension follows the case of the old: up2.ARC ends in C and becomes up2.ZIP,
    // up0.pak becomes up0.zip.
    std::string zip = name.substr(0, name.size() - 4) + (name.back() == 'C' ? ".ZIP" : ".zip");
    want.insert(zip);
    EXPECT_EQ(ZipMembers(area + "/" + zip), ArcMembers(bytes)) << zip;
    EXPECT_EQ(StatOf(area + "/" + zip).mtime, kUploaded) << zip;
  }
  EXPECT_EQ(Names(), want) << r.output;
}

// The failure paths, with the fake archivers (tests/fake_archivers): each
// .arc is a zip to them, and to the cleaner's reading of its headers too.
class LooseFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Which("zip").empty() || Which("unzip").empty())
      GTEST_SKIP() << "needs zip and unzip (apt-get install zip unzip)";
    fs::create_directories(arcs);
    // Also makes dir/work, the directory that Clean runs in.
    fs::create_directories(files);
    const std::string script = ReadFile(e2e::Source("tests/fake_archivers/fake_archiver.sh"));
    ASSERT_FALSE(script.empty());
    // The same script stands in under four names, and the cues pick a program by its name, as in
    // fail=PKZIP.EXE.
    for (const char* p : {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"}) {
      WriteFile(arcs + "/" + p, script);
      ASSERT_EQ(chmod((arcs + "/" + p).c_str(), 0755), 0);
    }
    // With a configuration already there, no first run is needed to write the default one.
    WriteFile(arcs + "/trovex.cfg", " e \r\npkunpak\r\n -eb4 -ea4 \r\n*\r\n\r\n\r\n\r\n");
    e2e::TempDir stage;
    WriteFile(stage / "A.TXT", "first\r\n");
    WriteFile(stage / "B.TXT", "second\r\n");
    // zip adds .zip only to a name without an extension, so the file really is called GAMES.ARC.
    ASSERT_EQ(
        Tool({"zip", "-q", "-X", stage / "GAMES.ARC", "A.TXT", "B.TXT"}, stage.path()).exit_code,
        0);
    games = ReadFile(stage / "GAMES.ARC");
  }
  // Clears what an earlier row may have left, a stopped run's scratch tree and work list included.
  // The bad file log must go too, or a row that expects no entry would find the previous row's.
  // Removing something absent is no error.
  void Fresh() {
    fs::remove_all(files);
    fs::remove_all(dir / "work/lower");
    fs::remove(dir / "work/pakf.wrk");
    fs::remove(arcs + "/badfile.log");
    fs::remove(dir / "calls.log");
    fs::create_directories(files);
    WriteFile(files + "/GAMES.ARC", games);
  }
  e2e::RunResult Clean(const std::string& cue) {
    // FAKE_CUE says which fault to bring about; an empty cue asks for none.
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "SPAT=" + arcs,
        "TERM=dumb",          "FAKE_LOG=" + (dir / "calls.log"),
        "FAKE_CUE=" + cue,    std::string("FAKE_SHIM=") + TROVEX_FAULT_SHIM};
    // Started one level above the files, so messages and the log say files/GAMES.ARC.
    return e2e::Run(e2e::Built("cleaner"), {"--loose", "files"}, env, dir / "work");
  }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(files)) names.insert(e.path().filename().string());
    return names;
  }

  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  const std::string files = dir / "work/files";
  std::string games;
};

TEST_F(LooseFailures, EveryFailureLeavesTheLooseArchiveWhole) {
  // Failures in extraction or comparison leave the exit code at 0, while a failing PKZIP.EXE gives
  // 1 and a SIGTERM gives 128 + 15 = 143. Only the first and third rows put the archive in the bad
  // file log.
  const struct {
    const char* cue;
    int exit_code;
    bool listed_bad;
    const char* said;
  } rows[] = {
      {"fail=pkunpak.EXE", 0, true, "error occured during extraction of files/GAMES.ARC"},
      {"exit=pkunpak.EXE:3", 0, false, "does not fit.. files/GAMES.ARC"},
      {"alter=A.TXT", 0, true, "rebuilt archive differs from the original"},
      {"fail=PKZIP.EXE", 1, false, "error occured during zip creation of files/GAMES.ARC"},
      {"signal=PKZIP.EXE:TERM", 128 + SIGTERM, false, ""},
      {"term=2", 128 + SIGTERM, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cue);
    Fresh();
    const e2e::RunResult r = Clean(row.cue);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.output;
    // An empty text is found in any output, so the two SIGTERM rows check nothing here.
    EXPECT_NE(r.output.find(row.said), std::string::npos) << r.output;
    EXPECT_EQ(Names(), std::set<std::string>{"GAMES.ARC"}) << r.output;
    // The bytes are compared as well as the name, since a rebuilt file could stand under the old
    // name.
    EXPECT_EQ(ReadFile(files + "/GAMES.ARC"), games);
    EXPECT_EQ(ReadFile(arcs + "/badfile.log").find("files/GAMES.ARC") != std::string::npos,
              row.listed_bad);
  }
}

TEST_F(LooseFailures, AKillWhileItIsAsideIsMendedByTheNextRun) {
  for (const char* cue : {"kill=1", "kill=2"}) {
    SCOPED_TRACE(cue);
    Fresh();
    const e2e::RunResult killed = Clean(cue);
    EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << killed.output;
    // No Fresh in between: this run has to start from exactly what the killed one left.
    const e2e::RunResult next = Clean("");
    ASSERT_EQ(next.exit_code, 0) << next.output;
    EXPECT_EQ(Names(), std::set<std::string>{"GAMES.ZIP"}) << next.output;
    // Reads the second member, to show that the mended zip holds more than its first.
    EXPECT_EQ(Tool({"unzip", "-p", files + "/GAMES.ZIP", "B.TXT"}, files).output, "second\r\n");
  }
}

}  // namespace
