// Start-up, the configuration step and the archiver check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "cleaner/cleaner.h"
#include "cleaner/test_world.h"

namespace cleaner_test {
namespace {

using Lines = std::vector<std::string>;

class StartUpTest : public CleanerWorld {
 protected:
  int StartUpStop(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "cleaner");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return Stopped([&] { StartUp(s_, static_cast<int>(argv.size()), argv.data()); });
  }
};

TEST_F(StartUpTest, NoSpatShowsTheInstructionsInYellow) {
  UseSpat("");
  EXPECT_EQ(StartUpStop(), 1);
  const Lines expected = {
      " your environment string SPAT needs to be set",
      " from the command line or in your autoexec.bat file ",
      " use the set command to set SPAT to the location of your",
      " archiver files.and where you want your config file... ie..  ",
      " set SPAT=c:\\arcs       ",
  };
  EXPECT_EQ(transcript_.Texts(), expected);
  for (const std::string& line : expected) EXPECT_EQ(transcript_.ColorOf(line), kYellow) << line;
  EXPECT_TRUE(screen_.CursorVisible());
  EXPECT_FALSE(e2e::Exists(arcs_ + "/trovex.cfg"));
  EXPECT_FALSE(e2e::Exists(work_ + "/pakf.wrk"));
}

TEST_F(StartUpTest, SpatGetsItsSeparator) {
  for (const std::string& spat : {arcs_, arcs_ + "/"}) {
    UseSpat(spat);
    StartUpStop();  // the first run stops after writing the configuration
    EXPECT_EQ(s_.archiver_dir, arcs_ + "/") << spat;
    std::remove((arcs_ + "/trovex.cfg").c_str());
  }
}

TEST_F(StartUpTest, FirstRunWritesTheDefaultConfigurationAndStops) {
  EXPECT_EQ(StartUpStop(), 0);
  EXPECT_EQ(e2e::ReadFile(arcs_ + "/trovex.cfg"),
            " e \r\npkunpak\r\n -eb4 -ea4 \r\n"
            "\xC9" +
                std::string(35, '\xCD') +
                "\xBB\r\n"
                "\xBA   the Quorvinfolks.. Tressby Ov.. \xBA\r\n"
                "\xC8" +
                std::string(35, '\xCD') + "\xBC\r\n\r\n");
  const Lines expected = {
      "creating the configuration file.. ",
      " created configuration file TROVEX.CFG.. ",
      " you may edit the file to your configuration ",
      " it includes arguments to PAK and the PK utilities ",
      " as well as the default names for the PK programs ",
      " e   PAK unarchive command ",
      "pkunpak  PK unarchiver filename ",
      " -eb4 -ea4   ZIP compress command ",
      "\xBA   the Quorvinfolks.. Tressby Ov.. \xBA  arc comment here",
      "",
      "",
      " the next time you start CLEANER the config will be used..",
  };
  EXPECT_EQ(transcript_.Texts(), expected);
  for (const std::string& line : expected) {
    if (!line.empty()) {
      EXPECT_EQ(transcript_.ColorOf(line), kYellow) << line;
    }
  }
  EXPECT_TRUE(speaker_.events.empty());
  EXPECT_FALSE(e2e::Exists(arcs_ + "/comment"));
  EXPECT_TRUE(screen_.CursorVisible());
}

struct ConfigCase {
  const char* name;
  std::string file;
  const char *pak, *unarc, *zip;
  bool comment;
  std::string comment_file;
};

TEST_F(StartUpTest, ConfigurationValuesAndTheCommentFile) {
  const ConfigCase cases[] = {
      {"default", " e \r\npkunpak\r\n -eb4 -ea4 \r\n\xC9\r\n\xBA x\r\n\xC8\r\n\r\n", " e ",
       "pkunpak", " -eb4 -ea4 ", true, "\r\r\n\xC9\r\n\xBA x\r\n\xC8\r\n\r\n"},
      {"three lines", "e\r\npkunpak\r\n-ex\r\n", " e ", "pkunpak", " -ex ", false, ""},
      {"lone LF lines, blanks kept", "  e\n pkunpak \n  -ex\n", "  e ", " pkunpak ", "  -ex ",
       false, ""},
      {"empty commands", "\r\npkunpak\r\n\r\nx\r\n", " ", "pkunpak", " ", true,
       "\r\r\nx\r\n\r\n\r\n\r\n"},
      {"star switches the comment off", " e \r\npkunpak\r\n -x \r\n*\r\nA\r\nB\r\nC\r\n", " e ",
       "pkunpak", " -x ", false, ""},
      {"any text after a star", " e \r\npkunpak\r\n -x \r\n*no\r\nA\r\n", " e ", "pkunpak", " -x ",
       false, ""},
      {"end-of-text mark", " e \r\npkunpak\x1a\r\n -x \r\nA\r\n", " e ", "pkunpak", " ", false, ""},
  };
  for (const ConfigCase& c : cases) {
    std::remove((arcs_ + "/comment").c_str());
    WriteConfig(c.file);
    s_.comment_in_use = false;
    s_.archiver_dir = arcs_ + "/";
    Stopped([&] { ConfigurationStep(s_); });
    EXPECT_EQ(s_.pak_command.str(), c.pak) << c.name;
    EXPECT_EQ(s_.unarchiver_name.str(), c.unarc) << c.name;
    EXPECT_EQ(s_.zip_command.str(), c.zip) << c.name;
    EXPECT_EQ(s_.comment_in_use, c.comment) << c.name;
    EXPECT_EQ(e2e::Exists(arcs_ + "/comment"), c.comment) << c.name;
    if (c.comment) {
      EXPECT_EQ(e2e::ReadFile(arcs_ + "/comment"), c.comment_file) << c.name;
    }
  }
}

TEST_F(StartUpTest, BinaryBytesInTheUnarchiverNameFindNoOtherProgram) {
  WriteConfig(std::string(" e \r\npk\0unpak\r\n -x \r\n", 21));
  Install("pk");  // what the name cut at its NUL byte would find
  s_.archiver_dir = arcs_ + "/";
  EXPECT_EQ(Stopped([&] { ConfigurationStep(s_); }), 1);
  EXPECT_EQ(s_.unarchiver_name.str(), std::string("pk\0unpak", 8));
  EXPECT_EQ(speaker_.events.size(), 42u);
}

// A command cut to fit a text would lose its closing blank or name another
// program: refused. A comment line is only text, and is cut.
TEST_F(StartUpTest, OverlongConfigurationLines) {
  s_.archiver_dir = arcs_ + "/";
  const std::string comment(300, 'c');
  WriteConfig(" e \r\npkunpak\r\n -ex \r\n" + comment + "\r\n");
  EXPECT_EQ(Stopped([&] { ConfigurationStep(s_); }), -1);
  EXPECT_EQ(s_.comment_lines[0].str(), comment.substr(0, 255));

  for (const std::string& config : {std::string(300, 'e') + "\r\npkunpak\r\n -ex \r\n*\r\n",
                                    " e \r\n" + std::string(256, 'p') + "\r\n -ex \r\n*\r\n",
                                    " e \r\npkunpak\r\n" + std::string(254, 'x') + "\r\n*\r\n"}) {
    WriteConfig(config);
    EXPECT_EQ(Stopped([&] { ConfigurationStep(s_); }), 1) << config.substr(0, 20);
  }
}

struct CheckCase {
  const char* name;
  std::function<void(const std::string& arcs)> damage;
};

TEST_F(StartUpTest, ArchiverCheckStopsWithTheSevenLinesAndTheTune) {
  const CheckCase cases[] = {
      {"PAK.EXE missing", [](const std::string& a) { std::remove((a + "/PAK.EXE").c_str()); }},
      {"PKZIP.EXE missing", [](const std::string& a) { std::remove((a + "/PKZIP.EXE").c_str()); }},
      {"unarchiver missing",
       [](const std::string& a) { std::remove((a + "/pkunpak.EXE").c_str()); }},
      {"PKZIP.EXE not executable",
       [](const std::string& a) { chmod((a + "/PKZIP.EXE").c_str(), 0644); }},
      {"PAK.EXE a directory",
       [](const std::string& a) {
         std::remove((a + "/PAK.EXE").c_str());
         mkdir((a + "/PAK.EXE").c_str(), 0755);
       }},
  };
  const std::string dir = arcs_ + "/";
  const Lines expected = {
      "  the archive files pak.exe pkunpak.exe and pkzip.exe are not",
      "  all in the directory (" + dir + ") that environment variable",
      "  SPAT points to. These three files need to be placed in the directory ",
      "  " + dir + ". CLEANER will also use this directory to store the badfile.log",
      "  file containing the bad arc names.. and it's own configuration file",
      "  TROVEX.CFG... If you want to use a different name for pkunpak just",
      "  edit the TROVEX.CFG file in directory " + dir + " and change the name.",
  };
  std::vector<RecordingSpeaker::Event> tune;
  for (int i = 0; i < 10; ++i) {
    tune.push_back({RecordingSpeaker::Event::kSound, 300 + 150 * i});
    tune.push_back({RecordingSpeaker::Event::kDelay, 6});
  }
  tune.push_back({RecordingSpeaker::Event::kNoSound, 0});
  std::vector<RecordingSpeaker::Event> twice = tune;
  twice.insert(twice.end(), tune.begin(), tune.end());

  for (const CheckCase& c : cases) {
    std::filesystem::remove_all(arcs_);
    mkdir(arcs_.c_str(), 0755);
    for (const char* p : {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"}) Install(p);
    WriteDefaultConfig();
    c.damage(arcs_);
    transcript_.lines.clear();
    speaker_.events.clear();
    s_.archiver_dir = dir;
    EXPECT_EQ(Stopped([&] { ConfigurationStep(s_); }), 1) << c.name;
    EXPECT_EQ(transcript_.Texts(), expected) << c.name;
    for (const std::string& line : expected)
      EXPECT_EQ(transcript_.ColorOf(line), kLightGreen) << c.name;
    EXPECT_EQ(speaker_.events, twice) << c.name;
    // The comment file made before the check stays.
    EXPECT_TRUE(e2e::Exists(arcs_ + "/comment")) << c.name;
  }
}

TEST_F(StartUpTest, ArchiverCheckUsesTheConfiguredUnarchiverAndNotTheUnzipProgram) {
  WriteConfig(" e \r\nPKXARC\r\n -x \r\n");
  std::remove((arcs_ + "/PKUNZIP.EXE").c_str());
  s_.archiver_dir = arcs_ + "/";
  EXPECT_EQ(Stopped([&] { ConfigurationStep(s_); }), 1);
  EXPECT_TRUE(
      transcript_.Has("  TROVEX.CFG... If you want to use a different name for PKXARC just"));
  Install("PKXARC.EXE");
  transcript_.lines.clear();
  EXPECT_EQ(Stopped([&] { ConfigurationStep(s_); }), -1);
  EXPECT_TRUE(transcript_.Texts().empty());
}

TEST_F(StartUpTest, SpatThatMayHaveBeenCutIsRefused) {
  UseSpat("/" + std::string(300, 'a'));
  EXPECT_EQ(StartUpStop(), 1);
  EXPECT_EQ(transcript_.Texts(),
            Lines{" the environment string SPAT is longer than 254 characters.. nothing was done"});
  EXPECT_TRUE(screen_.CursorVisible());
}

TEST_F(StartUpTest, OverlongDirectoryArgumentIsRefused) {
  WriteDefaultConfig();
  EXPECT_EQ(StartUpStop({std::string(256, 'd')}), 1);
  EXPECT_TRUE(
      transcript_.Has(" the directory argument is longer than 255 characters.. nothing was done"));
  EXPECT_FALSE(e2e::Exists(work_ + "/pakf.wrk"));
}

TEST_F(StartUpTest, LeftOverScratchIsClearedAndStartUpReachesTheLoop) {
  WriteDefaultConfig();
  mkdir("lower", 0755);
  e2e::WriteFile("lower/.cleaner-scratch", "a stopped run's");
  mkdir("lower/lower", 0755);
  mkdir("lower/lower/deep", 0755);
  e2e::WriteFile("lower/lower/deep/x", "x");
  e2e::WriteFile("lower/a.txt", "a");
  e2e::WriteFile("up.zip", "archive up");
  EXPECT_EQ(StartUpStop(), -1);
  EXPECT_TRUE(e2e::Exists("lower"));
  EXPECT_FALSE(e2e::Exists("lower/a.txt"));
  EXPECT_FALSE(e2e::Exists("lower/lower"));
  EXPECT_EQ(e2e::ReadFile("pakf.wrk").substr(0, 8), "up.zip\r\n");
  EXPECT_EQ(e2e::ReadFile(arcs_ + "/badfile.log"),
            "CLEANER badfiles Sunday January 5, 1992 time  1:30:00 p.m.\r\n");
  FlushFile(s_.run_log);
  EXPECT_EQ(e2e::ReadFile(arcs_ + "/trovex.log"),
            "\r\nCLEANER runlog. Sunday January 5, 1992 time  1:30:00 p.m.\r\n");
  EXPECT_EQ(s_.last_key, ' ');
  EXPECT_FALSE(screen_.CursorVisible());
  EXPECT_EQ(s_.start_dir, work_);
}

// Every name under `root` (links not followed): a file with its bytes, a
// link with its target, a folder with a slash.
Lines Tree(const std::string& root) {
  Lines out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = e.path().string().substr(root.size() + 1);
    if (e.is_symlink())
      out.push_back(name + " -> " + std::filesystem::read_symlink(e.path()).string());
    else if (e.is_directory())
      out.push_back(name + "/");
    else
      out.push_back(name + " = " + e2e::ReadFile(e.path().string()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(StartUpTest, TheScratchDirectoryIsOnlyTheUsersAndHoldsTheMarkFirst) {
  WriteDefaultConfig();
  e2e::WriteFile("up.zip", "archive up");
  EXPECT_EQ(StartUpStop(), -1);
  struct stat st;
  ASSERT_EQ(lstat("lower", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
  EXPECT_EQ(Tree("lower"),
            Lines{".cleaner-scratch = CLEANER's scratch directory: the next run of CLEANER here "
                  "empties it.\r\n"});
}

// A "lower" a stopped run left is emptied: one with the mark, or one an
// earlier version's run left with its work list beside it. Links in it
// are removed, never followed.
TEST_F(StartUpTest, AStoppedRunsLowerIsEmptiedAndMadeAnew) {
  struct Case {
    const char* name;
    bool mark, work_list;
  } const cases[] = {{"marked", true, false}, {"unmarked, a work list beside", false, true}};
  WriteDefaultConfig();
  mkdir("outside", 0755);
  e2e::WriteFile("outside/kept.txt", "not the scratch's");
  for (const Case& c : cases) {
    std::filesystem::remove_all("lower");
    std::remove("pakf.wrk");
    e2e::WriteFile("up.zip", "archive up");
    mkdir("lower", 0755);
    if (c.mark) e2e::WriteFile("lower/.cleaner-scratch", "x");
    if (c.work_list) e2e::WriteFile("pakf.wrk", "up.zip\r\n1\r\n2\r\n");
    e2e::WriteFile("lower/a.txt", "a");
    mkdir("lower/lower", 0755);
    mkdir("lower/lower/deep", 0755);
    e2e::WriteFile("lower/lower/deep/x", "x");
    ASSERT_EQ(symlink("../outside", "lower/lower/away"), 0);
    ASSERT_EQ(symlink("../outside/kept.txt", "lower/kept.txt"), 0);
    EXPECT_EQ(StartUpStop(), -1) << c.name;
    EXPECT_EQ(Tree("lower"),
              Lines{".cleaner-scratch = CLEANER's scratch directory: the next run of CLEANER "
                    "here empties it.\r\n"})
        << c.name;
    EXPECT_EQ(Tree("outside"), Lines{"kept.txt = not the scratch's"}) << c.name;
    Close(s_.work_list);
    Close(s_.run_log);
  }
}

// A "lower" the cleaner did not make, or a file or link of that name, is
// never emptied, removed or followed: the cleaner says so and stops with
// exit code 1 before it has done anything, SPAT set or not.
TEST_F(StartUpTest, ALowerTheCleanerDidNotMakeIsLeftWholeAndTheRunStops) {
  struct Case {
    const char* name;
    std::function<void()> make;
    bool spat = true;
  } const cases[] = {
      {"a folder of someone's files",
       [] {
         mkdir("lower", 0755);
         e2e::WriteFile("lower/notes.txt", "mine");
         mkdir("lower/sub", 0755);
         e2e::WriteFile("lower/sub/deep.txt", "mine too");
       }},
      {"the same with SPAT unset",
       [] {
         mkdir("lower", 0755);
         e2e::WriteFile("lower/notes.txt", "mine");
       },
       false},
      {"an empty folder", [] { mkdir("lower", 0755); }},
      {"a folder where the mark would be",
       [] {
         mkdir("lower", 0755);
         mkdir("lower/.cleaner-scratch", 0755);
         e2e::WriteFile("lower/notes.txt", "mine");
       }},
      {"a link where the mark would be",
       [] {
         mkdir("lower", 0755);
         e2e::WriteFile("lower/notes.txt", "mine");
         symlink("notes.txt", "lower/.cleaner-scratch");
       }},
      {"the mark one level down",
       [] {
         mkdir("lower", 0755);
         mkdir("lower/sub", 0755);
         e2e::WriteFile("lower/sub/.cleaner-scratch", "x");
       }},
      {"a folder where the work list would be",
       [] {
         mkdir("lower", 0755);
         e2e::WriteFile("lower/notes.txt", "mine");
         mkdir("pakf.wrk", 0755);
       }},
      {"a link to a marked folder, a work list beside",
       [] {
         mkdir("elsewhere", 0755);
         e2e::WriteFile("elsewhere/.cleaner-scratch", "x");
         e2e::WriteFile("elsewhere/notes.txt", "mine");
         symlink("elsewhere", "lower");
         e2e::WriteFile("pakf.wrk", "");
       }},
      {"a file, a work list beside",
       [] {
         e2e::WriteFile("lower", "a file named lower");
         e2e::WriteFile("pakf.wrk", "");
       }},
  };
  for (const Case& c : cases) {
    for (const auto& e : std::filesystem::directory_iterator(work_))
      std::filesystem::remove_all(e.path());
    std::remove((arcs_ + "/trovex.cfg").c_str());
    transcript_.lines.clear();
    UseSpat(c.spat ? arcs_ : "");
    e2e::WriteFile("up.zip", "archive up");
    c.make();
    const Lines before = Tree(work_);
    EXPECT_EQ(StartUpStop(), 1) << c.name;
    EXPECT_EQ(Tree(work_), before) << c.name;
    const Lines said = {
        " there is a lower here that CLEANER did not make.. nothing was done",
        " CLEANER unpacks into lower: move it away, or start CLEANER in another directory"};
    EXPECT_EQ(transcript_.Texts(), said) << c.name;
    for (const std::string& line : said) EXPECT_EQ(transcript_.ColorOf(line), kYellow) << c.name;
    EXPECT_TRUE(screen_.CursorVisible()) << c.name;
    EXPECT_FALSE(e2e::Exists(arcs_ + "/trovex.cfg")) << c.name;
  }
}

TEST_F(StartUpTest, StartUpPutsBackWhatAKilledRunSetAside) {
  WriteDefaultConfig();
  mkdir("files", 0755);
  e2e::WriteFile("files/.a.zip.cleaner-keep", "old a");  // killed while rebuilding a.zip
  e2e::WriteFile("files/a.ZIP", "partial");              // the zip program's half-made one
  e2e::WriteFile("files/b.zip", "new b");                // rebuilt, not yet dated
  e2e::WriteFile("files/.b.zip.cleaner-keep", "old b");
  e2e::WriteFile("files/c.zip", "c");                // not reached
  e2e::WriteFile("files/c.ZIP", "another archive");  // listed: an archive of its own
  e2e::WriteFile("files/.c.zip.cleaner-keep", "old c");
  e2e::WriteFile("files/.c.zip.cleaner-new.ZIP", "partial c");
  e2e::WriteFile("pakf.wrk",
                 "files/a.zip\r\n1\r\n2\r\nfiles/b.zip\r\n1\r\n2\r\nfiles/c.zip\r\n1\r\n2\r\n"
                 "files/c.ZIP\r\n1\r\n2\r\n");
  mkdir("lower", 0755);
  e2e::WriteFile("lower/a.txt", "unpacked");
  RecoverSetAside(s_);
  EXPECT_EQ(e2e::ReadFile("files/a.zip"), "old a");
  EXPECT_FALSE(e2e::Exists("files/a.ZIP"));
  EXPECT_EQ(e2e::ReadFile("files/b.zip"), "old b");
  EXPECT_EQ(e2e::ReadFile("files/c.zip"), "old c");
  EXPECT_EQ(e2e::ReadFile("files/c.ZIP"), "another archive");
  EXPECT_FALSE(e2e::Exists("files/.c.zip.cleaner-new.ZIP"));
  for (const char* f :
       {"files/.a.zip.cleaner-keep", "files/.b.zip.cleaner-keep", "files/.c.zip.cleaner-keep"})
    EXPECT_FALSE(e2e::Exists(f)) << f;
  EXPECT_TRUE(transcript_.Has("  put back files/a.zip, which a stopped run had set aside"));
}

TEST(SetAsideNames, NoSearchOfTheCleanerListsThem) {
  EXPECT_EQ(KeptName("files/a b.zip"), "files/.a b.zip.cleaner-keep");
  EXPECT_EQ(KeptName("x.ZIP"), ".x.ZIP.cleaner-keep");
  EXPECT_EQ(FreshBaseName("/srv/x.zip"), "/srv/.x.zip.cleaner-new");
  struct {
    const char* name;
    bool ours;
  } const cases[] = {
      {".x.zip.cleaner-keep", true},
      {".x.zip.cleaner-new.ZIP", true},
      {".x.zip.cleaner-new.zip", true},
      {"x.zip.cleaner-keep", false},
      {".x.zip", false},
      {"x.zip", false},
      {".cleaner-keep", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsCleanerWorkName(c.name), c.ours) << c.name;
}

}  // namespace
}  // namespace cleaner_test
