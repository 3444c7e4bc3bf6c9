// Start-up, the configuration step and the archiver check.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cleaner/cleaner.h"
#include "host/stop_note.h"
#include "testing/cleaner_world.h"

namespace cleaner_test {
namespace {

using Lines = std::vector<std::string>;

// Runs StartUp, ConfigurationStep and RecoverSetAside on a fake disk, screen and speaker, and
// checks what they say, write, lock and leave alone. A case arranges files, runs a step through
// StopCode, which gives the exit code or -1 when the step returned, and then reads the disk and
// the transcript. The cases share the state s_ and the disk, so tests that loop over several cases
// undo the last one's files, colours, owners or locks before the next begins. Some tests go on
// into RunEntries, to see what the archivers are given.
class StartUpTest : public CleanerWorld {
 protected:
  // Gives the exit code of a start-up that stopped, or -1 when it came through to the entry loop.
  // The program name goes in before the pointers are taken, because inserting moves the strings,
  // and `args` is the function's own copy, so argv stays valid during the call.
  int StartUpStop(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "cleaner");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return StopCode([&] { StartUp(s_, static_cast<int>(argv.size()), argv.data()); });
  }
  // The run log is still open after StartUp, so its text is flushed to the fake disk before the
  // file is read.
  std::string Log() {
    FlushFile(s_.run_log);
    return Read(arcs_ + "/trovex.log");
  }
  // The world as it was before a case: what the run made goes, and what it
  // saw and held.
  void Clean() {
    // Reverse order puts a path before the directory it lies in ("lower/a.txt" before "lower"), so
    // a directory is empty by the time RemoveDir reaches it.
    for (const std::string& top : {work_, arcs_}) {
      Lines paths = disk_.Tree(top);
      std::sort(paths.rbegin(), paths.rend());
      for (const std::string& p : paths) {
        // The installed archiver programs stay, or the next case would stop at the archiver check.
        if (p.ends_with(".EXE")) continue;
        if (disk_.IsDir(p))
          disk_.RemoveDir("/", p);
        else
          disk_.Erase("/", p);
      }
    }
    // The state outlives a case: the next StartUp opens the run log again and takes the directory
    // locks anew, so this case's must be let go first.
    if (s_.run_log.mode != TextFile::kClosed) Close(s_.run_log);
    s_.locks.clear();
    runner_.calls.clear();
    started_.clear();
    transcript_ = Transcript();
  }
};

// StartUp looks for SPAT before it takes the locks and before ConfigurationStep and BuildWorkList,
// so neither the configuration nor the work list can exist after this stop.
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
  EXPECT_FALSE(Exists(arcs_ + "/trovex.cfg"));
  EXPECT_FALSE(Exists(work_ + "/pakf.wrk"));
}

// The slash is added only when the last character is not one already, so both spellings end as the
// same directory. The configuration is removed after each pass so that the second is a first run
// again and stops at the same place.
TEST_F(StartUpTest, SpatGetsItsSeparator) {
  for (const std::string& spat : {arcs_, arcs_ + "/"}) {
    UseSpat(spat);
    StartUpStop();  // the first run stops after writing the configuration
    EXPECT_EQ(s_.settings.archiver_dir, arcs_ + "/") << spat;
    Remove(arcs_ + "/trovex.cfg");
  }
}

// Writing the first configuration ends the run with code 0, unlike the refusals, which give 1. The
// run does not go on with the defaults: no comment file is made, and no tune is played.
TEST_F(StartUpTest, FirstRunWritesTheDefaultConfigurationAndStops) {
  EXPECT_EQ(StartUpStop(), 0);
  EXPECT_EQ(Read(arcs_ + "/trovex.cfg"),
            " e \r\npkunpak\r\n -eb4 -ea4 \r\n"
            "\xC9" +
                std::string(35, '\xCD') +
                "\xBB\r\n"
                "\xBA   the Quorvinfolks.. Tressby Ov.. \xBA\r\n"
                "\xC8" +
                std::string(35, '\xCD') + "\xBC\r\n\r\n");
  // Each value is shown with its label, in the order of the file's lines. The bare "pkunpak" has
  // no blanks round it, while the two commands carry theirs.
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
    // An empty line has no character whose colour could be looked up.
    if (!line.empty()) {
      EXPECT_EQ(transcript_.ColorOf(line), kYellow) << line;
    }
  }
  EXPECT_TRUE(speaker_.events.empty());
  EXPECT_FALSE(Exists(arcs_ + "/comment"));
  EXPECT_TRUE(screen_.CursorVisible());
}

// One configuration as raw bytes, and what the step must make of it: the three settings with their
// blanks, whether a comment is in use, and the exact bytes of the comment file, left empty where
// none may be made.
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
      {"end-of-text mark", " e \r\npkunpak\r\n -x \x1a\r\nA\r\n", " e ", "pkunpak", " -x ", false,
       ""},
  };
  for (const ConfigCase& c : cases) {
    Remove(arcs_ + "/comment");
    WriteConfig(c.file);
    // StartUp clears this flag and gives the directory its slash before it calls the step. Here
    // the step is called alone, so the test does both; otherwise a case with a comment could leave
    // the flag set for the next.
    s_.settings.comment_in_use = false;
    s_.settings.archiver_dir = arcs_ + "/";
    // The code is not checked: the settings are compared whether the step went through or stopped
    // later on, at the archiver check.
    StopCode([&] { ConfigurationStep(s_); });
    EXPECT_EQ(s_.settings.pak_command.str(), c.pak) << c.name;
    EXPECT_EQ(s_.settings.unarchiver_name.str(), c.unarc) << c.name;
    EXPECT_EQ(s_.settings.zip_command.str(), c.zip) << c.name;
    EXPECT_EQ(s_.settings.comment_in_use, c.comment) << c.name;
    EXPECT_EQ(Exists(arcs_ + "/comment"), c.comment) << c.name;
    if (c.comment) {
      EXPECT_EQ(Read(arcs_ + "/comment"), c.comment_file) << c.name;
    }
  }
}

// A control character in the name is refused by line number before any lookup, so "pk", which is
// there to be found, is not taken for the unpacker.
TEST_F(StartUpTest, BinaryBytesInTheUnarchiverNameFindNoOtherProgram) {
  WriteConfig(std::string(" e \r\npk\0unpak\r\n -x \r\n", 21));
  Install("pk");  // what the name cut at its NUL byte would find
  s_.settings.archiver_dir = arcs_ + "/";
  EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), 1);
  EXPECT_EQ(transcript_.Texts(),
            Lines{"trovex.cfg line 2: the .arc unpacker's name holds a control character"});
  EXPECT_TRUE(runner_.calls.empty());
}

// Stop notes as a batch run's standard error would get them.
struct NotesCaught {
  std::string notes;
  // Setting a sink hands back the one before it, which the destructor restores. The sink keeps
  // this object's address, so the object must stay where it is while it catches notes.
  StopNoteSink was = SetStopNoteSink([this](std::string_view t) { notes += t; });
  ~NotesCaught() { SetStopNoteSink(std::move(was)); }
};

// trovex.cfg in code page 437 or in UTF-8 (with or without its mark): what
// reaches the comment file and the archivers' command tails is code page
// 437 either way.
struct CharsetCase {
  const char* name;
  std::string file;
  std::string comment_file;  // empty: no comment
  Lines tails;               // PAK's, the .arc unpacker's, the zip program's
  Lines warnings;
};

// The same box and the same word in both encodings: U+2554 is the byte C9 in code page 437, U+2550
// is CD, U+2557 is BB, and U+00E9 is 82. A case written in UTF-8 must therefore yield the very
// bytes of the first case.
std::vector<CharsetCase> CharsetCases() {
  const std::string box = "\xC9\xCD\xCD\xBB", cafe = "Caf\x82";
  const std::string utf8_box = "\u2554\u2550\u2550\u2557", utf8_cafe = "Caf\u00e9";
  // The UTF-8 byte order mark. It must not reach the PAK command, which would otherwise start with
  // these three bytes.
  const std::string bom = "\xEF\xBB\xBF";
  // The tails in the order the members come, the rebuilt zip's last.
  auto tails = [](const std::string& pak, const std::string& zip, bool comment) {
    // Five calls: unpack and zip for DOC.ARC, the same for GAME.PAK, then the rebuilt up.zip.
    // PAK's tail has two blanks before the path, the command's own closing one and one more; `zip`
    // is passed without its closing blank, so its tails have one. Only the last call takes "-z",
    // and only with a comment in use.
    return Lines{" -e lower/0/DOC.ARC ./lower/1", zip + " lower/0/DOC lower/1/*.*",
                 pak + " lower/0/GAME.PAK ./lower/1", zip + " lower/0/GAME ./lower/1/*.*",
                 zip + " up ./lower/0/*.*" + (comment ? " -z" : "")};
  };
  const Lines plain = tails(" e ", " -eb4 -ea4", true);
  return {
      {"code page 437",
       " e \r\npkunpak\r\n -eb4 -ea4 \r\n" + box + "\r\n" + cafe + "\r\n",
       "\r\r\n" + box + "\r\n" + cafe + "\r\n\r\n\r\n",
       plain,
       {}},
      {"UTF-8",
       " e \r\npkunpak\r\n -eb4 -ea4 \r\n" + utf8_box + "\r\n" + utf8_cafe + "\n",
       "\r\r\n" + box + "\r\n" + cafe + "\r\n\r\n\r\n",
       plain,
       {}},
      {"UTF-8 with its mark",
       bom + " e \r\npkunpak\r\n -eb4 -ea4 \r\n" + utf8_box + "\r\n",
       "\r\r\n" + box + "\r\n\r\n\r\n\r\n",
       plain,
       {}},
      {"ASCII with the mark",
       bom + " e \npkunpak\n -eb4 -ea4 \n*\n",
       "",
       tails(" e ", " -eb4 -ea4", false),
       {}},
      {"UTF-8 in a command",
       " e \r\npkunpak\r\n -eb4 -c\u00e9 \r\n*\r\n",
       "",
       tails(" e ", " -eb4 -c\x82", false),
       {}},
      {"characters code page 437 lacks",
       " e \r\npkunpak\r\n -eb4 -ea4 \r\nx\r\n5 \u20ac \u201chi\u201d\r\n\u00e9\r\n",
       "\r\r\nx\r\n5 ? ?hi?\r\n\x82\r\n\r\n",
       plain,
       {"trovex.cfg line 5: U+20AC and 2 more not in code page 437, written as ?"}},
      // Not UTF-8 throughout: every byte is code page 437, as always.
      {"UTF-8 beside a code page 437 byte",
       " e \r\npkunpak\r\n -eb4 -ea4 \r\n" + utf8_box + "\r\n" + cafe + "\r\n",
       "\r\r\n" + utf8_box + "\r\n" + cafe + "\r\n\r\n\r\n",
       plain,
       {}},
      {"an overlong form is no UTF-8",
       " e \r\npkunpak\r\n -eb4 -ea4 \r\n\xC0\xAF\r\n",
       "\r\r\n\xC0\xAF\r\n\r\n\r\n\r\n",
       plain,
       {}},
  };
}

// Follows one configuration through the whole run: start-up writes the comment file and the
// warnings, then RunEntries passes the commands on to the archivers, where the converted bytes
// show in the command tails.
TEST_F(StartUpTest, TheConfigurationInUtf8OrCodePage437) {
  for (const CharsetCase& c : CharsetCases()) {
    SCOPED_TRACE(c.name);
    WriteConfig(c.file);
    contents_["g"] = {{"G.TXT", "g"}};
    contents_["d"] = {{"D.TXT", "d"}};
    MakeArchive("up.zip", "up", {{"GAME.PAK", "archive g"}, {"DOC.ARC", "archive d"}});
    ASSERT_EQ(StartUpStop(), -1);
    EXPECT_EQ(Exists(arcs_ + "/comment"), !c.comment_file.empty());
    if (!c.comment_file.empty()) {
      EXPECT_EQ(Read(arcs_ + "/comment"), c.comment_file);
    }
    // After the listing, whose last line the screen's clear ends.
    std::vector<std::pair<std::string, int>> said;
    // The text is searched for inside the line and cut from there, as other text may stand before
    // it. The low four bits of an attribute are the text colour.
    for (const Transcript::Line& l : transcript_.lines) {
      const std::size_t at = l.text.find("trovex.cfg");
      if (at != std::string::npos) said.emplace_back(l.text.substr(at), l.attrs[at] & 15);
    }
    std::vector<std::pair<std::string, int>> expected;
    for (const std::string& w : c.warnings) expected.emplace_back(w, kYellow);
    // The whole lists are compared, so a case without warnings also shows that start-up said
    // nothing about trovex.cfg.
    EXPECT_EQ(said, expected);
    for (const std::string& w : c.warnings)
      EXPECT_NE(Log().find("\r\n" + w + "\r\n"), std::string::npos) << Log();
    // RunEntries ends the run with code 0 once the work list has no more lines.
    EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
    Lines seen;
    // The table leaves out the calls that unpack up.zip itself: trovex.cfg has no line for that
    // program.
    for (const ChildCall& call : runner_.calls)
      if (call.program.find("PKUNZIP") == std::string::npos) seen.push_back(call.tail);
    EXPECT_EQ(seen, c.tails);
    Clean();
  }
  // The unpacker's name in UTF-8 is the program of that name in code page 437.
  WriteConfig("e\npk\u00fcnpak\n-x\n*\n");
  // The program lies on the disk under the byte 81, the code page 437 form of U+00FC, so the step
  // can go through only if the name was converted before the lookup.
  Install("pk\x81npak.EXE");
  EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), -1);
  EXPECT_EQ(s_.settings.unarchiver_name.str(), "pk\x81npak");
}

// A configuration the run cannot use names the line and stops before
// anything is written: no comment file, no work list, no scratch, no log.
TEST_F(StartUpTest, AConfigurationLineTheRunCannotUseIsNamed) {
  struct Case {
    std::string file;
    std::string said;
  };
  const std::string needs =
      ", it needs the PAK command, the .arc unpacker's name and the zip command";
  // Too few lines are reported before the content of those present. A file that holds just the
  // byte order mark counts as one line, an empty file as none, and an end-of-text mark ends the
  // file in the middle of a line. Blanks alone make an empty name. Tab and 7F count as control
  // characters. The bytes that begin like a zip are cut at 18, which leaves "zz" as a third line,
  // so the control characters are named and not a missing line.
  const Case cases[] = {
      {"", "trovex.cfg line 1: missing: the file has 0 lines" + needs},
      {" e \r\npkunpak\r\n", "trovex.cfg line 3: missing: the file has 2 lines" + needs},
      {"\xEF\xBB\xBF", "trovex.cfg line 2: missing: the file has 1 line" + needs},
      {" e \r\npkunpak\x1a\r\n -x \r\n",
       "trovex.cfg line 3: missing: the file has 2 lines" + needs},
      {" e \r\n\r\n -x \r\nA\r\n", "trovex.cfg line 2: the .arc unpacker's name is empty"},
      {" e \r\n   \r\n -x \r\nA\r\n", "trovex.cfg line 2: the .arc unpacker's name is empty"},
      {" e\t\r\npkunpak\r\n -x \r\n",
       "trovex.cfg line 1: the PAK command holds a control character"},
      {std::string("PK\x03\x04\x14\0\0\0\x08\0\r\n\x01\x02\r\nzz\r\n", 18),
       "trovex.cfg line 1: the PAK command holds a control character"},
      {" e \r\npkunpak\r\n -x\x7f \r\n\u2554\r\n",
       "trovex.cfg line 3: the zip command holds a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    WriteConfig(c.file);
    // With an archive there to be listed, a missing work list shows that the run stopped early,
    // not that there was nothing to do.
    File("up.zip", "x");
    NotesCaught caught;
    EXPECT_EQ(StartUpStop(), 1);
    EXPECT_EQ(transcript_.Texts(), Lines{c.said});
    EXPECT_EQ(transcript_.ColorOf(c.said), kYellow);
    // The stop note carries the same line as the screen with the program's name before it, so a
    // batch job learns the reason from its standard error.
    EXPECT_EQ(caught.notes, "cleaner: " + c.said + "\n");
    EXPECT_TRUE(screen_.CursorVisible());
    // ConfigurationStep comes before BuildWorkList, WriteBadFileLogHeader, OpenRunLog and
    // MakeScratch, so a stop inside it must leave none of their files.
    for (const std::string& f : {arcs_ + "/comment", work_ + "/pakf.wrk", work_ + "/lower",
                                 arcs_ + "/trovex.log", arcs_ + "/badfile.log"})
      EXPECT_FALSE(Exists(f)) << f;
    EXPECT_TRUE(speaker_.events.empty());
    Clean();
  }
}

// A command cut to fit a text would lose its closing blank or name another
// program: refused. A comment line is only text, and is cut.
TEST_F(StartUpTest, OverlongConfigurationLines) {
  s_.settings.archiver_dir = arcs_ + "/";
  const std::string comment(300, 'c');
  WriteConfig(" e \r\npkunpak\r\n -ex \r\n" + comment + "\r\n");
  EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), -1);
  // A text holds 255 characters, so 300 are cut to the first 255 and the run goes on.
  EXPECT_EQ(s_.settings.comment_lines[0].str(), comment.substr(0, 255));

  // The third is refused because of its blanks: 254 characters and one added at each end make 256,
  // one more than a text holds. The 256 of the unpacker's name are over the limit as they stand.
  for (const std::string& config : {std::string(300, 'e') + "\r\npkunpak\r\n -ex \r\n*\r\n",
                                    " e \r\n" + std::string(256, 'p') + "\r\n -ex \r\n*\r\n",
                                    " e \r\npkunpak\r\n" + std::string(254, 'x') + "\r\n*\r\n"}) {
    WriteConfig(config);
    EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), 1) << config.substr(0, 20);
  }
}

// Something done to a complete archiver directory that must make the check fail.
struct CheckCase {
  const char* name;
  std::function<void(FakeDisk& disk, const std::string& arcs)> damage;
};

// A program must be there, be a regular file and be executable; a directory named PAK.EXE does not
// count. The message is the same whichever of the three is the cause, so a single expected text
// serves all cases.
TEST_F(StartUpTest, ArchiverCheckStopsWithTheSevenLinesAndTheTune) {
  const CheckCase cases[] = {
      {"PAK.EXE missing", [](FakeDisk& d, const std::string& a) { d.Erase(a, "PAK.EXE"); }},
      {"PKZIP.EXE missing", [](FakeDisk& d, const std::string& a) { d.Erase(a, "PKZIP.EXE"); }},
      {"unarchiver missing", [](FakeDisk& d, const std::string& a) { d.Erase(a, "pkunpak.EXE"); }},
      {"PKZIP.EXE not executable",
       [](FakeDisk& d, const std::string& a) { d.SetMode(a, "PKZIP.EXE", 0644); }},
      {"PAK.EXE a directory",
       [](FakeDisk& d, const std::string& a) {
         d.Erase(a, "PAK.EXE");
         d.AddDir(a + "/PAK.EXE");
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
  // The tune is ten steps from 300 up to 300 + 150 * 9 = 1650, each followed by a delay of 6, and
  // then silence: 21 events. It is played twice, so 42 are expected.
  std::vector<RecordingSpeaker::Event> tune;
  for (int i = 0; i < 10; ++i) {
    tune.push_back({RecordingSpeaker::Event::kSound, 300 + 150 * i});
    tune.push_back({RecordingSpeaker::Event::kDelay, 6});
  }
  tune.push_back({RecordingSpeaker::Event::kNoSound, 0});
  std::vector<RecordingSpeaker::Event> twice = tune;
  twice.insert(twice.end(), tune.begin(), tune.end());

  for (const CheckCase& c : cases) {
    std::string failed;
    // Emptying the directory takes away both the last case's damage and its comment file, so the
    // comment file found below is this case's own.
    disk_.EmptyDir("/", arcs_, &failed);
    for (const char* p : {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"}) Install(p);
    WriteDefaultConfig();
    c.damage(disk_, arcs_);
    transcript_.lines.clear();
    speaker_.events.clear();
    s_.settings.archiver_dir = dir;
    EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), 1) << c.name;
    EXPECT_EQ(transcript_.Texts(), expected) << c.name;
    for (const std::string& line : expected)
      EXPECT_EQ(transcript_.ColorOf(line), kLightGreen) << c.name;
    EXPECT_EQ(speaker_.events, twice) << c.name;
    // The comment file made before the check stays.
    EXPECT_TRUE(Exists(arcs_ + "/comment")) << c.name;
  }
}

// The archiver programs run with this run's rights (root's under cron): an
// archiver directory, a configuration or a program another account could
// change stops the run before anything is run; so does a line 2 that names
// a program elsewhere.
TEST_F(StartUpTest, ArchiversAnotherAccountCouldChangeAreRefused) {
  const Owner other{1001, 1001};
  const struct {
    const char* name;
    // Changes one owner or one mode in a directory that is otherwise root's and writable only by
    // root.
    std::function<void(FakeDisk& d, const std::string& arcs)> arrange;
    int code;  // -1: the step went through
    const char* says;
  } cases[] = {
      {"all root's", [](FakeDisk&, const std::string&) {}, -1, ""},
      {"the directory writable by all",
       [](FakeDisk& d, const std::string& a) { d.SetMode("/", a, 0777); }, 1,
       " can be written by every account"},
      {"the directory writable by all, with the sticky bit",
       [](FakeDisk& d, const std::string& a) { d.SetMode("/", a, 01777); }, -1, ""},
      {"the directory writable by its group",
       [](FakeDisk& d, const std::string& a) { d.SetMode("/", a, 0775); }, 1,
       " can be written by its group"},
      {"the directory another account's",
       [other](FakeDisk& d, const std::string& a) { d.SetOwner("/", a, other); }, 1,
       " belongs to the account with user id 1001"},
      {"the directory above it another account's",
       [other](FakeDisk& d, const std::string& a) {
         // The directory above counts too: whoever owns it could rename the archiver directory and
         // put another in its place.
         d.SetOwner("/", a.substr(0, a.rfind('/')), other);
       },
       1, " belongs to the account with user id 1001"},
      {"trovex.cfg writable by all",
       [](FakeDisk& d, const std::string& a) { d.SetMode(a, "trovex.cfg", 0666); }, 1,
       "  the configuration file "},
      {"PKUNZIP.EXE another account's",
       [other](FakeDisk& d, const std::string& a) { d.SetOwner(a, "PKUNZIP.EXE", other); }, 1,
       "  the archiver program "},
      {"the unarchiver writable by its group",
       [](FakeDisk& d, const std::string& a) { d.SetMode(a, "pkunpak.EXE", 0775); }, 1,
       "pkunpak.EXE is not safe to use"},
      {"the running account's own",
       [other](FakeDisk& d, const std::string& a) {
         // The running account's own files pass beside root's: the directory and PKZIP.EXE belong
         // to account 1001, which is now the one running, and the rest stay root's.
         d.self_user = 1001;
         d.SetOwner("/", a, other);
         d.SetOwner(a, "PKZIP.EXE", other);
       },
       -1, ""},
  };
  for (const auto& c : cases) {
    std::string failed;
    disk_.EmptyDir("/", arcs_, &failed);
    // Emptying a directory leaves its own mode and owner as they were, so these are set back one
    // by one, as are the owner of the directory above and the account the run has.
    disk_.SetMode("/", arcs_, 0755);
    disk_.SetOwner("/", arcs_, Owner{});
    disk_.SetOwner("/", arcs_.substr(0, arcs_.rfind('/')), Owner{});
    disk_.self_user = 0;
    for (const char* p : {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"}) Install(p);
    WriteDefaultConfig();
    c.arrange(disk_, arcs_);
    transcript_.lines.clear();
    s_.settings.archiver_dir = arcs_ + "/";
    EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), c.code) << c.name;
    // Two things must be said: the reason, which may stand anywhere in a line, and the closing
    // line that nothing was run. A case that goes through is judged by its code alone.
    if (c.code == 1) {
      bool said = false;
      for (const std::string& line : transcript_.Texts())
        said = said || line.find(c.says) != std::string::npos;
      EXPECT_TRUE(said) << c.name;
      EXPECT_TRUE(transcript_.Has(
          "  the archiver programs would run with this account's rights; nothing was run."))
          << c.name;
    }
  }
  EXPECT_TRUE(runner_.calls.empty());
}

TEST_F(StartUpTest, TheUnarchiverIsNamedInTheArchiverDirectoryOnly) {
  s_.settings.archiver_dir = arcs_ + "/";
  // A name with a slash is refused whether it is absolute or relative, and so are "." and "..",
  // which hold no slash but name directories.
  for (const char* line2 : {"../../elsewhere/evil", "/usr/bin/evil", "sub/evil", "..", "."}) {
    WriteConfig(std::string(" e \r\n") + line2 + "\r\n -x \r\n");
    transcript_.lines.clear();
    EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), 1) << line2;
    EXPECT_TRUE(transcript_.Has(std::string("trovex.cfg line 2: the .arc unpacker's name must be a "
                                            "program's name in the archiver directory, without "
                                            "\"/\": ") +
                                line2))
        << line2;
  }
}

TEST_F(StartUpTest, ArchiverCheckUsesTheConfiguredUnarchiverAndNotTheUnzipProgram) {
  WriteConfig(" e \r\nPKXARC\r\n -x \r\n");
  Remove(arcs_ + "/PKUNZIP.EXE");
  s_.settings.archiver_dir = arcs_ + "/";
  EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), 1);
  EXPECT_TRUE(
      transcript_.Has("  TROVEX.CFG... If you want to use a different name for PKXARC just"));
  Install("PKXARC.EXE");
  transcript_.lines.clear();
  EXPECT_EQ(StopCode([&] { ConfigurationStep(s_); }), -1);
  EXPECT_TRUE(transcript_.Texts().empty());
}

// SPAT is refused from 255 characters on. A value that fills a text cannot be told from one that
// was cut to fit, and 254 plus the added slash is the 255 a text holds.
TEST_F(StartUpTest, SpatThatMayHaveBeenCutIsRefused) {
  UseSpat("/" + std::string(300, 'a'));
  EXPECT_EQ(StartUpStop(), 1);
  EXPECT_EQ(transcript_.Texts(),
            Lines{" the environment string SPAT is longer than 254 characters.. nothing was done"});
  EXPECT_TRUE(screen_.CursorVisible());
}

// An argument may fill the whole text, as nothing is added to it, so 256 is the first length
// refused. The arguments are read before the locks and the configuration step, hence no work list.
TEST_F(StartUpTest, OverlongDirectoryArgumentIsRefused) {
  WriteDefaultConfig();
  EXPECT_EQ(StartUpStop({std::string(256, 'd')}), 1);
  EXPECT_TRUE(
      transcript_.Has(" the directory argument is longer than 255 characters.. nothing was done"));
  EXPECT_FALSE(Exists(work_ + "/pakf.wrk"));
}

// The mark makes this "lower" the cleaner's own, so start-up empties it at every depth, removes it
// and makes a new one. That the directory exists afterwards is therefore right, while nothing of
// its old content may be left.
TEST_F(StartUpTest, LeftOverScratchIsClearedAndStartUpReachesTheLoop) {
  WriteDefaultConfig();
  Dir("lower");
  File("lower/.cleaner-scratch", "a stopped run's");
  Dir("lower/lower");
  Dir("lower/lower/deep");
  File("lower/lower/deep/x", "x");
  File("lower/a.txt", "a");
  File("up.zip", "archive up");
  EXPECT_EQ(StartUpStop(), -1);
  EXPECT_TRUE(Exists("lower"));
  EXPECT_FALSE(Exists("lower/a.txt"));
  EXPECT_FALSE(Exists("lower/lower"));
  // Eight characters are the name and its line end; the two number lines after it, time and date,
  // are not compared.
  EXPECT_EQ(Read("pakf.wrk").substr(0, 8), "up.zip\r\n");
  EXPECT_EQ(Read(arcs_ + "/badfile.log"),
            "CLEANER badfiles Sunday January 5, 1992 time  1:30:00 p.m.\r\n");
  FlushFile(s_.run_log);
  EXPECT_EQ(Read(arcs_ + "/trovex.log"),
            "\r\nCLEANER runlog. Sunday January 5, 1992 time  1:30:00 p.m.\r\n");
  EXPECT_EQ(s_.last_key, ' ');
  // The cursor stays hidden on the way into the entry loop; the stops turn it on again.
  EXPECT_FALSE(screen_.CursorVisible());
  EXPECT_EQ(s_.settings.start_dir, work_);
}

// Every name under `dir` (links not followed), relative to it: a file with
// its bytes, a link as one, a folder with a slash.
Lines Tree(const FakeDisk& disk, const std::string& dir) {
  Lines out;
  for (const std::string& path : disk.Tree(dir)) {
    std::string name = path.substr(dir.size() + 1);
    FileInfo info;
    // The fake disk's Stat is not const, hence the cast; it is used here only to read. It tells of
    // a link itself, so a link is listed as one and its target is not read.
    const_cast<FakeDisk&>(disk).Stat("/", path, &info);
    if (info.kind == FileKind::kLink)
      out.push_back(name + " (a link)");
    else if (info.kind == FileKind::kDirectory)
      out.push_back(name);
    else
      out.push_back(name + " = " + disk.Read(path));
  }
  return out;
}

// The mark in the form Tree gives a file, name and bytes. It must match the line MakeScratch
// writes, including its line end.
const char kMark[] =
    ".cleaner-scratch = CLEANER's scratch directory: the next run of CLEANER here empties it.\r\n";

TEST_F(StartUpTest, TheScratchDirectoryIsOnlyTheUsersAndHoldsTheMarkFirst) {
  WriteDefaultConfig();
  File("up.zip", "archive up");
  EXPECT_EQ(StartUpStop(), -1);
  FileInfo info;
  ASSERT_EQ(disk_.Stat("/", Path("lower"), &info), 0);
  EXPECT_EQ(info.kind, FileKind::kDirectory);
  EXPECT_EQ(info.mode, 0700u) << std::oct << info.mode;
  const Lines tree = Tree(disk_, Path("lower"));
  // The mark is searched for and the tree not compared as a whole, since start-up also makes the
  // first scratch level in it.
  EXPECT_NE(std::find(tree.begin(), tree.end(), kMark), tree.end());
}

// A "lower" a stopped run left is emptied: one with the mark, or one an
// earlier version's run left with its work list beside it. Links in it
// are removed, never followed.
TEST_F(StartUpTest, AStoppedRunsLowerIsEmptiedAndMadeAnew) {
  struct Case {
    const char* name;
    // Either sign is enough for ScratchIsOurs, so each case has just one of them.
    bool mark, work_list;
  } const cases[] = {{"marked", true, false}, {"unmarked, a work list beside", false, true}};
  WriteDefaultConfig();
  File("outside/kept.txt", "not the scratch's");
  for (const Case& c : cases) {
    std::string failed;
    disk_.EmptyDir("/", Path("lower"), &failed);
    disk_.RemoveDir("/", Path("lower"));
    // The last case's start-up wrote a work list of its own. Left there, it would count as a
    // second sign and hide whether the mark alone is enough.
    if (Exists("pakf.wrk")) Remove("pakf.wrk");
    File("up.zip", "archive up");
    Dir("lower");
    if (c.mark) File("lower/.cleaner-scratch", "x");
    if (c.work_list) File("pakf.wrk", "up.zip\r\n1\r\n2\r\n");
    File("lower/a.txt", "a");
    File("lower/lower/deep/x", "x");
    // One link to a directory deep in the tree and one to a file at the top. If emptying followed
    // either, "outside" would lose its file, which is checked below.
    disk_.AddLink(Path("lower/lower/away"), Path("outside"));
    disk_.AddLink(Path("lower/kept.txt"), Path("outside/kept.txt"));
    EXPECT_EQ(StartUpStop(), -1) << c.name;
    // Made anew: the mark, and nothing of what the stopped run left.
    const Lines tree = Tree(disk_, Path("lower"));
    EXPECT_NE(std::find(tree.begin(), tree.end(), kMark), tree.end()) << c.name;
    // Besides the mark, only names made of digits and slashes may be there: the scratch levels the
    // new run makes for itself.
    for (const std::string& left : tree)
      EXPECT_TRUE(left == kMark || left.find_first_not_of("0123456789/") == std::string::npos)
          << c.name << ": " << left;
    EXPECT_EQ(Tree(disk_, Path("outside")), Lines{"kept.txt = not the scratch's"}) << c.name;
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
    // Without SPAT the refusal must still be the one about "lower", as StartUp looks at that name
    // before it asks for the environment string.
    bool spat = true;
  } const cases[] = {
      {"a folder of someone's files",
       [this] {
         File("lower/notes.txt", "mine");
         File("lower/sub/deep.txt", "mine too");
       }},
      {"the same with SPAT unset", [this] { File("lower/notes.txt", "mine"); }, false},
      {"an empty folder", [this] { Dir("lower"); }},
      {"a folder where the mark would be",
       [this] {
         // The mark must be a regular file: a folder of its name proves nothing, and neither does
         // the link in the next case.
         Dir("lower/.cleaner-scratch");
         File("lower/notes.txt", "mine");
       }},
      {"a link where the mark would be",
       [this] {
         File("lower/notes.txt", "mine");
         disk_.AddLink(Path("lower/.cleaner-scratch"), Path("lower/notes.txt"));
       }},
      {"the mark one level down", [this] { File("lower/sub/.cleaner-scratch", "x"); }},
      {"a folder where the work list would be",
       [this] {
         File("lower/notes.txt", "mine");
         Dir("pakf.wrk");
       }},
      {"a link to a marked folder, a work list beside",
       [this] {
         // Behind the link lies a marked folder and a work list stands beside it, so both signs
         // are there. The link is refused all the same, since "lower" itself must be a directory.
         File("elsewhere/.cleaner-scratch", "x");
         File("elsewhere/notes.txt", "mine");
         disk_.AddLink(Path("lower"), Path("elsewhere"));
         File("pakf.wrk", "");
       }},
      {"a file, a work list beside",
       [this] {
         File("lower", "a file named lower");
         File("pakf.wrk", "");
       }},
      {"another account's marked folder",
       [this] {
         // Here the owner decides: the folder is marked, but it is not the running account's.
         File("lower/.cleaner-scratch", "x");
         File("lower/notes.txt", "theirs");
         disk_.SetOwner("/", Path("lower"), {1001, 1001});
       }},
  };
  for (const Case& c : cases) {
    std::string failed;
    ASSERT_EQ(disk_.EmptyDir("/", work_, &failed), 0) << failed;
    // Without a configuration a start-up that went on would write one, so its absence at the end
    // shows that the run stopped before that step.
    if (disk_.Exists(arcs_ + "/trovex.cfg")) Remove(arcs_ + "/trovex.cfg");
    transcript_.lines.clear();
    UseSpat(c.spat ? arcs_ : "");
    File("up.zip", "archive up");
    c.make();
    // Names, bytes and links are taken before the run, and the same list must come out after it.
    const Lines before = Tree(disk_, work_);
    EXPECT_EQ(StartUpStop(), 1) << c.name;
    EXPECT_EQ(Tree(disk_, work_), before) << c.name;
    const Lines said = {
        " there is a lower here that CLEANER did not make.. nothing was done",
        " CLEANER unpacks into lower: move it away, or start CLEANER in another directory"};
    EXPECT_EQ(transcript_.Texts(), said) << c.name;
    for (const std::string& line : said) EXPECT_EQ(transcript_.ColorOf(line), kYellow) << c.name;
    EXPECT_TRUE(screen_.CursorVisible()) << c.name;
    EXPECT_FALSE(disk_.Exists(arcs_ + "/trovex.cfg")) << c.name;
  }
}

// Another run holds one of the directories: start-up stops before it puts
// back, empties, writes or logs anything, and says which.
TEST_F(StartUpTest, ARunInTheWayStopsItBeforeAnythingChanges) {
  WriteDefaultConfig();
  File("files/x.zip", "archive x");
  File("files/.y.zip.cleaner-keep", "old y");  // a stopped run's, from this work directory
  File("pakf.wrk", "files/y.zip\r\n1\r\n2\r\n");
  File("lower/.cleaner-scratch", "mark");
  File("lower/a.txt", "unpacked");
  const struct {
    const char* name;
    std::string held;  // the directory another run holds
    std::string said;
  } cases[] = {
      {"the work directory", work_,
       " another cleaner run is using " + work_ + " (the work directory).. nothing was done"},
      {"the archiver directory", arcs_,
       " another cleaner run is using " + arcs_ + "/ (the archiver directory).. nothing was done"},
      {"the directory of archives", work_ + "/files",
       " another cleaner run is using " + work_ +
           "/files/ (the directory of archives).. nothing "
           "was done"},
  };
  for (const auto& c : cases) {
    transcript_.lines.clear();
    std::unique_ptr<DirLock> other;
    // The lock object stands for the other run and lets its directory go at the end of the pass.
    ASSERT_EQ(disk_.LockDir("/", c.held, &other), kDosOk) << c.name;
    const Lines before = Tree(disk_, "/");
    EXPECT_EQ(StartUpStop({"files"}), 1) << c.name;
    EXPECT_EQ(Tree(disk_, "/"), before) << c.name;
    EXPECT_EQ(transcript_.Texts(), Lines{c.said}) << c.name;
    EXPECT_TRUE(screen_.CursorVisible()) << c.name;
    // The refused start-up may have locked some directories before it met the one in use; those
    // are let go so that the next case meets only its own obstacle.
    s_.locks.clear();
  }
  // Every operand's directory is locked, a directory with a dot too.
  Dir("files.orig");
  {
    transcript_.lines.clear();
    std::unique_ptr<DirLock> other;
    ASSERT_EQ(disk_.LockDir("/", work_ + "/files.orig", &other), kDosOk);
    const Lines before = Tree(disk_, "/");
    // The first operand is free and the second is held, so the stop shows that the locks go beyond
    // the first argument.
    EXPECT_EQ(StartUpStop({"files", "files.orig"}), 1);
    EXPECT_EQ(Tree(disk_, "/"), before);
    EXPECT_EQ(transcript_.Texts(),
              Lines{" another cleaner run is using " + work_ +
                    "/files.orig/ (the directory of archives).. nothing was done"});
    s_.locks.clear();
  }
  // The stopped run's archive goes back only where no run works now.
  transcript_.lines.clear();
  {
    std::unique_ptr<DirLock> other;
    ASSERT_EQ(disk_.LockDir("/", work_ + "/files", &other), kDosOk);
    Dir("elsewhere");
    const Lines before = Tree(disk_, "/");
    // The operand "elsewhere" is free, so the run's own locks are granted. The stop comes from
    // RecoverSetAside: the old work list names files/y.zip, whose set-aside file exists, and so
    // "files" must be locked before anything there changes.
    EXPECT_EQ(StartUpStop({"elsewhere"}), 1);
    EXPECT_EQ(Tree(disk_, "/"), before);
    EXPECT_EQ(transcript_.Texts(),
              Lines{" another cleaner run is using " + work_ +
                    "/files (archives that a stopped run set aside).. nothing was done"});
    s_.locks.clear();
  }
}

// A work list a stopped run left is read only when it is this account's
// own (or root's) regular file: another's, or a link, puts nothing back and
// erases nothing it names.
TEST_F(StartUpTest, AWorkListNotTheRunsOwnPutsNothingBack) {
  const std::string note =
      " pakf.wrk here was not made by this account: what it names is left as it is";
  const struct {
    const char* name;
    std::function<void()> arrange;
    bool trusted;
  } cases[] = {
      {"this account's", [] {}, true},
      {"another account's",
       [this] {
         disk_.SetOwner("/", Path("pakf.wrk"), {1001, 1001});
       },
       false},
      {"a link to this account's own",
       [this] {
         // The bytes are copied first, so the link leads to a readable list of this account's own;
         // being a link is the only thing against it.
         File("mine.wrk", Read("pakf.wrk"));
         Remove("pakf.wrk");
         disk_.AddLink(Path("pakf.wrk"), Path("mine.wrk"));
       },
       false},
      {"root's, run as another account", [this] { disk_.self_user = 1001; }, true},
      {"the running account's",
       [this] {
         disk_.self_user = 1001;
         disk_.SetOwner("/", Path("pakf.wrk"), {1001, 1001});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    disk_.self_user = 0;
    // Archive a is aside with nothing under its name. Archive b was not moved, and only a rebuilt
    // form lies beside it. With a trusted list a goes back and the rebuilt b is erased.
    File("files/.a.zip.cleaner-keep", "old a");
    File("files/b.zip", "old b");
    File("files/.b.zip.cleaner-new.ZIP", "rebuilt b");
    File("pakf.wrk", "files/a.zip\r\n1\r\n2\r\nfiles/b.zip\r\n1\r\n2\r\n");
    c.arrange();
    const Lines before = Tree(disk_, work_);
    // The step is called directly, so the tree shows its work alone, without the new work list and
    // scratch directory of a full start-up.
    const std::vector<std::string> notes = RecoverSetAside(s_);
    if (c.trusted) {
      EXPECT_TRUE(notes.empty());
      EXPECT_EQ(Read("files/a.zip"), "old a");
      EXPECT_FALSE(Exists("files/.a.zip.cleaner-keep"));
      EXPECT_FALSE(Exists("files/.b.zip.cleaner-new.ZIP"));
    } else {
      EXPECT_EQ(notes, std::vector<std::string>{note});
      EXPECT_EQ(Tree(disk_, work_), before);
    }
  }
  disk_.self_user = 0;
}

// What start-up left alone is said in yellow where the run's text begins,
// and in the run log.
TEST_F(StartUpTest, AWorkListNotTheRunsOwnIsSaidOnTheScreenAndInTheRunLog) {
  WriteDefaultConfig();
  MakeArchive("files/x.zip", "x", {{"x.txt", "X"}});
  File("files/.a.zip.cleaner-keep", "old a");
  File("pakf.wrk", "files/a.zip\r\n1\r\n2\r\n");
  disk_.SetOwner("/", Path("pakf.wrk"), {1001, 1001});
  EXPECT_EQ(StartUpStop({"files"}), -1);
  const std::string note =
      " pakf.wrk here was not made by this account: what it names is left as it is";
  // After the listing, whose last line the screen's clear ends.
  int color = -1;
  for (const Transcript::Line& l : transcript_.lines) {
    const std::size_t at = l.text.find(note);
    // The note must end the line, though it need not begin it, so the length is checked as well as
    // the place where it was found.
    if (at != std::string::npos && l.text.size() == at + note.size()) color = l.attrs[at] & 15;
  }
  EXPECT_EQ(color, kYellow);
  EXPECT_NE(Log().find("\r\n" + note + "\r\n"), std::string::npos) << Log();
  EXPECT_EQ(Read("files/.a.zip.cleaner-keep"), "old a");
  EXPECT_FALSE(Exists("files/a.zip"));
}

// Of what a stopped run's own work list names, only a regular file is put
// back: a link at a set-aside name stays as it is, and so does its target.
TEST_F(StartUpTest, ALinkAtASetAsideNameIsNotPutBack) {
  File("/t/secret.zip", "root's own");
  Dir("files");
  disk_.AddLink(Path("files/.a.zip.cleaner-keep"), "/t/secret.zip");
  File("pakf.wrk", "files/a.zip\r\n1\r\n2\r\n");
  // The work list itself is this account's own, so there is no note to give back; the link is
  // passed over without a word.
  EXPECT_TRUE(RecoverSetAside(s_).empty());
  EXPECT_FALSE(Exists("files/a.zip"));
  EXPECT_TRUE(Exists("files/.a.zip.cleaner-keep"));
  EXPECT_EQ(Read("/t/secret.zip"), "root's own");
  EXPECT_FALSE(transcript_.Has("  put back files/a.zip, which a stopped run had set aside"));
}

// The work directory and the directory of archives are held from the
// run's locks on, the scratch tree whenever it is worked in, a stopped
// run's directory while its put-back works there.
TEST_F(StartUpTest, StartUpHoldsTheWorkDirectoryTheScratchTreeAndWhereItPutsBack) {
  WriteDefaultConfig();
  MakeArchive("files/x.zip", "x", {{"x.txt", "X"}});
  File("files/.a.zip.cleaner-keep", "old a");
  File("pakf.wrk", "files/a.zip\r\n1\r\n2\r\n");
  File("lower/.cleaner-scratch", "mark");
  // The wrapper writes down each HoldDir call as directory, name and kind, and counts the holds
  // not yet let go.
  HoldRecorder holds(&disk_);
  s_.disk = &holds;
  EXPECT_EQ(StartUpStop({"files"}), -1);
  s_.disk = &disk_;
  // In order: the directory of archives while the run's locks are taken, the work directory, the
  // stopped run's "files" for the put-back, the old scratch tree to be emptied, and the new one
  // just made.
  EXPECT_EQ(holds.holds,
            (Lines{"|" + work_ + "/files|named", "|" + work_ + "|named", work_ + "|files|named",
                   work_ + "|lower|own", work_ + "|lower|own"}));
  // The put-back's directory and the stopped run's scratch tree are let go.
  EXPECT_EQ(holds.live(), 3);
  EXPECT_EQ(Read("files/a.zip"), "old a");
  // These three fields own the holds that are left: once they are cleared the count must be 0. It
  // is done here because the state outlives the local recorder.
  s_.start_held.reset();
  s_.scratch_held.reset();
  s_.area_held.clear();
  EXPECT_EQ(holds.live(), 0);
}

// Turns the scratch directory into something else right after it is made:
// another account's directory, or a link to a directory elsewhere.
class ScratchSwapped : public DiskWrapper {
 public:
  ScratchSwapped(FakeDisk* disk, std::function<void()> swap)
      : DiskWrapper(disk), swap_(std::move(swap)) {}
  int MakeDir(std::string_view at, std::string_view name) override {
    const int rc = DiskWrapper::MakeDir(at, name);
    // The swap comes between MakeScratch's MakeDir and its HoldScratch. The scratch levels have
    // other names and do not set it off, and the call's own result is returned, so the run takes
    // the directory as made.
    if (rc == kDosOk && name == kScratch) swap_();
    return rc;
  }

 private:
  std::function<void()> swap_;
};

// The first two are refused by HoldScratch, which wants a real directory of the running account.
// The third is one, as the run is root's, and it is refused because it is not empty. In all three
// the run stops before it sets the mode or writes the mark.
TEST_F(StartUpTest, AScratchDirectoryThatIsNotTheRunsOwnOnceMadeIsARunTimeError) {
  const struct {
    const char* name;
    std::function<void()> swap;
    std::string marked;  // where the mark would have gone
  } cases[] = {
      {"another account's",
       [this] {
         disk_.SetOwner("/", Path("lower"), {1001, 1001});
       },
       "lower/.cleaner-scratch"},
      {"a link to root's directory",
       [this] {
         disk_.RemoveDir("/", Path("lower"));
         disk_.AddLink(Path("lower"), "/t/private");
       },
       "/t/private/.cleaner-scratch"},
      {"a directory of root's moved to the name",
       [this] {
         disk_.RemoveDir("/", Path("lower"));
         File("/t/private/kept.txt", "root's");
         disk_.Rename("/", "/t/private", Path("lower"));
       },
       "lower/.cleaner-scratch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clean();
    WriteDefaultConfig();
    File("files/x.zip", "archive x");
    // The mode differs from the 0700 that MakeScratch sets, so a mode change that reached this
    // directory, through the link or after the move, would show.
    disk_.AddDir("/t/private", 0711);
    ScratchSwapped swapping(&disk_, c.swap);
    s_.disk = &swapping;
    // The arguments are built by hand because the message is wanted as well as the code, and
    // StartUpStop gives only the code.
    const StopResult stop = RunToStop([&] {
      char name[] = "cleaner", dir[] = "files";
      char* argv[] = {name, dir};
      StartUp(s_, 2, argv);
    });
    s_.disk = &disk_;
    EXPECT_EQ(stop.code, kAccessDenied);
    EXPECT_EQ(stop.message, "Runtime error 5 at open directory lower.\n");
    EXPECT_FALSE(Exists(c.marked));
    EXPECT_TRUE(runner_.calls.empty());
    // Only the moved directory holds this file. It is moved back so that the mode check below and
    // the clean-up find it at its own place.
    if (disk_.Exists(Path("lower/kept.txt"))) {
      EXPECT_EQ(Read("lower/kept.txt"), "root's");
      EXPECT_EQ(Mode("lower"), 0711);
      disk_.Rename("/", Path("lower"), "/t/private");
    }
    EXPECT_EQ(disk_.Mode("/t/private"), 0711);
    // Another account's directory and a link need different calls to be removed; what goes here
    // would otherwise stand in the next case's way.
    if (disk_.IsDir(Path("lower"))) disk_.RemoveDir("/", Path("lower"));
    if (disk_.Exists(Path("lower"))) disk_.Erase("/", Path("lower"));
    std::string failed;
    disk_.EmptyDir("/", "/t/private", &failed);
  }
}

TEST_F(StartUpTest, StartUpPutsBackWhatAKilledRunSetAside) {
  WriteDefaultConfig();
  Dir("files");
  File("files/.a.zip.cleaner-keep", "old a");  // killed while rebuilding a.zip
  File("files/a.ZIP", "partial");              // the zip program's half-made one
  File("files/b.zip", "new b");                // rebuilt, checked and dated
  File("files/.b.zip.cleaner-keep", "old b");
  File("files/c.zip", "c");                // an upload that came while c was aside
  File("files/c.ZIP", "another archive");  // listed: an archive of its own
  File("files/.c.zip.cleaner-keep", "old c");
  File("files/.c.zip.cleaner-new.ZIP", "partial c");
  // The list decides between two like names: a.ZIP is not in it and is erased as the zip program's
  // unfinished output for a.zip, while c.ZIP is in it and stays, though it is just the name such
  // output for c.zip would have.
  File("pakf.wrk",
       "files/a.zip\r\n1\r\n2\r\nfiles/b.zip\r\n1\r\n2\r\nfiles/c.zip\r\n1\r\n2\r\n"
       "files/c.ZIP\r\n1\r\n2\r\n");
  Dir("lower");
  File("lower/a.txt", "unpacked");
  RecoverSetAside(s_);
  EXPECT_EQ(Read("files/a.zip"), "old a");
  EXPECT_FALSE(Exists("files/a.ZIP"));
  // What stands at the name is newer than what was aside: it stays.
  EXPECT_EQ(Read("files/b.zip"), "new b");
  EXPECT_EQ(Read("files/c.zip"), "c");
  EXPECT_TRUE(transcript_.Has("  files/c.zip stands: what a stopped run had set aside of it went"));
  EXPECT_EQ(Read("files/c.ZIP"), "another archive");
  EXPECT_FALSE(Exists("files/.c.zip.cleaner-new.ZIP"));
  for (const char* f :
       {"files/.a.zip.cleaner-keep", "files/.b.zip.cleaner-keep", "files/.c.zip.cleaner-keep"})
    EXPECT_FALSE(Exists(f)) << f;
  EXPECT_TRUE(transcript_.Has("  put back files/a.zip, which a stopped run had set aside"));
}

// A dry run's start changes nothing: what a stopped run left stays for the
// next real run, no work list, scratch tree or bad-file log header is
// made, and without a configuration it stops rather than write one.
TEST_F(StartUpTest, ADryRunStartsWithoutChangingAnything) {
  s_.settings.dry_run = true;
  Dir("files");
  File("files/a.zip", "a");
  // The refusal gives code 1 because nothing was done, whereas a real first run writes the
  // configuration and ends with 0.
  EXPECT_EQ(StartUpStop({"files"}), 1);
  EXPECT_FALSE(Exists(arcs_ + "/trovex.cfg"));
  EXPECT_TRUE(transcript_.Has(" there is no configuration file TROVEX.CFG yet.. nothing was done"));

  WriteDefaultConfig();
  File("files/.b.zip.cleaner-keep", "old b");
  File("pakf.wrk", "files/b.zip\r\n1\r\n2\r\n");
  Dir("lower");
  File("lower/.cleaner-scratch", "mark");
  File("lower/b.txt", "unpacked");
  const std::vector<std::string> before = disk_.Tree(work_);
  EXPECT_EQ(StartUpStop({"files"}), -1);  // on to the entries
  EXPECT_EQ(disk_.Tree(work_), before);
  // The comparison of the trees covers names alone, so the bytes of the old work list and of an
  // unpacked file are checked separately.
  EXPECT_EQ(Read("pakf.wrk"), "files/b.zip\r\n1\r\n2\r\n");
  EXPECT_EQ(Read("lower/b.txt"), "unpacked");
  EXPECT_FALSE(Exists(arcs_ + "/badfile.log"));
  // The dry run lists what the directory holds now: the set-aside file of b.zip is no archive to
  // it, and the stopped run's work list is not used.
  ASSERT_EQ(s_.dry_list.size(), 1u);
  EXPECT_EQ(s_.dry_list[0].path.str(), "files/a.zip");
  EXPECT_EQ(s_.tally.listed, 1);
}

// A loose archive's zip has a name of its own: what stands there is its
// checked zip or someone's file, never a half-made one, and stays.
TEST_F(StartUpTest, StartUpPutsBackALooseArchiveAndLeavesWhatHasItsZipsName) {
  WriteDefaultConfig();
  Dir("files");
  File("files/.GAMES.ARC.cleaner-keep", "old games");  // killed while packing
  File("files/.GAMES.ARC.cleaner-new.ZIP", "partial");
  File("files/.util.arc.cleaner-keep", "old util");  // killed after the zip took its name
  File("files/util.zip", "checked util zip");
  File("files/.DOCS.PAK.cleaner-keep", "old docs");  // a zip of its name came meanwhile
  File("files/DOCS.ZIP", "someone's");
  File("pakf.wrk",
       "files/GAMES.ARC\r\n1\r\n2\r\nfiles/util.arc\r\n1\r\n2\r\n"
       "files/DOCS.PAK\r\n1\r\n2\r\n");
  // All three old archives come back, even where a zip stands: files/util.arc is a free name, and
  // util.zip does not count as a newer form of it. Of what was made, only the file under the
  // ".cleaner-new" name goes.
  RecoverSetAside(s_);
  EXPECT_EQ(Read("files/GAMES.ARC"), "old games");
  EXPECT_FALSE(Exists("files/.GAMES.ARC.cleaner-new.ZIP"));
  EXPECT_EQ(Read("files/util.arc"), "old util");
  EXPECT_EQ(Read("files/util.zip"), "checked util zip");
  EXPECT_EQ(Read("files/DOCS.PAK"), "old docs");
  EXPECT_EQ(Read("files/DOCS.ZIP"), "someone's");
  for (const char* f : {"files/.GAMES.ARC.cleaner-keep", "files/.util.arc.cleaner-keep",
                        "files/.DOCS.PAK.cleaner-keep"})
    EXPECT_FALSE(Exists(f)) << f;
}

// The directory part stays as it is, and the dot and the ending go round the file name alone, so a
// set-aside archive waits in its own directory and a rename is enough to move it.
TEST(SetAsideNames, NoSearchOfTheCleanerListsThem) {
  EXPECT_EQ(KeptName("files/a b.zip"), "files/.a b.zip.cleaner-keep");
  EXPECT_EQ(KeptName("x.ZIP"), ".x.ZIP.cleaner-keep");
  EXPECT_EQ(FreshBaseName("/srv/x.zip"), "/srv/.x.zip.cleaner-new");
  // A work name needs the leading dot, one of the endings, and something before the ending, so
  // ".cleaner-keep" alone is not one. The ".zip" after ".cleaner-new" is matched in either case of
  // letters.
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
