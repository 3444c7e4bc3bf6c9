/*
 * Runs small shell scripts through the host's child runner, some with the host disk beside it, and
 * checks the numbers, text and files that come back. Run feeds a child's output to the fixture's
 * screen, while RunApart takes its settings from a ChildStart and gathers output in the caller's
 * string. Paths come from a temporary directory of the fixture. Several tests change what the
 * whole process shares (current directory, environment, standard input, signal handling), so they
 * must put it back before the next test runs.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/dos_error.h"
#include "core/plain_output.h"
#include "core/screen.h"
#include "host/child.h"
#include "host/disk.h"
#include "testing/guards.h"
#include "tests/e2e_util.h"

namespace {

class ChildTest : public ::testing::Test {
 protected:
  // A program made of a shell script, made executable.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = dir_ / name;
    e2e::WriteFile(path, "#!/bin/sh\n" + body);
    // Set apart from the creation, as chmod is not cut down by the umask.
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string Row(int row) { return std::string(screen_.RowText(row)); }

  e2e::TempDir dir_;
  Screen screen_;
  // Declared after screen_, whose address it takes: members are built in this order and destroyed
  // in reverse.
  std::unique_ptr<ChildRunner> runner_ = MakeHostChildRunner(&screen_);
};

TEST_F(ChildTest, ProgramExistsWhenRunnable) {
  Script("prog", "exit 0\n");
  e2e::WriteFile(dir_ / "plain", "x");
  mkdir((dir_ / "sub").c_str(), 0755);
  ASSERT_EQ(symlink((dir_ / "prog").c_str(), (dir_ / "link").c_str()), 0);
  EXPECT_TRUE(ProgramExists(dir_ / "prog"));
  EXPECT_TRUE(ProgramExists(dir_ / "link"));
  EXPECT_FALSE(ProgramExists(dir_ / "plain"));
  // A directory has execute bits too, so the bits alone do not make a program.
  EXPECT_FALSE(ProgramExists(dir_ / "sub"));
  EXPECT_FALSE(ProgramExists(dir_ / "missing"));
}

struct StartCase {
  const char* name;
  std::string body;  // script text after "#!/bin/sh"; empty: made below
  int start_error;
  // The high byte tells how the child ended (0 by itself, 1 by SIGINT, 2 by another signal) and
  // the low byte holds the exit code or signal number: SIGTERM gives 0x200 | 15 = 527.
  std::uint16_t status;
};

TEST_F(ChildTest, StartErrorAndStatusWord) {
  // The sleep after each kill keeps the script from reaching a normal end should the signal arrive
  // a little late.
  const StartCase cases[] = {
      {"clean end", "exit 0\n", 0, 0},
      {"exit code", "exit 3\n", 0, 3},
      {"exit code 255", "exit 255\n", 0, 255},
      {"break key", "kill -INT $$\nsleep 1\n", 0, 0x100 | 2},
      {"other signal", "kill -TERM $$\nsleep 1\n", 0, 0x200 | 15},
      {"killed", "kill -KILL $$\nsleep 1\n", 0, 0x200 | 9},
  };
  for (const StartCase& c : cases) {
    ChildResult r = runner_->Run(Script("p", c.body), "");
    EXPECT_EQ(r.start_error, c.start_error) << c.name;
    EXPECT_EQ(r.exit_status, c.status) << c.name;
    EXPECT_EQ(r.ok(), c.start_error == 0 && c.status == 0) << c.name;
  }

  e2e::WriteFile(dir_ / "noexec", "#!/bin/sh\nexit 0\n");
  // The literal is split because a hex escape takes in every hex digit after it, and E is one. The
  // length is given because of the zero bytes inside: 15 characters and the closing zero make 16.
  e2e::WriteFile(dir_ / "garbage", std::string("\x7f"
                                               "ELF\x01\x01\x01\0\0\0\0junk",
                                               16));
  chmod((dir_ / "garbage").c_str(), 0755);
  e2e::WriteFile(dir_ / "badinterp", "#!/nonexistent/shell\n");
  chmod((dir_ / "badinterp").c_str(), 0755);
  mkdir((dir_ / "adir").c_str(), 0755);
  EXPECT_EQ(runner_->Run(dir_ / "missing", " x").start_error, 2);
  // A missing directory on the way gives 2 here as well, while RedirectInput tells the two apart
  // with 3.
  EXPECT_EQ(runner_->Run(dir_ / "nodir/prog", " x").start_error, 2);
  EXPECT_EQ(runner_->Run(dir_ / "noexec", " x").start_error, 5);
  EXPECT_EQ(runner_->Run(dir_ / "adir", " x").start_error, 5);
  EXPECT_EQ(runner_->Run(dir_ / "garbage", " x").start_error, 11);
  // The script itself exists and is executable; it is the interpreter on its first line that the
  // system does not find.
  EXPECT_EQ(runner_->Run(dir_ / "badinterp", " x").start_error, 2);
  std::string prog = Script("p", "exit 0\n");
  // Cut at the zero byte, this name would be that of the working script p, which would then run.
  // The start must fail instead, and so must one with a zero byte in the arguments, with a number
  // of its own.
  EXPECT_EQ(runner_->Run(prog + std::string("\0x", 2), " x").start_error, 2);
  EXPECT_EQ(runner_->Run(prog, std::string(" a\0b", 4)).start_error, 11);
}

TEST_F(ChildTest, ArgumentsDirectoryAndEnvironmentInherited) {
  // The script writes to relative names, so finding its files in dir_ already shows where it ran.
  // Brackets around each argument show that the quoted name stays one word and that the double
  // space makes no empty one.
  std::string prog = Script("p",
                            "for a in \"$@\"; do echo \"[$a]\"; done > args\n"
                            "pwd > cwd\necho \"$CHILD_TEST_VAR\" > env\n"
                            "echo \"$0\" > zero\n");
  ChildResult r;
  {
    ScopedEnv var("CHILD_TEST_VAR", "inherited");
    KeepCurrentDir keep;
    ASSERT_EQ(runner_->ChangeDir(dir_.path()), 0);
    r = runner_->Run(prog, " -e  \"a b.arc\" ./lower -x");
  }
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(e2e::ReadFile(dir_ / "args"), "[-e]\n[a b.arc]\n[./lower]\n[-x]\n");
  char real[4096];
  // The temporary directory may itself be reached through a link, so the expected text is the
  // resolved path.
  ASSERT_NE(realpath(dir_.path().c_str(), real), nullptr);
  EXPECT_EQ(e2e::ReadFile(dir_ / "cwd"), std::string(real) + "\n");
  EXPECT_EQ(e2e::ReadFile(dir_ / "env"), "inherited\n");
  EXPECT_EQ(e2e::ReadFile(dir_ / "zero"), prog + "\n");
}

// The status channel: every child finds it named in its environment (a
// name this process was given is not handed on), and the line written
// there comes back beside the exit code, from either way of starting.
TEST_F(ChildTest, TheStatusChannelSaysWhatTheExitCodeMeans) {
  const std::string says = Script("says",
                                  "echo \"$TROVEX_STATUS_FD\" > named\n"
                                  "echo does-not-fit >&\"$TROVEX_STATUS_FD\"\nexit 3\n");
  const std::string silent = Script("silent", "exit 3\n");
  // A value from outside, which the child must not see: were it handed on, the script would write
  // 7 to its file and not the 3 checked below.
  ScopedEnv given("TROVEX_STATUS_FD", "7");
  KeepCurrentDir keep;
  ASSERT_EQ(runner_->ChangeDir(dir_.path()), 0);
  ChildResult r = runner_->Run(says, "");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.status, "does-not-fit");
  EXPECT_TRUE(ArchiverSays(r, 3));
  EXPECT_EQ(e2e::ReadFile(dir_ / "named"), "3\n");
  // Removed so that the check after RunApart cannot pass on the file the first run left.
  std::remove((dir_ / "named").c_str());
  r = runner_->Run(silent, "");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.status, "");
  // The same exit code without a line on the channel does not count as the archiver's word.
  EXPECT_FALSE(ArchiverSays(r, 3));
  ChildStart start;
  start.program = says;
  start.dir = dir_.path();
  std::string out;
  start.output = &out;
  r = runner_->RunApart(start);
  EXPECT_EQ(r.status, "does-not-fit") << out;
  EXPECT_EQ(e2e::ReadFile(dir_ / "named"), "3\n");
}

TEST_F(ChildTest, ChangeDirGivesDosNumbers) {
  e2e::WriteFile(dir_ / "file", "x");
  EXPECT_EQ(runner_->ChangeDir(dir_ / "none"), kPathNotFound) << "change to missing directory";
  EXPECT_EQ(runner_->ChangeDir(dir_ / "file"), kPathNotFound) << "change to a file";
}

TEST_F(ChildTest, OutputGoesThroughTheConsole) {
  screen_.TextColor(11);
  screen_.Write("> ");
  // The octal bytes are UTF-8 and arrive as code page 437: 342 225 224 becomes C9, 303 251 becomes
  // 82. The bell takes no cell, the tab shows here as one blank, and the lone carriage return lets
  // OV overwrite the start of "over".
  std::string prog = Script("p",
                            "printf 'inflating: a.txt\\n'\nprintf 'oops\\n' >&2\n"
                            "printf 'box \\342\\225\\224 r\\303\\251sum\\303\\251\\n'\n"
                            "printf 'bell\\007 tab\\tend\\r\\nover\\rOV\\n'\n"
                            "printf 'no line end'\n");
  ASSERT_TRUE(runner_->Run(prog, "").ok());
  // The child's text goes on at the cursor, after the prompt already written. The blanks at the
  // end of each compared piece show that nothing follows the text.
  EXPECT_EQ(Row(1).substr(0, 20), "> inflating: a.txt  ");
  EXPECT_EQ(Row(2).substr(0, 6), "oops  ");
  EXPECT_EQ(Row(3).substr(0, 13), "box \xC9 r\x82sum\x82 ");
  EXPECT_EQ(Row(4).substr(0, 14), "bell tab end  ");
  EXPECT_EQ(Row(5).substr(0, 5), "OVer ");
  EXPECT_EQ(Row(6).substr(0, 12), "no line end ");
  EXPECT_EQ(screen_.At(1, 5).attr, 11);
  EXPECT_EQ(screen_.At(3, 1).attr, 11);
}

TEST_F(ChildTest, ABurstOfOutputGoesOutInFewWrites) {
  std::vector<std::string> writes;
  PlainOutput plain([&](std::string_view b) { writes.emplace_back(b); });
  screen_.set_output(&plain);
  // seq writes its lines into the pipe a buffer at a time.
  std::string prog = Script("p", "exec seq 1 3000\n");
  ASSERT_TRUE(runner_->Run(prog, "").ok());
  // The screen outlives this local output, so it must let go of it before the test returns.
  screen_.set_output(nullptr);
  std::string all;
  for (const std::string& w : writes) all += w;
  EXPECT_EQ(all.substr(0, 4), "1\n2\n");
  EXPECT_EQ(all.substr(all.size() - 10), "2999\n3000\n");
  // A write a read of the pipe, not a write a line.
  EXPECT_LT(writes.size(), 100u);
}

TEST_F(ChildTest, ProgramLeavingAHelperBehindStillEnds) {
  // The helper keeps the output pipe open long after the program ended.
  std::string prog = Script("p", "sleep 30 &\necho started\nexit 4\n");
  // At the script's end the pipe has not reached its end of file, as the helper still holds it;
  // the exit code and the line already written must come through all the same.
  ChildResult r = runner_->Run(prog, "");
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_EQ(Row(1).substr(0, 8), "started ");
}

TEST_F(ChildTest, ExitStatusReadEvenWhenSigchldWasIgnored) {
  std::string prog = Script("p", "exit 3\n");
  ScopedSignal ignored(SIGCHLD, SIG_IGN);
  // Made only now, so that it starts life with SIGCHLD ignored. In that state the system discards
  // a child's exit status by itself, and a plain wait would find none.
  std::unique_ptr<ChildRunner> runner = MakeHostChildRunner(nullptr);
  EXPECT_EQ(runner->Run(prog, "").exit_status, 3);
}

TEST_F(ChildTest, InputRedirectedForOneRunAndGivenBack) {
  // Device and inode tell which file descriptor 0 stands for, so equal pairs before and after show
  // that the input was given back.
  struct stat before, after;
  ASSERT_EQ(fstat(0, &before), 0);
  e2e::WriteFile(dir_ / "comment", "\r\r\nline one\r\n");
  std::string prog = Script("p", "cat > \"$1\"\n");
  ASSERT_EQ(runner_->RedirectInput(dir_ / "comment"), 0);
  ChildResult r = runner_->Run(prog, " " + (dir_ / "got"));
  // Given back before the result is asserted: a failed ASSERT leaves the test at once and would
  // leave the input redirected for later tests.
  EXPECT_EQ(runner_->RestoreInput(), 0);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(e2e::ReadFile(dir_ / "got"), "\r\r\nline one\r\n");
  ASSERT_EQ(fstat(0, &after), 0);
  EXPECT_EQ(before.st_dev, after.st_dev);
  EXPECT_EQ(before.st_ino, after.st_ino);

  EXPECT_EQ(runner_->RedirectInput(dir_ / "missing"), 2);
  EXPECT_EQ(runner_->RedirectInput(dir_ / "nodir/comment"), 3);
  mkdir((dir_ / "adir").c_str(), 0755);
  EXPECT_EQ(runner_->RedirectInput(dir_ / "adir"), 5);
  // Failed redirections must leave descriptor 0 as it was, with no RestoreInput needed.
  ASSERT_EQ(fstat(0, &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace

// ---- Starts apart: for work that goes on beside other work ---------------------------

TEST_F(ChildTest, ApartStartsInItsDirectoryReadsItsInputAndKeepsItsOutput) {
  mkdir((dir_ / "job").c_str(), 0755);
  e2e::WriteFile(dir_ / "job/here.txt", "in the job's directory\n");
  e2e::WriteFile(dir_ / "comment", "the comment\n");
  // A relative program path is the program found from here, not from the
  // child's directory.
  Script("prog", "cat here.txt; cat; pwd; echo to-stderr >&2; exit 4\n");
  // With a null buffer, getcwd allocates the result, hence the free below.
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::string out;
  // Starts at a value that is not success, so the 0 expected later must have been written by the
  // run.
  int input_error = -1;
  const std::string comment = dir_ / "comment";
  ChildStart start;
  start.program = "./prog";
  start.dir = "job";
  start.input = comment;
  start.output = &out;
  start.input_error = &input_error;
  ChildResult r = runner_->RunApart(start);
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(r.start_error, 0);
  EXPECT_EQ(r.exit_status, 4);
  EXPECT_EQ(input_error, 0);
  char* real = realpath((dir_ / "job").c_str(), nullptr);
  EXPECT_EQ(out, "in the job's directory\nthe comment\n" + std::string(real) + "\nto-stderr\n");
  free(real);
  // Nothing reached the screen.
  EXPECT_EQ(Row(1), std::string(80, ' '));
}

TEST_F(ChildTest, ApartInputThatDoesNotOpenStartsNothing) {
  std::string prog = Script("prog", "touch " + (dir_ / "ran") + "\n");
  mkdir((dir_ / "adir").c_str(), 0755);
  // A directory can be opened for reading on POSIX, yet as a child's input it is refused with 5.
  const std::pair<std::string, int> cases[] = {{dir_ / "missing", 2}, {dir_ / "adir", 5}};
  for (const auto& [input, want] : cases) {
    int input_error = 0;
    ChildStart start;
    start.program = prog;
    start.input = input;
    start.input_error = &input_error;
    ChildResult r = runner_->RunApart(start);
    EXPECT_EQ(input_error, want) << input;
    // The script would succeed if it ran, so a result that is not ok, with no file "ran", shows
    // that no child was started.
    EXPECT_FALSE(r.ok()) << input;
    EXPECT_FALSE(e2e::Exists(dir_ / "ran")) << input;
  }
}

TEST_F(ChildTest, ApartChildEndedOnCancel) {
  // With exec the sleep takes the shell's place, so killing the child leaves no sleep behind.
  std::string prog = Script("prog", "exec sleep 30\n");
  std::atomic<bool> cancel{false};
  std::thread later([&cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel = true;
  });
  ChildStart start;
  start.program = prog;
  start.cancel = &cancel;
  ChildResult r = runner_->RunApart(start);
  // Joined before cancel goes out of scope, since the thread writes to it; destroying an unjoined
  // thread would also end the process.
  later.join();
  EXPECT_EQ(r.start_error, 0);
  // The child is ended by SIGKILL, which gives 0x200 | 9 = 521.
  EXPECT_EQ(r.exit_status, 0x200 | SIGKILL);
}

TEST_F(ChildTest, ApartStartsFromManyThreadsAtOnceKeepTheirOwnOutput) {
  std::string prog =
      Script("prog", "i=0; while [ $i -lt 200 ]; do echo \"$1 $i\"; i=$((i+1)); done\n");
  constexpr int kThreads = 8, kRuns = 10;
  // Sized in advance, so each thread writes only its own slot and needs no lock. The slots are
  // read once all threads are joined.
  std::vector<std::string> wrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, as the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRuns; ++k) {
        std::string want, out;
        for (int i = 0; i < 200; ++i)
          want += "t" + std::to_string(t) + " " + std::to_string(i) + "\n";
        ChildStart start;
        start.program = prog;
        // Thread 3 passes " t3" and expects "t3 0" to "t3 199", so a line from another thread's
        // child would show up.
        const std::string tail = " t" + std::to_string(t);
        start.tail = tail;
        start.output = &out;
        ChildResult r = runner_->RunApart(start);
        if (!r.ok() || out != want)
          wrong[t] = "run " + std::to_string(k) + ": " + out.substr(0, 80);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

// A child started in a held directory, or below it, starts there even once
// the directory was renamed away and a link put at its name, and so does
// the process's own change of directory; a link on the way below it, or
// at the name of the child's input, is no way in.
TEST_F(ChildTest, StartsInTheHeldDirectoryNotInWhatTookItsName) {
  const std::string area = dir_ / "area", moved = dir_ / "moved", decoy = dir_ / "decoy";
  for (const std::string& d : {area, area + "/sub", decoy, decoy + "/sub"})
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  e2e::WriteFile(decoy + "/in", "decoy");
  const std::string prog = Script("where", "pwd -P\n");
  std::unique_ptr<Disk> disk = MakeHostDisk();
  std::unique_ptr<HeldDir> held;
  // The hold must come before the rename: it ties the name "area" to the directory standing there
  // now.
  ASSERT_EQ(disk->HoldDir(dir_.path(), "area", HoldAs::kNamed, &held), kDosOk);
  ASSERT_EQ(rename(area.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(decoy.c_str(), area.c_str()), 0);
  char real[PATH_MAX];
  ASSERT_NE(realpath(moved.c_str(), real), nullptr);
  // The decoy has a "sub" too, so following the new link would also succeed; only the printed path
  // tells the two apart.
  for (const std::string below : {"", "/sub"}) {
    SCOPED_TRACE(below);
    std::string out;
    ChildStart start;
    start.program = prog;
    const std::string where = area + below;
    start.dir = where;
    start.output = &out;
    EXPECT_TRUE(runner_->RunApart(start).ok());
    EXPECT_EQ(out, std::string(real) + below + "\n");
    KeepCurrentDir keep;
    ASSERT_EQ(runner_->ChangeDir(where), kDosOk);
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), std::string(real) + below);
  }
  ASSERT_EQ(symlink((decoy + "/sub").c_str(), (moved + "/hop").c_str()), 0);
  ASSERT_EQ(symlink((decoy + "/in").c_str(), (moved + "/in").c_str()), 0);
  ChildStart start;
  start.program = prog;
  const std::string hop = area + "/hop", in = area + "/in";
  start.dir = hop;
  EXPECT_EQ(runner_->RunApart(start).start_error, kFileNotFound);
  EXPECT_EQ(runner_->ChangeDir(hop), kPathNotFound);
  int input_error = 0;
  // Cleared so that the link at the input's name is the only thing left to refuse.
  start.dir = {};
  start.input = in;
  start.input_error = &input_error;
  EXPECT_EQ(runner_->RunApart(start).start_error, kFileNotFound);
  EXPECT_EQ(input_error, kAccessDenied);
}

// Names relative to a current directory entered by a held name are below
// the held directory still once its name was given to a link.
TEST_F(ChildTest, RelativeNamesStayInAHeldCurrentDirectory) {
  const std::string area = dir_ / "area", moved = dir_ / "moved", decoy = dir_ / "decoy";
  for (const std::string& d : {area, decoy, decoy + "/sub"}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  e2e::WriteFile(area + "/f", "orig");
  e2e::WriteFile(decoy + "/sub/g", "decoy");
  std::unique_ptr<Disk> disk = MakeHostDisk();
  std::unique_ptr<HeldDir> held;
  ASSERT_EQ(disk->HoldDir(dir_.path(), "area", HoldAs::kNamed, &held), kDosOk);
  KeepCurrentDir keep;
  ASSERT_EQ(runner_->ChangeDir(area), kDosOk);
  ASSERT_EQ(rename(area.c_str(), moved.c_str()), 0);
  ASSERT_EQ(symlink(decoy.c_str(), area.c_str()), 0);
  ASSERT_EQ(symlink((decoy + "/sub").c_str(), (moved + "/hop").c_str()), 0);
  FileInfo info;
  EXPECT_EQ(disk->Stat("", "hop/g", &info), kPathNotFound) << "the link below was followed";
  // The decoy has no "f", and the 4 bytes are those of "orig", so this is the held directory's
  // file.
  ASSERT_EQ(disk->Stat("", "f", &info), kDosOk);
  EXPECT_EQ(info.size, 4u);
  // Once the hold is gone, the same name through the same link is found in the decoy.
  held.reset();
  EXPECT_EQ(disk->Stat("", "hop/g", &info), kDosOk) << "let go: the user's own link";
}
