// The rebuilt archive checked before the old one goes, embedded archives
// at every depth, uploads that hold cleaner's own names, and the outcomes
// the archiver programs' exit codes and signals bring: cleaner run as a
// sysop runs it, with the fake archivers (tests/fake_archivers) for the
// failures and the real ones for the sample area.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::Exists;
using e2e::ReadFile;
using e2e::WriteFile;
using Lines = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // path in the tree, bytes

const char* const kArchivers[] = {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"};
const char* const kConfig =
    " e \r\npkunpak\r\n -eb4 -ea4 \r\n*\r\n\r\n\r\n\r\n";  // the comment switched off

bool Have(const char* tool) {
  for (const char* dir : {"/usr/bin/", "/bin/"})
    if (access((std::string(dir) + tool).c_str(), X_OK) == 0) return true;
  return false;
}

class Rebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Have("zip") || !Have("unzip"))
      GTEST_SKIP() << "needs zip and unzip (apt-get install zip unzip)";
    ASSERT_EQ(mkdir(arcs.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(files.c_str(), 0755), 0);
    const std::string script = ReadFile(e2e::Source("tests/fake_archivers/fake_archiver.sh"));
    ASSERT_FALSE(script.empty());
    for (const char* p : kArchivers) {
      WriteFile(arcs + "/" + p, script);
      ASSERT_EQ(chmod((arcs + "/" + p).c_str(), 0755), 0);
    }
    WriteFile(arcs + "/trovex.cfg", kConfig);
  }

  // A table's next row starts afresh: `clear` emptied (the area, or the
  // whole work directory), no calls logged, no bad archive listed.
  void NextRow(const std::string& clear) {
    fs::remove_all(clear);
    fs::create_directories(files);
    std::remove((dir / "calls.log").c_str());
    std::remove((arcs + "/badfile.log").c_str());
  }

  e2e::RunResult Clean(const std::string& cue = "") {
    std::vector<std::string> env = {
        "PATH=/usr/bin:/bin", "SPAT=" + arcs,
        "TERM=dumb",          "FAKE_LOG=" + (dir / "calls.log"),
        "FAKE_CUE=" + cue,    std::string("FAKE_SHIM=") + TROVEX_FAULT_SHIM};
    if (const char* tz = getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    return e2e::Run(e2e::Built("cleaner"), {"files"}, env, work);
  }

  // A zip of `tree` made by Info-ZIP's zip, the way an upload comes; its
  // file date set to one in 1994.
  std::string Zip(const Files& tree) {
    e2e::TempDir stage;
    Lines args = {"-q", "-X", "-r", stage / "out.zip"};
    for (const auto& [path, bytes] : tree) {
      if (path.back() == '/') {
        fs::create_directories(stage / path);
      } else {
        fs::create_directories(fs::path(stage / path).parent_path());
        WriteFile(stage / path, bytes);
      }
      args.push_back(path);
    }
    e2e::RunResult r = e2e::Run("/usr/bin/zip", args, {"PATH=/usr/bin:/bin"}, stage.path());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return ReadFile(stage / "out.zip");
  }
  void Put(const std::string& name, const std::string& bytes) {
    WriteFile(files + "/" + name, bytes);
    struct timespec times[2] = {{0, UTIME_OMIT}, {760000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (files + "/" + name).c_str(), times, 0), 0);
  }
  static time_t MTime(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mtime : -1;
  }

  // What the zip `bytes` holds, as "path" -> bytes ("path/" for folders);
  // every member that is itself a zip opened in place as "path/...".
  Files Holds(const std::string& bytes) {
    e2e::TempDir stage;
    WriteFile(stage / "z.zip", bytes);
    Files out;
    e2e::RunResult t = e2e::Run("/usr/bin/unzip", {"-tqq", stage / "z.zip"}, {}, stage.path());
    if (t.exit_code != 0) return {{"(unreadable)", t.output}};
    std::istringstream names(
        e2e::Run("/usr/bin/unzip", {"-Z1", stage / "z.zip"}, {}, stage.path()).output);
    for (std::string n; std::getline(names, n);) {
      if (n.back() == '/') continue;
      const std::string data =
          e2e::Run("/usr/bin/unzip", {"-p", stage / "z.zip", n}, {}, stage.path()).output;
      if (data.rfind("PK\3\4", 0) == 0 || data.rfind("PK\5\6", 0) == 0) {
        for (const auto& [inner, b] : Holds(data)) out[n + "/" + inner] = b;
      } else {
        out[n] = data;
      }
    }
    return out;
  }
  Lines BadFiles() {
    Lines names;
    std::istringstream in(ReadFile(arcs + "/badfile.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("CLEANER badfiles ", 0) != 0) names.push_back(line);
    }
    return names;
  }
  // The run log's lines after its section header.
  std::string RunLog() { return ReadFile(arcs + "/trovex.log"); }
  // Everything in the work directory and the file area now.
  Lines Left() {
    Lines out;
    for (const auto& e : fs::recursive_directory_iterator(work))
      out.push_back(e.path().string().substr(work.size() + 1));
    std::sort(out.begin(), out.end());
    return out;
  }
  // The arguments of every start of `program`, each start as one line.
  Lines Starts(const std::string& program) {
    Lines out;
    std::istringstream in(ReadFile(dir / "calls.log"));
    bool mine = false;
    std::string line, cur;
    while (std::getline(in, line)) {
      if (line.rfind("call ", 0) == 0) {
        mine = line.substr(line.find(' ', 5) + 1) == program;
        cur.clear();
      } else if (mine && line.rfind("arg ", 0) == 0) {
        cur += (cur.empty() ? "" : " ") + line.substr(4);
      } else if (mine && line == "end") {
        out.push_back(cur);
      }
    }
    return out;
  }

  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  const std::string work = dir / "work";
  const std::string files = work + "/files";
};

bool Shows(const e2e::RunResult& r, const std::string& text) {
  return r.output.find(text) != std::string::npos;
}

// The fake archivers take any .arc or .pak for a zip, so these embedded
// archives may hold folders of their own.
TEST_F(Rebuild, EveryEmbeddedArchiveInEveryFolderAtEveryDepth) {
  const std::string y = Zip({{"z.txt", "zed"}});
  const std::string x = Zip({{"a.txt", "in x"}, {"IN/Y.PAK", y}});
  Put("up.zip", Zip({{"TOP.ARC", Zip({{"t.txt", "top"}})},
                     {"SUB/X.ARC", x},
                     {"SUB/DEEP/W.PAK", Zip({{"w.txt", "w"}})},
                     {"SUB/keep.txt", "kept"}}));
  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Holds(ReadFile(files + "/up.zip")), (Files{{"SUB/DEEP/W.ZIP/w.txt", "w"},
                                                       {"SUB/X.ZIP/IN/Y.ZIP/z.txt", "zed"},
                                                       {"SUB/X.ZIP/a.txt", "in x"},
                                                       {"SUB/keep.txt", "kept"},
                                                       {"TOP.ZIP/t.txt", "top"}}));
  EXPECT_EQ(MTime(files + "/up.zip"), 760000000);
  EXPECT_EQ(BadFiles(), Lines{});
  // Each archive is named by its path in the tree it lies in.
  for (const char* line :
       {"found embedded arc file TOP.ARC", "found another embedded arc file SUB/X.ARC",
        "found embedded pak file IN/Y.PAK", "found embedded pak file SUB/DEEP/W.PAK"})
    EXPECT_TRUE(Shows(r, line)) << line << "\n" << r.output;
  EXPECT_NE(RunLog().find("processing SUB/X.ARC in files/up.zip\r\n"), std::string::npos);
  EXPECT_EQ(Starts("pkunpak.EXE"),
            (Lines{"-e lower/0/TOP.ARC ./lower/1", "-e lower/0/SUB/X.ARC ./lower/1"}));
  EXPECT_EQ(Starts("PAK.EXE"),
            (Lines{"e lower/1/IN/Y.PAK ./lower/2", "e lower/0/SUB/DEEP/W.PAK ./lower/1"}));
  EXPECT_EQ(Starts("PKUNZIP.EXE"), Lines{"files/up.zip ./lower/0"});
  EXPECT_EQ(Starts("PKZIP.EXE").back(), "-eb4 -ea4 files/up ./lower/0/*.*");
  EXPECT_EQ(Left(), (Lines{"files", "files/up.zip"}));
}

TEST_F(Rebuild, UploadsHoldingCleanersOwnNamesAreConvertedWhole) {
  Put("a.zip", Zip({{"lower/", ""},
                    {"lower/lower.txt", "a folder named lower"},
                    {"lower/0/x.txt", "and one named 0 in it"},
                    {"pakf.wrk", "not the work list"},
                    {"1", "a file named as a scratch level"},
                    {"A.ARC", Zip({{"lower", "a file named lower"}})}}));
  Put("b.zip", Zip({{"b.txt", "the next archive"}}));
  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Holds(ReadFile(files + "/a.zip")), (Files{{"1", "a file named as a scratch level"},
                                                      {"A.ZIP/lower", "a file named lower"},
                                                      {"lower/0/x.txt", "and one named 0 in it"},
                                                      {"lower/lower.txt", "a folder named lower"},
                                                      {"pakf.wrk", "not the work list"}}));
  EXPECT_EQ(Holds(ReadFile(files + "/b.zip")), (Files{{"b.txt", "the next archive"}}));
  EXPECT_EQ(BadFiles(), Lines{});
  EXPECT_EQ(Left(), (Lines{"files", "files/a.zip", "files/b.zip"}));
}

// A zip program that leaves a member out, packs another one, or dates one
// otherwise: the old archive goes back as it was, the rebuilt one goes, the
// archive is reported and listed as a bad one, and the run goes on.
TEST_F(Rebuild, ARebuiltZipThatDiffersIsUndoneAndTheRunGoesOn) {
  const std::string inner = Zip({{"in.txt", "inside"}, {"two.txt", "2"}});
  const struct {
    const char* row;
    const char* cue;
    const char* said;
  } rows[] = {
      {"a member left out", "drop=b.txt", "\"b.txt\" is missing"},
      {"a member changed", "alter=b.txt", "\"b.txt\" was 3 bytes and is 4"},
      {"a member redated", "redate=b.txt", "\"b.txt\" has another date or time"},
      {"a member of an embedded archive left out", "drop=in.txt",
       "the zip made of E.ARC: \"in.txt\" is missing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    NextRow(files);
    const std::string old = Zip({{"a.txt", "aaa"}, {"b.txt", "bbb"}, {"E.ARC", inner}});
    Put("first.zip", old);
    Put("second.zip", Zip({{"c.txt", "ccc"}}));
    e2e::RunResult r = Clean(row.cue);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(ReadFile(files + "/first.zip"), old);
    EXPECT_EQ(MTime(files + "/first.zip"), 760000000);
    EXPECT_TRUE(Shows(r, "rebuilt archive differs from the original: ")) << r.output;
    EXPECT_TRUE(Shows(r, row.said)) << r.output;
    EXPECT_TRUE(Shows(r, "  file being processed.. files/first.zip is bad arc")) << r.output;
    EXPECT_NE(RunLog().find(row.said), std::string::npos) << RunLog();
    EXPECT_EQ(BadFiles(), Lines{"files/first.zip"});
    EXPECT_EQ(Holds(ReadFile(files + "/second.zip")), (Files{{"c.txt", "ccc"}}));
    EXPECT_EQ(Left(), (Lines{"files", "files/first.zip", "files/second.zip"}));
  }
}

TEST_F(Rebuild, TwoEmbeddedArchivesThatWouldBecomeOneZip) {
  Put("up.zip", Zip({{"X.ARC", Zip({{"from-arc.txt", "a"}})},
                     {"X.PAK", Zip({{"from-pak.txt", "p"}})},
                     {"SUB/Y.PAK", Zip({{"y.txt", "y"}})},
                     {"SUB/Y.ZIP", "a member of that name already"}}));
  const std::string x_pak = Zip({{"from-pak.txt", "p"}});
  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const Files held = Holds(ReadFile(files + "/up.zip"));
  EXPECT_EQ(held.at("X.ZIP/from-arc.txt"), "a");
  EXPECT_EQ(held.at("SUB/Y.ZIP"), "a member of that name already");
  // The later ones stay as they were.
  EXPECT_TRUE(held.count("X.PAK/from-pak.txt")) << ::testing::PrintToString(held);
  EXPECT_TRUE(held.count("SUB/Y.PAK/y.txt")) << ::testing::PrintToString(held);
  EXPECT_TRUE(Shows(r, "  X.PAK stays as it is: X.ZIP is there already")) << r.output;
  EXPECT_TRUE(Shows(r, "  SUB/Y.PAK stays as it is: SUB/Y.ZIP is there already")) << r.output;
  EXPECT_EQ(BadFiles(), Lines{});
}

// An archive that would not fit where it unpacks is kept, is no bad
// archive, and the run goes on with the next one.
TEST_F(Rebuild, AnArchiveThatDoesNotFitIsKeptAndTheRunGoesOn) {
  const std::string bomb = crafted::Zip(
      {{"huge.bin", "tiny", crafted::kFile, 0x6000, 0x5a21, false, std::uint64_t{1} << 50}});
  const std::string embedded_bomb = Zip({{"BOMB.ARC", bomb}, {"a.txt", "a"}});
  const std::string plain = Zip({{"E.ARC", Zip({{"e.txt", "e"}})}, {"a.txt", "a"}});
  const struct {
    const char* row;
    std::string first;
    const char* cue;
    int unzips;  // starts of PKUNZIP.EXE, the next archive's included
    const char* said;
  } rows[] = {
      {"declared larger than the free space", bomb, "", 1, "does not fit.. files/first.zip: it"},
      {"an embedded one declared larger", embedded_bomb, "", 2,
       "does not fit.. files/first.zip: BOMB.ARC"},
      {"the unzip program says so", plain, "exit=PKUNZIP.EXE#1:3", 2,
       "does not fit.. files/first.zip: PKUNZIP.EXE says so"},
      {"the .arc unpacker says so", plain, "exit=pkunpak.EXE:3", 2,
       "does not fit.. files/first.zip: pkunpak.EXE says so"},
      {"the zip program says so", plain, "exit=PKZIP.EXE#1:3", 2,
       "does not fit.. files/first.zip: PKZIP.EXE says so"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    NextRow(files);
    Put("first.zip", row.first);
    Put("second.zip", Zip({{"c.txt", "ccc"}}));
    e2e::RunResult r = Clean(row.cue);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(ReadFile(files + "/first.zip"), row.first);
    EXPECT_EQ(MTime(files + "/first.zip"), 760000000);
    EXPECT_TRUE(Shows(r, row.said)) << r.output;
    EXPECT_TRUE(Shows(r, "  file kept as it is.. not noted in badfile list")) << r.output;
    EXPECT_NE(RunLog().find(row.said), std::string::npos) << RunLog();
    EXPECT_EQ(BadFiles(), Lines{});
    EXPECT_EQ(Starts("PKUNZIP.EXE").size(), static_cast<std::size_t>(row.unzips));
    EXPECT_EQ(Holds(ReadFile(files + "/second.zip")), (Files{{"c.txt", "ccc"}}));
    EXPECT_EQ(Left(), (Lines{"files", "files/first.zip", "files/second.zip"}));
  }
}

// Exit codes 3, 4 and 128 + a signal mean "does not fit", "disk full" and
// "stopped" only when the archiver program says so on its status channel:
// from another program (Info-ZIP's unzip exits 3 for a severe format error,
// 4 out of memory) they are the failure they report, the archive is bad
// and the run goes on.
TEST_F(Rebuild, AnotherProgramsExitCodesAreItsFailures) {
  const std::string plain = Zip({{"E.ARC", Zip({{"e.txt", "e"}})}, {"a.txt", "a"}});
  const struct {
    const char* row;
    const char* cue;
  } rows[] = {
      {"unzip exits 3", "foreign exit=PKUNZIP.EXE#1:3"},
      {"unzip exits 4", "foreign exit=PKUNZIP.EXE#1:4"},
      {"unzip exits 143", "foreign exit=PKUNZIP.EXE#1:143"},
      {"the .arc unpacker exits 3", "foreign exit=pkunpak.EXE:3"},
      {"the .arc unpacker exits 4", "foreign exit=pkunpak.EXE:4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    NextRow(files);
    Put("first.zip", plain);
    Put("second.zip", Zip({{"c.txt", "ccc"}}));
    e2e::RunResult r = Clean(row.cue);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(ReadFile(files + "/first.zip"), plain);
    EXPECT_EQ(MTime(files + "/first.zip"), 760000000);
    EXPECT_TRUE(Shows(r, "bad archive file")) << r.output;
    EXPECT_FALSE(Shows(r, "does not fit")) << r.output;
    EXPECT_EQ(BadFiles(), Lines{"files/first.zip"});
    EXPECT_EQ(Holds(ReadFile(files + "/second.zip")), (Files{{"c.txt", "ccc"}}));
    EXPECT_EQ(Left(), (Lines{"files", "files/first.zip", "files/second.zip"}));
  }
}

// A disk that fills while an archive is unpacked or packed: no damage of
// the archive, which goes back; the run stops with run-time error 101.
TEST_F(Rebuild, ADiskThatFillsPutsTheArchiveBackAndStopsWith101) {
  const std::string old = Zip({{"E.ARC", Zip({{"e.txt", "e"}})}, {"a.txt", "a"}});
  const struct {
    const char* row;
    const char* cue;
    const char* where;
  } rows[] = {
      {"unzip", "exit=PKUNZIP.EXE#1:4", "Runtime error 101 at unpack files/first.zip."},
      {".arc unpacker", "exit=pkunpak.EXE:4", "Runtime error 101 at unpack lower/0/E.ARC."},
      {"embedded pack", "exit=PKZIP.EXE#1:4", "Runtime error 101 at pack lower/0/E.ZIP."},
      {"repack", "exit=PKZIP.EXE#2:4", "Runtime error 101 at pack files/first.zip."},
      // The unzip program itself meets a full disk (the fault library).
      {"unzip on a full disk", "full=PKUNZIP.EXE", "Runtime error 101 at unpack files/first.zip."},
      {".arc unpacker on a full disk", "full=pkunpak.EXE",
       "Runtime error 101 at unpack lower/0/E.ARC."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    NextRow(work);
    Put("first.zip", old);
    const std::string second = Zip({{"c.txt", "ccc"}});
    Put("second.zip", second);
    e2e::RunResult r = Clean(row.cue);
    EXPECT_EQ(r.exit_code, 101) << r.output;
    EXPECT_TRUE(Shows(r, row.where)) << r.output;
    EXPECT_EQ(ReadFile(files + "/first.zip"), old);
    EXPECT_EQ(MTime(files + "/first.zip"), 760000000);
    EXPECT_EQ(ReadFile(files + "/second.zip"), second) << "the run stopped";
    EXPECT_EQ(BadFiles(), Lines{});
    Lines left = Left();
    EXPECT_TRUE(std::find(left.begin(), left.end(), "files/first.ZIP") == left.end());
    EXPECT_TRUE(std::find(left.begin(), left.end(), "files/.first.zip.cleaner-keep") == left.end());
  }
}

// A child ended by SIGINT or SIGTERM (or an archiver program reporting
// that it was, by 128 + the signal) ends the run as the signal would.
TEST_F(Rebuild, AChildEndedBySigintOrSigtermEndsTheRun) {
  const std::string old = Zip({{"E.ARC", Zip({{"e.txt", "e"}})}, {"a.txt", "a"}});
  const struct {
    const char* row;
    const char* cue;
    int sig;
  } rows[] = {
      {"unzip interrupted", "signal=PKUNZIP.EXE:INT", SIGINT},
      {"zip terminated", "signal=PKZIP.EXE#2:TERM", SIGTERM},
      {".arc unpacker interrupted", "signal=pkunpak.EXE:INT", SIGINT},
      {"zip program says it was interrupted", "exit=PKZIP.EXE#2:130", SIGINT},
      {"unpacker says it was terminated", "exit=pkunpak.EXE:143", SIGTERM},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.row);
    NextRow(work);
    Put("first.zip", old);
    const std::string second = Zip({{"c.txt", "ccc"}});
    Put("second.zip", second);
    e2e::RunResult r = Clean(row.cue);
    EXPECT_EQ(r.exit_code, 128 + row.sig) << r.output;
    EXPECT_EQ(ReadFile(files + "/first.zip"), old);
    EXPECT_EQ(MTime(files + "/first.zip"), 760000000);
    EXPECT_EQ(ReadFile(files + "/second.zip"), second);
    EXPECT_EQ(BadFiles(), Lines{});
    EXPECT_FALSE(Shows(r, "bad archive file")) << r.output;
  }
}

TEST_F(Rebuild, OwnerGroupAndModeKept) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
  Put("up.zip", Zip({{"a.txt", "a"}, {"E.ARC", Zip({{"e.txt", "e"}})}}));
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  ASSERT_EQ(chown((files + "/up.zip").c_str(), nobody, nogroup), 0);
  ASSERT_EQ(chmod((files + "/up.zip").c_str(), 0640), 0);
  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  struct stat st;
  ASSERT_EQ(stat((files + "/up.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nogroup);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Holds(ReadFile(files + "/up.zip")), (Files{{"E.ZIP/e.txt", "e"}, {"a.txt", "a"}}));
}

// What DOS tools stored (impossible times, a volume label, no folder
// entries, hidden and system bits) rebuilt by the real archiver programs
// and passed by the check; a second rebuild of the same upload, seconds
// later and under another umask, is the same bytes.
TEST_F(Rebuild, WhatDosToolsStoredIsRebuiltTheSameAtAnyHour) {
  e2e::RunResult installed =
      e2e::Run(e2e::Source("archivers/install"), {arcs}, {"PATH=/usr/bin:/bin"}, dir.path());
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  const std::string upload = crafted::DosQuirksZip();
  Put("dos.zip", upload);
  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(BadFiles(), Lines{}) << r.output;
  const std::string first = ReadFile(files + "/dos.zip");
  EXPECT_FALSE(first == upload) << "the label is left out";
  // ... and the screen and the run log say so.
  const std::string note = "  volume label \"BBS-DISK\" left out";
  EXPECT_NE(r.output.find(note), std::string::npos) << r.output;
  EXPECT_NE(RunLog().find(note + "\r\n"), std::string::npos) << RunLog();
  EXPECT_EQ(Holds(first), (Files{{"NOTES.TXT", "notes\r\n"},
                                 {"SUB/DEEP/HIDDEN.SYS", std::string("\0\1\2", 3)},
                                 {"SUB/DEEP/LATE.TXT", "late\r\n"},
                                 {"SUB/READ.ME", "read me\r\n"}}));

  NextRow(files);
  Put("dos.zip", upload);
  sleep(3);  // past DOS's two-second step
  const mode_t was = umask(077);
  r = Clean();
  umask(was);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(ReadFile(files + "/dos.zip") == first) << "a later rebuild differs";
}

// The sample area with the real archiver programs; each rebuilt zip read
// by Python's zipfile, a reader other than the cleaner's, against a copy
// of its original.
TEST_F(Rebuild, TheSampleAreaCheckedByAnotherReader) {
  for (const char* tool : {"arc", "nomarch", "python3"})
    if (!Have(tool)) GTEST_SKIP() << "needs " << tool;
  e2e::RunResult installed =
      e2e::Run(e2e::Source("archivers/install"), {arcs}, {"PATH=/usr/bin:/bin"}, dir.path());
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  fs::remove_all(work);
  fs::create_directories(work);
  e2e::RunResult made = e2e::Run(e2e::Source("archivers/make-sample-area"), {work},
                                 {"PATH=/usr/bin:/bin"}, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string originals = dir / "originals";
  fs::create_directories(originals);
  Lines zips;
  for (const auto& e : fs::directory_iterator(files))
    if (e.path().extension() == ".zip") {
      zips.push_back(e.path().filename().string());
      fs::copy_file(e.path(), originals + "/" + zips.back());
    }
  ASSERT_EQ(zips.size(), 4u);
  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(BadFiles(), Lines{"files/damaged.zip"});
  for (const std::string& z : zips) {
    SCOPED_TRACE(z);
    if (z == "damaged.zip") {
      EXPECT_EQ(ReadFile(files + "/" + z), ReadFile(originals + "/" + z));
      continue;
    }
    e2e::RunResult check = e2e::Run(
        "/usr/bin/env",
        {"python3", e2e::Source("tests/check_rebuilt.py"), originals + "/" + z, files + "/" + z},
        {"PATH=/usr/bin:/bin"}, dir.path());
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(e2e::Run("/usr/bin/unzip", {"-tqq", files + "/" + z}, {}, dir.path()).exit_code, 0);
  }
}

}  // namespace
