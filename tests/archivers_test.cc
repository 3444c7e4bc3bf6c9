// The archiver program that archivers/install puts into an archiver
// directory under the names cleaner starts, started as cleaner starts them:
// its exact command tails, split into arguments as the child starter splits
// them, over archives made by the Debian tools at test time and hostile ones
// made byte by byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cleaner/members.h"
#include "cleaner/rebuild_check.h"
#include "core/archiver_exit.h"
#include "core/cp437.h"
#include "core/tail.h"
#include "host/child.h"
#include "tests/archive_util.h"
#include "tests/e2e_util.h"
#include "tests/faultinject/harness.h"

namespace {

namespace fs = std::filesystem;
using archtest::Describe;
using archtest::kEnv;
using archtest::Tool;
using archtest::Tree;
using archtest::Which;
using archtest::ZipComment;
using crafted::ArcMember;
using crafted::kDeflated;
using crafted::kImploded;
using crafted::kMadeOnDos;
using crafted::kShrunk;
using crafted::ZipMember;
using e2e::ReadFile;
using e2e::WriteFile;

// RunTail, RunBounded and the tests' own lambdas fill this from an e2e::RunResult. The -1 is no
// code a process can exit with, so a Ran that nobody filled in fails a check for 0 and a check for
// any archiver code alike.
struct Ran {
  int exit_code = -1;
  std::string output;
};

// Permissions mean nothing to root: where they matter, root runs the
// programs as "nobody".
constexpr uid_t kNobody = 65534;
// A test run by an ordinary user needs no help, since RunTail then starts the program directly.
// Under root the answer depends on setpriv being there to shed the privileges. Tests that shut
// files off by mode ask this first and skip themselves on false.
bool CanRunAsAUser() { return geteuid() != 0 || !Which("setpriv").empty(); }

// Starts `program` with the arguments `tail` splits into, as cleaner does,
// in `cwd`, with standard input from `input`; with `as_user` as a user that
// is not root.
Ran RunTail(const std::string& program, std::string_view tail, const std::string& cwd,
            const std::string& input = "/dev/null", bool as_user = false) {
  std::vector<std::string> args = SplitTail(tail);
  std::string run = program;
  if (as_user && geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
    run = Which("setpriv");
  }
  e2e::RunResult r = e2e::Run(run, args, kEnv, cwd, input);
  return {r.exit_code, r.output};
}

// Varied text that each compression level packs to another size.
std::string Words(int count) {
  // Ten entries, matching the % 10 below: a word added here is not picked until that number is
  // raised as well.
  static const char* kWords[] = {"sysop ", "board ", "upload ", "door ", "modem ",
                                 "baud ",  "file ",  "area ",   "zip ",  "ansi\r\n"};
  std::string out;
  // The seed is fixed, so Words(n) gives the same text on each call and a shorter text is the
  // beginning of a longer one. Tests rely on this: some write Words(100) to a file and later
  // compare what comes back with a fresh Words(100).
  unsigned seed = 12345;
  for (int i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps at 2^32 by the rules of the language, so the sequence is the same
    // on each platform with a 32-bit unsigned. The low bits of such a generator repeat after a few
    // steps, which is why the word is taken from bit 16 upwards and the choice to add a number
    // from bit 8 upwards.
    seed = seed * 1103515245u + 12345u;
    out += kWords[(seed >> 16) % 10];
    // About one word in seven is followed by a number from 0 to 999, which breaks up the repeats
    // that ten words alone would give a packer.
    if ((seed >> 8) % 7 == 0) out += std::to_string(seed % 1000);
  }
  return out;
}

// Every byte value, so that binary members come back byte for byte.
std::string AllBytes() {
  std::string out;
  // Seven has no factor in common with 256, so c * 7 runs through each byte value once per round,
  // and round shifts the order: round 0 begins 0, 7, 14 and round 1 begins 1, 8, 15. Eight rounds
  // make 2048 bytes, among them NUL, line feed and the bytes above 0x7f that a text conversion
  // would change.
  for (int round = 0; round < 8; ++round)
    for (int c = 0; c < 256; ++c) out += static_cast<char>((c * 7 + round) & 0xff);
  return out;
}

// A file of `size` bytes laid out in MiB: each fourth one text, the next
// random bytes (which deflate cannot shrink), the two after holes, which
// cost no disk; the last MiB cut to fit.
void WriteLargeFile(const std::string& path, std::uint64_t size) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // A fixed seed makes the file the same in each run, so a failure can be repeated.
  std::mt19937 random(20250101);
  std::string text;
  while (text.size() < kMiB) text += Words(20000);
  // The text is cut to exactly one MiB, the size of the noise buffer, because the loop below
  // writes up to kMiB bytes from either one.
  text.resize(kMiB);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string noise(kMiB, '\0');
  // Traced for 20 MiB + 12345 bytes: 21 steps, numbers 0 to 20. Steps 0, 4, 8, 12, 16 and 20 write
  // text, steps 1, 5, 9, 13 and 17 noise, the rest nothing. The last step has only 12345 bytes
  // left, and std::min cuts its write to them.
  for (std::uint64_t at = 0; at < size; at += kMiB) {
    const auto n = static_cast<std::streamsize>(std::min(kMiB, size - at));
    // Seeking past the end and then writing leaves the bytes between as a hole that reads as
    // zeros. For the two hole steps the position moves and nothing is written.
    out.seekp(static_cast<std::streamoff>(at));
    if (at / kMiB % 4 == 0) {
      out.write(text.data(), n);
    } else if (at / kMiB % 4 == 1) {
      for (char& c : noise) c = static_cast<char>(random() & 0xff);
      out.write(noise.data(), n);
    }
  }
  // Closing writes out what the stream still buffers, and a failure there shows only in the
  // stream's state, so the check has to come after it.
  out.close();
  ASSERT_TRUE(out) << path;
  // When the size ends in a hole step, the last write stops short of it: for 200 MiB the steps 198
  // and 199 write nothing and the file ends at 198 MiB until this extends it. In the other cases
  // the size is already right.
  fs::resize_file(path, size);
}

// Whether two files hold the same bytes, read a piece at a time.
bool SameBytes(const std::string& a, const std::string& b) {
  // Reading in pieces of 1 MiB keeps the comparison cheap for files of hundreds of MiB, which the
  // tests with large members compare here.
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string pa(1 << 20, '\0'), pb(1 << 20, '\0');
  // The last read of a file comes back short and puts its stream into a failed state, but gcount()
  // still tells how much arrived, so that piece is compared too before the loop ends. A file whose
  // size is a whole number of pieces takes one more round with zero bytes.
  while (fa && fb) {
    fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
    fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
    if (fa.gcount() != fb.gcount() || pa.compare(0, static_cast<std::size_t>(fa.gcount()), pb, 0,
                                                 static_cast<std::size_t>(fb.gcount())) != 0)
      return false;
  }
  // Both streams must have stopped at the end of their file. One that could not be opened, or
  // failed midway, has not reached it, so two missing files count as different and not as equal.
  return fa.eof() && fb.eof();
}

// A tree of the names uploads hold: folders (one empty), names differing only
// in case, a dot name, a name that looks like an option, a blank, every byte.
void MakeOddTree(const std::string& root) {
  // The folders come first because WriteFile below puts a file into sub/deeper. Nothing is written
  // into empty, so an archive can bring that folder back only through an entry of its own.
  fs::create_directories(root + "/sub/deeper");
  fs::create_directories(root + "/empty");
  // Together with readme.txt this needs a file system that tells upper from lower case. On one
  // that does not, the second write would replace the first and the trees would lose a name.
  WriteFile(root + "/README.TXT", "upper\r\n");
  WriteFile(root + "/readme.txt", "lower\r\n");
  WriteFile(root + "/.hidden", "dot\n");
  // Handed bare to a program, as a shell pattern would hand it, this name would read as an option;
  // the tests look for it as an ordinary member.
  WriteFile(root + "/-d", "dash\n");
  WriteFile(root + "/with blank.txt", "blank\n");
  WriteFile(root + "/sub/deeper/all.bin", AllBytes());
}

// Python's zipfile reading the archive's member table: every member is in
// the tree under the name bytes it has (code page 437 unless marked
// UTF-8), with its size, check sum, data and DOS date and time (local, in
// two-second steps, 1980 at the earliest), and every path of the tree is a
// member. Prints OK or what differs.
constexpr const char* kZipfileCheck = R"(
import os, stat, sys, time, zipfile, zlib
zpath, root = os.fsencode(sys.argv[1]), os.fsencode(sys.argv[2])
problems = []
def dos(t):
    lt = time.localtime(t)
    if lt.tm_year < 1980:
        return (1980, 1, 1, 0, 0, 0)
    return (lt.tm_year, lt.tm_mon, lt.tm_mday, lt.tm_hour, lt.tm_min, min(lt.tm_sec, 59) // 2 * 2)
in_zip = set()
with open(zpath, 'rb') as f, zipfile.ZipFile(f) as z:
    for info in z.infolist():
        raw = info.filename.encode('utf-8' if info.flag_bits & 0x800 else 'cp437')
        name = raw[:-1] if raw.endswith(b'/') else raw
        in_zip.add(name)
        path = os.path.join(root, name)
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            data = os.readlink(path)
        elif stat.S_ISDIR(st.st_mode):
            data = b''
        else:
            with open(path, 'rb') as f:
                data = f.read()
        if stat.S_ISDIR(st.st_mode) != raw.endswith(b'/'):
            problems.append((raw, 'folder or not'))
        if info.file_size != len(data):
            problems.append((raw, 'size', info.file_size, len(data)))
        if info.CRC != zlib.crc32(data):
            problems.append((raw, 'check sum'))
        if info.date_time != dos(st.st_mtime):
            problems.append((raw, 'date', info.date_time, dos(st.st_mtime)))
        if not raw.endswith(b'/') and z.read(info) != data:
            problems.append((raw, 'data'))
on_disk = set()
for d, dirs, files in os.walk(root):
    for n in dirs + files:
        on_disk.add(os.path.relpath(os.path.join(d, n), root))
# A folder the unpacker made on the way, with no entry of its own in the
# archive it came from, is packed only where nothing in the zip holds it.
holders = {n[:i] for n in in_zip for i in range(len(n)) if n[i:i + 1] == b'/'}
implied = {n for n in on_disk - in_zip if n in holders}
if on_disk - implied != in_zip:
    problems.append(('not the tree', sorted((on_disk - implied) ^ in_zip)[:10]))
print('\n'.join(map(repr, problems)) if problems else 'OK')
)";

// Each test gets a scratch directory of its own with four places in it: arcs holds the installed
// programs, work is the directory they are started in, lower is the usual unpacking target inside
// work, and outside stands for what no archive may touch. Most checks compare whole-tree listings
// from before and after a run, so a file made in a place nobody thought of shows as well.
class Adapters : public ::testing::Test {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so no test has to ask
  // again for unzip, zip or nomarch. Rarer tools such as arc, unar or python3 are asked for where
  // they are used.
  void SetUp() override {
    for (const char* tool : {"unzip", "zip", "nomarch"})
      if (Which(tool).empty())
        GTEST_SKIP() << "needs " << tool << " (apt-get install " << tool << ")";
    // The real install script fills arcs, so each test runs what an installation would run. It
    // makes that folder itself; the loop below makes just the other three.
    e2e::RunResult installed = e2e::Run(e2e::Source("archivers/install"), {arcs}, kEnv, dir.path());
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    // The order counts: mkdir makes a single level, and lower lies inside work.
    for (const std::string& d : {work, lower, outside}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    WriteFile(outside + "/keep.txt", "outside the target\n");
  }

  // Runs the installed program in work, which is why the tails name archives and targets relative
  // to it, like "up.zip" and "./lower".
  Ran Run(const std::string& program, std::string_view tail,
          const std::string& input = "/dev/null") {
    return RunTail(arcs + "/" + program, tail, work, input);
  }
  // The same as a user that is not root, who may write in the work area.
  Ran RunAsUser(const std::string& program, std::string_view tail) {
    // Root made the files and folders of the test, so they are opened up and given away before the
    // program runs without root. The change of owner happens at each call, because files written
    // by the test since the last one belong to root again.
    if (geteuid() == 0) {
      for (const std::string& d : {dir.path(), work, lower}) chmod(d.c_str(), 0777);
      // The first character of a Tree value is the kind of entry: 'f' a file, 'd' a folder, 'l' a
      // link. Links keep their owner. The odd (void)! quiets the warning about an unused result.
      for (const auto& [path, what] : Tree(work))
        if (what[0] != 'l') (void)!lchown((work + "/" + path).c_str(), kNobody, kNobody);
    }
    return RunTail(arcs + "/" + program, tail, work, "/dev/null", true);
  }

  // The program started in the work area with only `env`, not waited for,
  // so that a test can signal it.
  pid_t StartApart(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env) {
    const std::string path = arcs + "/" + program;
    // The pointers lead into path, args and env, which all outlive the fork and exec below. The
    // arrays are built before the fork, so the child has nothing to allocate. argv[0] is the full
    // path, and its last part matters: the same program is installed under four names and acts
    // according to the one it is started by.
    std::vector<char*> argv = {const_cast<char*>(path.c_str())}, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    // The child calls only chdir, execve and _exit. _exit leaves out the exit handlers and stream
    // flushes of the test process, which the child has copies of and must not run a second time.
    // The codes 126 and 127 follow the shell's habit for "cannot run" and "not found", and show up
    // as a wrong exit code in the test that waits.
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(work.c_str()) != 0) _exit(126);
      execve(path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    // Hands back -1 when the fork failed. The caller owns the child and has to collect it with
    // waitpid.
    return pid;
  }
  // Whether `pid` ended as a stop by SIGTERM ends the program.
  void ExpectEndedBySigterm(pid_t pid) {
    // The program has to catch the signal, tidy up and exit by itself with kSignalBase + 15. A
    // process simply killed by SIGTERM reports WIFSIGNALED and fails here, though it ended as
    // fast. The wait also collects the child, so its pid must not be signalled afterwards.
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == archiver::kSignalBase + SIGTERM)
        << "status " << status;
  }

  // Everything in the scratch directory but the target's contents.
  archtest::Listing AllButLower() {
    // The entry work/lower itself stays in the listing, because the prefix compared ends in a
    // slash. A run that swapped the target for a link or a file would therefore show as a
    // difference, while its contents are left to each test's own check.
    std::map<std::string, std::string> tree = Tree(dir.path());
    // erase() hands back the iterator after the removed entry, so the loop steps forward in
    // exactly one of its two branches; adding a ++it to the for would jump over entries.
    for (auto it = tree.begin(); it != tree.end();)
      it = it->first.rfind("work/lower/", 0) == 0 ? tree.erase(it) : std::next(it);
    return tree;
  }

  // The listing goes into the message, so a failure names what was left and not just how much.
  void ExpectNothingLeftIn(const std::string& d) {
    std::map<std::string, std::string> left = Tree(d);
    EXPECT_TRUE(left.empty()) << "left in " << d << ":\n" << Describe(left);
  }

  bool HasTool(const char* tool) { return !Which(tool).empty(); }

  // Every pack: unzip tests it whole, and Python's zipfile reads its member
  // table as the tree it was packed from.
  void ExpectZipIsTheTree(const std::string& zip, const std::string& tree) {
    // -t makes unzip decode each member and compare its check sum without writing anything. That
    // alone would not notice a member that is missing or has the wrong name or date, which the
    // script checks next.
    EXPECT_EQ(Tool({"unzip", "-tqq", zip}, work).exit_code, 0) << zip;
    // A skip inside a helper returns from the helper alone: the calling test carries on and is
    // reported as skipped.
    if (!HasTool("python3")) GTEST_SKIP() << "needs python3 to read the archive with zipfile";
    // The two paths after the script become sys.argv[1] and sys.argv[2]. The verdict is read from
    // the output and not from the exit code, so a Python traceback fails the comparison with "OK"
    // just as a listed difference does.
    e2e::RunResult check = e2e::Run(Which("python3"), {"-c", kZipfileCheck, zip, tree}, kEnv, work);
    EXPECT_EQ(check.output, "OK\n") << zip;
  }

  // This has to stay the first of these members: they are initialised in the order they are
  // declared, and the four paths below are built from it.
  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  const std::string work = dir / "work";
  const std::string lower = dir / "work/lower";
  const std::string outside = dir / "outside";
};

// --- PKUNZIP.EXE ----------------------------------------------------------

TEST_F(Adapters, UnzipKeepsFoldersNamesAndLinks) {
  // One link has an absolute target and one climbs upwards. Both have to come back as links with
  // that text and not as copies of what they point to, and neither can be followed while
  // unpacking.
  const std::string src = dir / "src";
  MakeOddTree(src);
  fs::create_symlink("/etc/hostname", src + "/hn");
  fs::create_symlink("../outside", src + "/up");
  ASSERT_EQ(Tool({"zip", "-q", "-r", "-y", dir / "work/up.zip", "."}, src).exit_code, 0);
  // Taken after the archive was put into work, so that the archive belongs to the state that must
  // not change.
  const auto before = AllButLower();

  Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(lower), Tree(src)) << "unpacked:\n" << Describe(Tree(lower));
  EXPECT_EQ(AllButLower(), before);
}

// The archive's name begins like an option but is the first plain argument here, so it has to be
// opened as a file. The bare " -x up.zip ./lower" of the usage test below is the other side: there
// -x is an unknown option. The member names -d, -o and -- would change what a command line does if
// they were ever passed on unguarded.
TEST_F(Adapters, UnzipTakesNoNameForAnOption) {
  WriteFile(work + "/-x.zip", crafted::Zip({{"-d", "dash d"}, {"-o", "dash o"}, {"--", "two"}}));
  Ran r = Run("PKUNZIP.EXE", " -x.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(lower), (std::map<std::string, std::string>{
                             {"-d", "fdash d"}, {"-o", "fdash o"}, {"--", "ftwo"}}));
}

TEST_F(Adapters, UnzipNeverLeavesDevicesFifosOrSetIdBits) {
  // Three members claim to be a FIFO and devices by the type bits in their attributes, the others
  // carry set-id bits. The archive is accepted all the same: what is dropped is the type or the
  // bit and not the member.
  WriteFile(work + "/odd.zip", crafted::Zip({{"fifo", "", crafted::kFifo},
                                             {"chr", "", crafted::kCharDevice},
                                             {"blk", "", crafted::kBlockDevice},
                                             {"suid", "#!/bin/sh\n", crafted::kSetUid},
                                             {"sgid", "x", crafted::kSetGid},
                                             {"dir/", "", crafted::kDir | 06000}}));
  Ran r = Run("PKUNZIP.EXE", " odd.zip ./lower");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::map<std::string, std::string> got = Tree(lower);
  // Six members, six entries: nothing was silently left out in place of being landed as a plain
  // file.
  EXPECT_EQ(got.size(), 6u) << Describe(got);
  for (const auto& [path, what] : got) {
    struct stat st;
    // lstat and not stat, so that a link would be seen as a link and fail the check below in place
    // of passing for its target.
    ASSERT_EQ(lstat((lower + "/" + path).c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        << path << " mode " << std::oct << st.st_mode;
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << path << " mode " << std::oct << st.st_mode;
  }
}

// One row of the table below. The members are written into an archive at run time, because their
// paths may need the scratch directory's name, which is not known when the table is built.
struct HostileZip {
  const char* name;
  std::vector<ZipMember> members;
  bool unpacks;                               // else: non-zero exit, nothing unpacked
  // In the form Tree gives: the path, then 'f' and the contents, 'd' for a folder, or 'l' and the
  // link's target. So {"hn", "l/etc/hostname"} is a link called hn.
  std::map<std::string, std::string> expect;  // what the target then holds
};

// GoogleTest looks this up when it names a parameter in a message. Without it the struct would be
// printed as raw bytes.
void PrintTo(const HostileZip& c, std::ostream* os) { *os << c.name; }

class HostileZips : public Adapters, public ::testing::WithParamInterface<HostileZip> {};

// Either the whole archive comes out as expected or none of it does. A refused archive must leave
// the target empty even if it also held harmless members such as ok.txt, so a row cannot pass by
// dropping the bad member and landing the rest.
TEST_P(HostileZips, NothingLandsOutsideTheTarget) {
  const HostileZip& c = GetParam();
  // A copy, because the parameter is const and shared. The mark is replaced in the data as well as
  // the name, since a link's target is stored as its data: "@/outside" becomes the absolute path
  // of the outside folder. One mark per string is replaced.
  std::vector<ZipMember> members = c.members;
  for (ZipMember& m : members)  // "@" stands for the scratch directory
    for (std::string* s : {&m.name, &m.data})
      if (auto at = s->find('@'); at != std::string::npos) s->replace(at, 1, dir.path());
  WriteFile(work + "/up.zip", crafted::Zip(members));
  const auto before = AllButLower();

  Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
  if (c.unpacks) {
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Tree(lower), c.expect) << "unpacked:\n" << Describe(Tree(lower));
  } else {
    EXPECT_EQ(r.exit_code, archiver::kBadArchive) << r.output;
    ExpectNothingLeftIn(lower);
  }
  // The listing covers the contents of files as well as their names, so an outside file
  // overwritten in place would show here. The line after it names the likeliest victim by itself.
  EXPECT_EQ(AllButLower(), before) << "outside the target now:\n" << Describe(AllButLower());
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), "outside the target\n");
}

// Each row's name becomes part of a test name, so it must be unique and made of letters, digits
// and underscores. The NUL row gives its string a length of 7 (a, NUL, b, dot, t, x, t), because a
// plain literal would end at the NUL and name a harmless file "a". Rows marked true are odd but
// can come back exactly, so refusing them would be the mistake.
INSTANTIATE_TEST_SUITE_P(
    Uploads, HostileZips,
    ::testing::Values(
        // A name that could not come back as it is makes the archive bad.
        HostileZip{"DotDotIsRefused",
                   {{"../../../outside/keep.txt", "overwritten"}, {"ok.txt", "ok"}},
                   false,
                   {}},
        HostileZip{"DotDotInsideIsRefused", {{"ok.txt", "ok"}, {"a/../../x", "evil"}}, false, {}},
        HostileZip{"DotPartIsRefused", {{"a/./b", "x"}}, false, {}},
        HostileZip{"EmptyPartIsRefused", {{"a//b", "x"}}, false, {}},
        HostileZip{"EmptyNameIsRefused", {{"", "x"}}, false, {}},
        HostileZip{"LineFeedIsRefused", {{"ok.txt", "ok"}, {"a\nb.txt", "x"}}, false, {}},
        HostileZip{"NulIsRefused", {{std::string("a\0b.txt", 7), "x"}}, false, {}},
        HostileZip{"DeleteCharacterIsRefused", {{"a\x7f", "x"}}, false, {}},
        HostileZip{"BackslashIsRefused", {{"..\\..\\evil.txt", "x"}}, false, {}},
        HostileZip{"MemberBelowAFile", {{"a", "file"}, {"a/b", "x"}}, false, {}},
        HostileZip{"FolderAndFileOfOneName", {{"a/", "", crafted::kDir}, {"a", "file"}}, false, {}},
        HostileZip{"AbsolutePathIsRefused", {{"@/outside/abs.txt", "evil"}}, false, {}},
        HostileZip{"AbsoluteOverAnOutsideFile", {{"@/outside/keep.txt", "evil"}}, false, {}},
        HostileZip{"LinkOutThenAMemberThroughIt",
                   {{"lnk", "@/outside", crafted::kLink}, {"lnk/through.txt", "evil"}},
                   false,
                   {}},
        HostileZip{"RelativeLinkOutThenAMemberThroughIt",
                   {{"lnk", "../../outside", crafted::kLink}, {"lnk/keep.txt", "evil"}},
                   false,
                   {}},
        HostileZip{"LinkToAFileOutsideStaysALink",
                   {{"hn", "/etc/hostname", crafted::kLink}},
                   true,
                   {{"hn", "l/etc/hostname"}}},
        HostileZip{"TwiceTheSameNameWouldLoseOne", {{"a.txt", "one"}, {"a.txt", "two"}}, false, {}},
        HostileZip{"SameNameWithDotDotBefore", {{"a.txt", "one"}, {"../a.txt", "two"}}, false, {}},
        HostileZip{"NamesDifferingOnlyInCase",
                   {{"A.TXT", "upper"}, {"a.txt", "lower"}, {"Dir/x", "1"}, {"dir/x", "2"}},
                   true,
                   {{"A.TXT", "fupper"},
                    {"a.txt", "flower"},
                    {"Dir", "d"},
                    {"Dir/x", "f1"},
                    {"dir", "d"},
                    {"dir/x", "f2"}}},
        HostileZip{"MemberNamedLikeAnOption",
                   {{"-d", "dash"}, {"-rf", "x"}},
                   true,
                   {{"-d", "fdash"}, {"-rf", "fx"}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Adapters, UnzipWritesThroughNoLinkAlreadyInTheTarget) {
  // The link is in the target before the run starts, so looking at the archive's own members
  // cannot reveal it. Following it would overwrite outside/keep.txt and create outside/new.txt;
  // the last check wants the target to hold this one link and nothing else.
  fs::create_symlink(outside, lower + "/sub");
  WriteFile(work + "/up.zip", crafted::Zip({{"sub/keep.txt", "evil"}, {"sub/new.txt", "evil"}}));
  const auto before = AllButLower();
  Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_EQ(AllButLower(), before);
  EXPECT_EQ(Tree(lower), (std::map<std::string, std::string>{{"sub", "l" + outside}}));
}

TEST_F(Adapters, UnzipFailsOnDamageAndLeavesNothing) {
  // Both members are stored and a.txt comes first, so its bytes have fixed places: a local header
  // of 30 bytes, five bytes of name, then the data from offset 35 to 534. The edits below count on
  // this layout.
  const std::string good = crafted::Zip({{"a.txt", std::string(500, 'a')}, {"b.txt", "bbb"}});
  std::string flipped = good;
  flipped[40] ^= 0x55;  // in a.txt's data: its check sum no longer matches
  // A local header that disagrees with its record, and a member whose data
  // (by both its headers) runs on into the central directory.
  std::string other_method = good, other_name = good, overlong = good;
  // Offset 8 of the local header is the compression method. It now says deflated, while the
  // central record still says stored.
  other_method[8] = 8;
  // Offset 30 is the first byte of the name: the local header now says A.txt and the central
  // record a.txt.
  other_name[30] = 'A';
  // The first central record is that of a.txt. The packed size lies at offset 18 of a local header
  // and at offset 20 of a central record, low byte first. Flipping 0x10 in its second byte turns
  // 500 (0x01f4) into 4596 (0x11f4), far past the end of this small file. Both copies change
  // alike, so the quarrel between headers tested above does not hide the fault wanted here.
  const std::size_t a_record = good.find("PK\1\2");
  for (std::size_t at : {std::size_t{18}, a_record + 20}) overlong[at + 1] ^= 0x10;
  WriteFile(dir / "secret.txt", "secret\n");
  // Needed only after the loop: this archive is whole and well formed, and is refused because it
  // is encrypted.
  ASSERT_EQ(
      Tool({"zip", "-q", "-P", "pw", work + "/locked.zip", "secret.txt"}, dir.path()).exit_code, 0);
  // A label names a disk and holds no data: one that holds some is no
  // label DOS made.
  std::string label = crafted::Zip({{"LABEL", "data"}, {"A.TXT", "a"}});
  // The first record belongs to LABEL. In a central record offset 5 holds the system it was made
  // on, offset 38 the DOS attributes, and offsets 40 and 41 the Unix mode, which is cleared so
  // that the DOS attributes are what counts.
  const std::size_t central = label.find("PK\1\2");
  label[central + 5] = 0;      // made on DOS,
  label[central + 38] = 0x08;  // a volume label
  label[central + 40] = label[central + 41] = 0;
  // Members whose data is not what their headers declare (a bomb lies
  // about its size), and methods nothing here decodes.
  const std::string big(100000, 'a'), text = Words(500), large = std::string(3 << 20, 'b');
  // Builds a member whose headers may declare another size than the data has. With kTrueSize the
  // declared size is the real one; any other value is the lie under test.
  auto member = [](std::string data, std::uint16_t method, std::string packed,
                   std::uint64_t declared = crafted::kTrueSize) {
    ZipMember m =
        crafted::PackedMember("m.txt", std::move(data), crafted::kFile, method, std::move(packed));
    m.declared_size = declared;
    return m;
  };
  // The cases below pick these by position, lying[0] to lying[8], so a new one belongs at the end.
  // The first holds a good member before the bad one: whatever was written for ok.txt has to be
  // gone again after the failure. The last two hold 3 MiB of data and declare 1 MiB and 5 MiB, so
  // the lie comes out long after writing began.
  const std::vector<ZipMember> lying[] = {
      {{"ok.txt", "ok"}, member(big, kDeflated, crafted::DeflateStored(big), 10)},
      {member("abc", 0, "", 1000)},
      {member(text, kImploded, crafted::Implode(text, false), 100)},
      {member(text, kShrunk, crafted::Shrink(text), 20)},
      {member(text + "x", kShrunk, crafted::Shrink(text))},  // the check sum of other data
      {member(text, crafted::kReduced, "\x12\x34\x56\x78")},
      {member(text, 99, "\x12\x34\x56\x78")},
      // Several pieces in: past the first piece the data is written out.
      {member(large, kDeflated, crafted::DeflateStored(large), 1 << 20)},
      {member(large, kDeflated, crafted::DeflateStored(large), 5 << 20)},
  };
  // says is a piece of text the message must contain. It is set where several faults end in the
  // same exit code and the test has to know that the right one was found.
  struct Case {
    const char* name;
    std::string bytes;
    const char* says = nullptr;  // in the message, where it counts
  } cases[] = {
      {"bad check sum", flipped},
      {"local header of another method", other_method, "local header"},
      {"local header of another name", other_name, "local header"},
      {"data running into the central directory", overlong, "central directory"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"no archive at all", "this is not a zip file\r\n"},
      {"empty file", ""},
      {"a volume label that holds data", label, "a volume label that holds data"},
      {"deflated, grows past its declared size", crafted::Zip(lying[0])},
      {"stored, shorter than declared", crafted::Zip(lying[1])},
      {"imploded, grows past its declared size", crafted::Zip(lying[2])},
      {"shrunk, grows past its declared size", crafted::Zip(lying[3])},
      {"shrunk, bad check sum", crafted::Zip(lying[4])},
      {"reduced (PKZIP 0.9x): nothing decodes it", crafted::Zip(lying[5])},
      {"a method nothing knows", crafted::Zip(lying[6])},
      {"deflated, grows past its declared size megabytes in", crafted::Zip(lying[7]),
       "grows past the size the archive declares"},
      {"deflated, ends megabytes short of its declared size", crafted::Zip(lying[8]),
       "shorter than the archive declares"},
  };
  // Each round overwrites up.zip and relies on the round before having left the target empty,
  // which the last check of the round makes sure of.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work + "/up.zip", c.bytes);
    Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
    EXPECT_EQ(r.exit_code, archiver::kBadArchive) << r.output;
    if (c.says != nullptr) {
      EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    ExpectNothingLeftIn(lower);
  }
  Ran r = Run("PKUNZIP.EXE", " locked.zip ./lower");
  EXPECT_EQ(r.exit_code, archiver::kBadArchive)
      << "an encrypted archive cannot be re-packed: " << r.output;
  EXPECT_NE(r.output.find("encrypted"), std::string::npos) << r.output;
  ExpectNothingLeftIn(lower);
}

// Decoded here whole or left to libzip, member by member: what Info-ZIP
// writes streaming (sizes after the data, Zip64 marks in the local header)
// and bzip2 beside deflate in one archive.
TEST_F(Adapters, UnzipTakesStreamedAndBzip2MembersBesideWholeOnes) {
  const std::string big = Words(20000), small = Words(50);
  WriteFile(dir / "big.txt", big);
  WriteFile(dir / "small.txt", small);
  // The shell is there for the redirection, and gets the archive's path as $0, so no quoting of
  // that path is needed. -fd asks zip for data descriptors, and input read from "-" becomes a
  // member named "-", the name expected below.
  ASSERT_EQ(Tool({"sh", "-c", "zip -q -fd \"$0\" - <small.txt", work + "/streamed.zip"}, dir.path())
                .exit_code,
            0);
  Ran r = Run("PKUNZIP.EXE", " streamed.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(lower), (archtest::Listing{{"-", "f" + small}})) << Describe(Tree(lower));
  // bzip2 is a build-time choice of Info-ZIP's zip, so a refusal here says something about the
  // tool and not about the program tested. The streamed half has been checked by then.
  if (Tool({"zip", "-q", "-Z", "bzip2", work + "/mixed.zip", "big.txt"}, dir.path()).exit_code != 0)
    GTEST_SKIP() << "this zip packs no bzip2";
  // A second call on the same archive adds to it, so big.txt stays bzip2 and small.txt goes in
  // with zip's usual method.
  ASSERT_EQ(Tool({"zip", "-q", work + "/mixed.zip", "small.txt"}, dir.path()).exit_code, 0);
  // The target is removed and not made again: PKUNZIP.EXE creates a missing one.
  fs::remove_all(lower);
  r = Run("PKUNZIP.EXE", " mixed.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(lower), (archtest::Listing{{"big.txt", "f" + big}, {"small.txt", "f" + small}}))
      << Describe(Tree(lower));
}

TEST_F(Adapters, UnzipActsOnTheNamedFileOnly) {
  // unzip itself would try x.zip for a missing x.
  WriteFile(work + "/x.zip", crafted::Zip({{"a.txt", "a"}}));
  Ran r = Run("PKUNZIP.EXE", " x ./lower");
  EXPECT_NE(r.exit_code, 0) << r.output;
  ExpectNothingLeftIn(lower);
}

TEST_F(Adapters, UnzipMakesAMissingTarget) {
  WriteFile(work + "/up.zip", crafted::Zip({{"a.txt", "a"}}));
  // -d is accepted in front of the archive's name, whereas the usage test shows -x being turned
  // away in the same place.
  Ran r = Run("PKUNZIP.EXE", " -d up.zip ./fresh");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(work + "/fresh"), (std::map<std::string, std::string>{{"a.txt", "fa"}}));
}

TEST_F(Adapters, UnzipLeavesWhatTheTargetHeldAlone) {
  // The target now has a file a.txt and a folder sub, which each of the cases below runs into in
  // another way.
  WriteFile(lower + "/a.txt", "was there");
  fs::create_directory(lower + "/sub");
  WriteFile(lower + "/sub/old.txt", "old");
  const auto before = Tree(lower);
  // The first two cases put b.txt ahead of the member that clashes. An unpacker that wrote as it
  // went and stopped at the clash would leave b.txt behind, and the comparison with the earlier
  // tree would show it. The second case also settles that a folder already there is not merged
  // into.
  struct Case {
    const char* name;
    std::vector<ZipMember> members;
  } cases[] = {
      {"a file of that name", {{"b.txt", "new"}, {"a.txt", "over it"}, {"c.txt", "new"}}},
      {"a folder of that name", {{"b.txt", "new"}, {"sub/new.txt", "into it"}}},
      {"a file where a folder goes", {{"a.txt/x", "below it"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work + "/up.zip", crafted::Zip(c.members));
    Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
    // kCannotWork and not kBadArchive: nothing is wrong with the archive, the trouble is in the
    // place it should go to.
    EXPECT_EQ(r.exit_code, archiver::kCannotWork) << r.output;
    EXPECT_EQ(Tree(lower), before) << "the target now:\n" << Describe(Tree(lower));
  }
}

// Gives the permission bits with set-id and sticky, without the file type. A path that cannot be
// looked at gives 0, which matches none of the modes the tests ask for.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A member as a DOS tool would mark it: the host byte says DOS and the attributes are the DOS
// bits, where 0x01 is read-only, 0x10 a folder and 0x20 the archive bit. So 0x21 is a read-only
// file that has the archive bit.
ZipMember MadeOnDos(std::string name, std::string data, std::uint8_t attributes) {
  ZipMember m{std::move(name), std::move(data)};
  m.host = kMadeOnDos;
  m.dos_attributes = attributes;
  return m;
}

TEST_F(Adapters, DosNamesComeBackByteForByteAndStayDosMarked) {
  // Code page 437 names as PKZIP wrote them on DOS, with the archive bit,
  // a read-only file and a folder; nothing recodes them.
  const std::string accents = "\x80\x81\x82\xe1\xfe.TXT", read_only = "READ\x8e.ONL";
  const std::string folder = "D\x99R", inside = folder + "/IN\x81.TXT";
  WriteFile(work + "/dos.zip", crafted::Zip({MadeOnDos(accents, "accents", 0x20),
                                             MadeOnDos(read_only, "fixed", 0x21),
                                             MadeOnDos(folder + "/", "", 0x10),
                                             MadeOnDos(inside, "inside", 0x20),
                                             {"run.sh", "#!/bin/sh\n", 0100755}}));
  const archtest::Listing want = {{accents, "faccents"},
                                  {read_only, "ffixed"},
                                  {folder, "d"},
                                  {inside, "finside"},
                                  {"run.sh", "f#!/bin/sh\n"}};
  // DOS attributes know no Unix mode, so one is made from them: the read-only bit of 0x21 gives
  // 0444, other files get 0644 and the folder 0755. run.sh is the one member made on Unix and
  // brings its 0755 along.
  const std::map<std::string, mode_t> modes = {
      {accents, 0644}, {read_only, 0444}, {folder, 0755}, {inside, 0644}, {"run.sh", 0755}};
  // Used twice, after the first unpacking and after the archive packed from it was unpacked again,
  // so that a loss in either direction is caught by the same expectations.
  auto unpacked_as_wanted = [&] {
    EXPECT_EQ(Tree(lower), want) << Describe(Tree(lower));
    for (const auto& [name, mode] : modes) EXPECT_EQ(ModeOf(lower + "/" + name), mode) << name;
  };
  Ran r = Run("PKUNZIP.EXE", " dos.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  unpacked_as_wanted();

  // Packed again: what came from DOS is marked made on DOS, with the
  // attributes it had (the archive bit among them); the rest made on Unix,
  // with its mode.
  r = Run("PKZIP.EXE", " -ex again ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<archtest::ZipEntry> entries;
  std::string why;
  ASSERT_TRUE(archtest::ReadZipEntries(ReadFile(work + "/again.ZIP"), &entries, &why)) << why;
  // host is the upper byte of the "made by" field, 0 for DOS and 3 for Unix. For Unix the mode
  // sits in the upper 16 bits of the attributes. The order is that of the bytes taken as unsigned:
  // capitals before small letters, and 0x80 after both, so the accented name comes last.
  struct Marked {
    std::string name;
    unsigned host;
    std::uint32_t attributes;
  } marked[] = {
      // in the bytewise order of the names
      {folder + "/", 0, 0x10},       {inside, 0, 0x20},  {read_only, 0, 0x21},
      {"run.sh", 3, 0100755u << 16}, {accents, 0, 0x20},
  };
  ASSERT_EQ(entries.size(), std::size(marked));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(marked[i].name);
    EXPECT_EQ(entries[i].name, marked[i].name);
    EXPECT_EQ(entries[i].made_by >> 8, marked[i].host);
    EXPECT_EQ(entries[i].attributes, marked[i].attributes) << std::hex << entries[i].attributes;
    EXPECT_EQ(entries[i].flags & 0x0800, 0u) << "code page 437 names are not marked UTF-8";
  }
  ExpectZipIsTheTree(work + "/again.ZIP", lower);
  // And back again, the same.
  fs::remove_all(lower);
  // The target must be empty again, since the unpacker refuses names that are already there.
  fs::create_directory(lower);
  r = Run("PKUNZIP.EXE", " again.ZIP ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  unpacked_as_wanted();
}

TEST_F(Adapters, UnzipDecodesShrunkAndImplodedMembers) {
  // PKZIP 1.x's methods, which libzip lacks: one unzip run decodes them,
  // under plain names, and they land under their own raw names.
  // LONG.TXT is longer than the piece its check sum is read in.
  const std::string text = Words(700), bin = AllBytes().substr(0, 1500), long_text = Words(60000);
  // The flags are what tells a decoder how an imploded body was made: the value 2 means the larger
  // 8K window, the value 4 a separate tree for literals. IMPL4K.TXT therefore passes 0, IMPL8K.BIN
  // 2 and IMPLLIT.TXT 6. Wrong flags would make a good body undecodable.
  auto packed = [](std::string name, const std::string& data, std::uint16_t method,
                   std::string body, std::uint16_t flags = 0) {
    ZipMember m = MadeOnDos(std::move(name), data, 0x20);
    m.method = method;
    m.packed = std::move(body);
    m.flags = flags;
    return m;
  };
  // A link's target is its data, so here the target itself has to be decoded before the link can
  // be made.
  ZipMember link = crafted::PackedMember("lnk", "SHRUNK.TXT", crafted::kLink, kShrunk,
                                         crafted::Shrink("SHRUNK.TXT"));
  ZipMember read_only = packed("IMPL8K.BIN", bin, kImploded, crafted::Implode(bin, false), 2);
  // Read-only as well as imploded: the mode from the attributes has to reach a file that an
  // outside decoder unpacked, which the check for 0444 below confirms.
  read_only.dos_attributes = 0x21;
  WriteFile(
      work + "/old.zip",
      crafted::Zip({packed("SHRUNK.TXT", text, kShrunk, crafted::Shrink(text)),
                    packed("IMPL4K.TXT", text, kImploded, crafted::Implode(text, false)),
                    read_only,
                    packed("IMPLLIT.TXT", text, kImploded, crafted::Implode(text, true), 6),
                    packed("\x80\x81\xe1.TXT", text, kShrunk, crafted::Shrink(text)),
                    packed("LONG.TXT", long_text, kImploded, crafted::Implode(long_text, false)),
                    crafted::PackedMember("sub/deflated.txt", text, crafted::kFile, kDeflated,
                                          crafted::DeflateStored(text)),
                    link,
                    {"plain.txt", "stored"}}));
  Ran r = Run("PKUNZIP.EXE", " old.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(lower), (archtest::Listing{{"SHRUNK.TXT", "f" + text},
                                            {"IMPL4K.TXT", "f" + text},
                                            {"IMPL8K.BIN", "f" + bin},
                                            {"IMPLLIT.TXT", "f" + text},
                                            {"\x80\x81\xe1.TXT", "f" + text},
                                            {"LONG.TXT", "f" + long_text},
                                            {"sub", "d"},
                                            {"sub/deflated.txt", "f" + text},
                                            {"lnk", "lSHRUNK.TXT"},
                                            {"plain.txt", "fstored"}}))
      << Describe(Tree(lower));
  EXPECT_EQ(ModeOf(lower + "/IMPL8K.BIN"), 0444u);
  EXPECT_EQ(ModeOf(lower + "/SHRUNK.TXT"), 0644u);
  for (const auto& [path, what] : Tree(lower))
    EXPECT_EQ(path.find(".trovex-"), std::string::npos) << "left behind: " << path;
}

// The free space where `path` lies.
std::uint64_t FreeBytes(const std::string& path) {
  // f_bavail counts the blocks an ordinary user may still take, without those kept for root, in
  // units of f_frsize. A failure gives 0, which the callers read as a full disk: they do not skip,
  // and they build the smallest test archive.
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0) return 0;
  return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

// Outside decoders that note each start as a folder in `log` (a file
// would meet the size limit decoders run under), then run the real one
// (or, with `hang`, wait to be stopped): put first in PATH.
std::string FakeDecoders(const std::string& dir, const std::string& log, bool hang) {
  // Returns the PATH entry for the environment of the program under test. /usr/bin and /bin stay
  // in it because the scripts themselves need mkdir and sleep.
  fs::create_directories(dir);
  fs::create_directories(log);
  for (const char* tool : {"unzip", "nomarch", "unar"}) {
    const std::string path = dir + "/" + tool;
    // $$ is the process number of the script, so two starts of unzip make two folders, for example
    // unzip.1234 and unzip.1250, and both are counted. exec then replaces the shell, so a signal
    // sent to the decoder's process hits the real tool or the sleep directly and no shell stays
    // behind. The log path stands between single quotes and must not contain one.
    WriteFile(path,
              std::string("#!/bin/sh\nmkdir '") + log + "/" + tool + ".'$$\n" +
                  (hang ? "exec sleep 60\n" : std::string("exec /usr/bin/") + tool + " \"$@\"\n"));
    chmod(path.c_str(), 0755);
  }
  return "PATH=" + dir + ":/usr/bin:/bin";
}

// The decoders started, by name, in the order of their names.
std::string Started(const std::string& log) {
  // The folder unzip.1234 is cut at its first dot and gives "unzip". Two starts of one tool give
  // its name twice, so a test can compare the whole string and sees both which decoders ran and
  // how often.
  std::string started;
  for (const auto& [path, what] : Tree(log)) started += path.substr(0, path.find('.')) + "\n";
  return started;
}

// Counts starts by putting the noting scripts first in PATH. What is compared is the exact list of
// starts, so a program that called a decoder once per member would fail on old.zip, which has two
// shrunk members.
TEST_F(Adapters, EachCallStartsAtMostOneDecoder) {
  const std::string log = dir / "started";
  const std::vector<std::string> env = {FakeDecoders(dir / "bin", log, false), "LC_ALL=C"};
  const std::string text = Words(300);
  auto shrunk = [&text](std::string name) {
    return crafted::PackedMember(std::move(name), text, crafted::kFile, kShrunk,
                                 crafted::Shrink(text));
  };
  WriteFile(work + "/plain.zip", crafted::Zip({{"a.txt", "a"}, {"sub/b.txt", "b"}}));
  WriteFile(work + "/old.zip", crafted::Zip({shrunk("A.TXT"), {"b.txt", "b"}, shrunk("C.TXT")}));
  WriteFile(work + "/UP.ARC", crafted::Arc({{"A.TXT", "a"}, {"B.TXT", "b"}}));
  const struct {
    const char* program;
    const char* tail;
    const char* started;
  } cases[] = {
      {"PKUNZIP.EXE", " plain.zip ./lower", ""},       // libzip does it all
      {"PKUNZIP.EXE", " old.zip ./lower", "unzip\n"},  // once for both shrunk members
      {"pkunpak.EXE", " -e UP.ARC ./lower", "nomarch\n"},
      {"PKZIP.EXE", " -ex up ./lower/*.*", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + c.tail);
    // The log is emptied between rows, or the starts of earlier rows would count for the later
    // ones.
    fs::remove_all(log);
    fs::create_directory(log);
    // Not the fixture's Run, which passes kEnv and would therefore find the real tools without any
    // note being made.
    e2e::RunResult r = e2e::Run(arcs + "/" + c.program, SplitTail(c.tail), env, work);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Started(log), c.started);
    // The third letter is a Z only in PKZIP.EXE, which just reads the folder. The unpackers fill
    // it, and the next one would refuse the names it finds there.
    if (c.program[2] != 'Z') {
      fs::remove_all(lower);
      fs::create_directory(lower);
    }
  }
}

TEST_F(Adapters, AStopSignalRemovesWhatWasMade) {
  // SIGTERM while the outside decoder runs: it is stopped too, and the
  // private folder with the copy for it goes.
  const std::string started = dir / "started";
  const std::string path = FakeDecoders(dir / "bin", started, true);
  const std::string text = Words(300);
  WriteFile(work + "/old.zip",
            crafted::Zip({{"a.txt", "a"},
                          crafted::PackedMember("S.TXT", text, crafted::kFile, kShrunk,
                                                crafted::Shrink(text))}));
  const pid_t pid = StartApart("PKUNZIP.EXE", {"old.zip", "./lower"}, {path});
  // A failed fork must not get as far as kill(): there a pid of -1 means every process the caller
  // may signal.
  ASSERT_GE(pid, 0);
  // Waits up to ten seconds (1000 times 10 ms) for the note the decoder leaves when it starts, and
  // goes on as soon as it is there.
  for (int i = 0; i < 1000 && Started(started).empty(); ++i) usleep(10000);
  ASSERT_EQ(Started(started), "unzip\n") << "the decoder never started";
  // The note is made before the script turns into sleep, so it gets a moment to reach that point.
  usleep(50000);
  kill(pid, SIGTERM);
  ExpectEndedBySigterm(pid);
  ExpectNothingLeftIn(lower);
}

TEST_F(Adapters, AStopSignalWhilePackingOnManyThreadsLeavesNoArchive) {
  // Enough to keep every packing thread busy for a while.
  const std::string text = Words(200000);
  // Sixty files of some megabyte each, all with the same text. The time it takes to pack them is
  // the window in which the signal has to arrive.
  for (int i = 0; i < 60; ++i) WriteFile(lower + "/f" + std::to_string(i) + ".txt", text);
  // While packing, the archive grows under this name beside its final one: a dot, the archive's
  // name, then .pkzip. Its appearance is the sign that the work has begun.
  const std::string part = work + "/.up.ZIP.pkzip";
  const pid_t pid = StartApart("PKZIP.EXE", {"-ex", "up", "./lower/*.*"}, {});
  ASSERT_GE(pid, 0);
  for (int i = 0; i < 1000 && !e2e::Exists(part); ++i) usleep(5000);
  ASSERT_TRUE(e2e::Exists(part)) << "the packing never began";
  usleep(20000);
  // The packing threads hold the stop signals: the main thread takes them.
  int packers = 0;
  // Linux lists one folder per thread here, named by thread number. The first thread has the
  // number of the process, and is left out because it is the one meant to receive the signals.
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    if (task.path().filename() == std::to_string(pid)) continue;
    ++packers;
    std::istringstream status(ReadFile(task.path() / "status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigBlk:", 0) == 0) {
        // SigBlk is a hexadecimal mask in which signal n has bit n - 1. SIGHUP (1), SIGINT (2) and
        // SIGTERM (15) held together give 0x4003. The seven characters cut off are the label with
        // its colon, and stoull passes over the tab after it.
        const unsigned long long held = std::stoull(line.substr(7), nullptr, 16);
        for (int sig : {SIGHUP, SIGINT, SIGTERM})
          EXPECT_TRUE(held >> (sig - 1) & 1) << task.path() << " takes signal " << sig;
      }
  }
  cpu_set_t cpus;
  // With a single CPU the packing runs on the writing thread, so finding no other thread is a
  // fault only where there is more than one CPU to use.
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1) {
    EXPECT_GT(packers, 0) << "no packing thread to look at";
  }
  kill(pid, SIGTERM);
  ExpectEndedBySigterm(pid);
  // Neither the half-made work file nor an archive under the final name may exist: someone who
  // finds up.ZIP has to be able to take it for a whole one.
  EXPECT_FALSE(e2e::Exists(part));
  EXPECT_FALSE(e2e::Exists(work + "/up.ZIP"));
}

TEST_F(Adapters, AnArchiveThatDoesNotFitUnpacksNothing) {
  // The sizes the archive declares count, before anything is unpacked: a
  // zip declaring 2^60 bytes of a small deflated member, and ARC members of
  // 4 GiB each, more of them than the disk has room for.
  const std::uint64_t free_bytes = FreeBytes(work);
  if (free_bytes >= (std::uint64_t{1} << 50))
    GTEST_SKIP() << "the scratch disk has more than 2^50 bytes free";
  ZipMember huge = crafted::PackedMember("huge.bin", "x", crafted::kFile, kDeflated,
                                         crafted::DeflateStored("x"));
  huge.declared_size = std::uint64_t{1} << 60;
  WriteFile(work + "/huge.zip", crafted::Zip({{"small.txt", "small"}, huge}));
  std::string arc;
  // Each member claims 4,294,967,295 bytes, and two more than the whole quotient are made, so
  // their sum is above the free space. With 10 GiB free the quotient is 2, and four members claim
  // about 16 GiB. One ARC member alone cannot claim more than its 32-bit field holds.
  for (std::uint64_t i = 0, n = free_bytes / 0xffffffffu + 2; i < n; ++i) {
    arc += crafted::Arc({{"F" + std::to_string(i), ""}});
    arc.resize(arc.size() - 2);  // no end mark yet
    // An ARC header has 29 bytes, and with no data behind it and the end mark cut off it is the
    // last thing in the string. Its bytes 25 to 28 are the unpacked size, so setting them to 0xff
    // claims the largest size there is.
    for (int k = 25; k < 29; ++k) arc[arc.size() - 29 + k] = '\xff';
  }
  // One end mark for the whole archive, a 0x1a followed by a zero in the place of a method, where
  // each separate archive had its own.
  arc += "\x1a";
  arc += '\0';
  WriteFile(work + "/HUGE.ARC", arc);
  for (const auto& [program, tail] : std::vector<std::pair<std::string, std::string>>{
           {"PKUNZIP.EXE", " huge.zip ./lower"}, {"pkunpak.EXE", " -e HUGE.ARC ./lower"}}) {
    SCOPED_TRACE(program);
    Ran r = Run(program, tail);
    // A code of its own, apart from a bad archive and from a disk that fills up during the work:
    // the answer comes from comparing numbers before the first write.
    EXPECT_EQ(r.exit_code, archiver::kDoesNotFit) << r.output;
    EXPECT_NE(r.output.find("free"), std::string::npos) << r.output;
    ExpectNothingLeftIn(lower);
  }
}

// --- pkunpak.EXE and PAK.EXE ----------------------------------------------

struct ArcFile {
  std::string name, data;
};

TEST_F(Adapters, ArcUnpackersDecodeEveryArcMethodByteForByte) {
  if (!HasTool("arc")) GTEST_SKIP() << "needs arc to make ARC files (apt-get install arc)";
  const std::string src = dir / "src";
  fs::create_directories(src);
  // The contents are chosen so that arc, which picks the method itself, uses the one named beside
  // each file. The listing check below makes sure it did.
  const std::vector<ArcFile> files = {
      {"README.TXT", Words(3000)},  // crunched
      {"RUN.DAT", "AAAAAAAAAA"},    // packed
      {"Mixed.Dat",
       [] {  // squeezed: few letters, no order
         std::string s;
         unsigned seed = 7;
         // The top bits of the seed, taken as a number from 0 to 7, pick a letter: 0 to 3 give a,
         // 4 and 5 give b, 6 gives c and 7 the blank. Half of the text is thus the letter a, but
         // in no pattern, which suits a code by letter frequency better than one that looks for
         // repeated strings.
         for (int i = 0; i < 3000; ++i) s += "aaaabbc d\n"[(seed = seed * 69069u + 1u) >> 28 & 7];
         return s;
       }()},
      {"ALL.BIN", AllBytes()},            // stored
      {"SQUASH.TXT", Words(2000) + "."},  // squashed
      {"LONG.TXT", Words(60000)},         // longer than the piece its check sum is read in
  };
  for (const ArcFile& f : files) WriteFile(src + "/" + f.name, f.data);
  // Three calls because the method is asked for per call: the plain one lets arc choose, the s in
  // the second stores, the q in the third squashes.
  ASSERT_EQ(Tool({"arc", "aw", "GAMES.ARC", "README.TXT", "RUN.DAT", "Mixed.Dat", "LONG.TXT"}, src)
                .exit_code,
            0);
  ASSERT_EQ(Tool({"arc", "asw", "GAMES.ARC", "ALL.BIN"}, src).exit_code, 0);
  ASSERT_EQ(Tool({"arc", "aqw", "GAMES.ARC", "SQUASH.TXT"}, src).exit_code, 0);
  // Without this a newer or differently built arc could pick other methods, and the test would go
  // on passing while no longer covering some of them.
  e2e::RunResult listing = Tool({"nomarch", "-lv", "GAMES.ARC"}, src);
  for (const char* method : {"(Stored)", "(Packed)", "(Squeezed)", "(Crunched)", "(Squashed)"})
    ASSERT_NE(listing.output.find(method), std::string::npos)
        << "the test archive lacks a member " << method << ":\n"
        << listing.output;
  fs::copy_file(src + "/GAMES.ARC", work + "/GAMES.ARC");
  fs::copy_file(src + "/GAMES.ARC", work + "/-x.pak");

  std::map<std::string, std::string> want;
  for (const ArcFile& f : files) want[f.name] = "f" + f.data;
  // The tails vary in what must make no difference: two blanks, a capital letter, ".//lower" and
  // "lower" for the same target, and an archive name that starts with a dash.
  struct Case {
    const char* program;
    const char* tail;
  } cases[] = {
      {"pkunpak.EXE", " -e GAMES.ARC ./lower"},
      {"PAK.EXE", " e  GAMES.ARC ./lower"},  // " e " + " " + name, as cleaner builds it
      {"PAK.EXE", " e  -x.pak ./lower"},
      {"pkunpak.EXE", " -x GAMES.ARC .//lower"},
      {"PAK.EXE", " X GAMES.ARC lower"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + c.tail);
    Ran r = Run(c.program, c.tail);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Tree(lower), want) << Describe(Tree(lower));
    fs::remove_all(lower);
    fs::create_directory(lower);
  }
}

// Like HostileZip, for ARC files. The same archive goes through both names of the unpacker, and
// both have to treat it alike.
struct HostileArc {
  const char* name;
  std::vector<ArcMember> members;
  bool unpacks;
  std::map<std::string, std::string> expect;
  // Set for rows with crushed members, which are decoded with the help of unar. Where unar or lsar
  // is not installed such a row is skipped, and the others still run.
  bool needs_unar = false;
};

void PrintTo(const HostileArc& c, std::ostream* os) { *os << c.name; }

class HostileArcs : public Adapters, public ::testing::WithParamInterface<HostileArc> {};

TEST_P(HostileArcs, NothingLandsOutsideTheTarget) {
  const HostileArc& c = GetParam();
  if (c.needs_unar && (!HasTool("unar") || !HasTool("lsar")))
    GTEST_SKIP() << "needs unar for PAK's crushed members (apt-get install unar)";
  WriteFile(work + "/UP.PAK", crafted::Arc(c.members));
  const auto before = AllButLower();
  // Both programs get the same file and differ in the tail alone: PAK.EXE takes its command as a
  // bare letter, pkunpak.EXE as an option.
  for (const char* program : {"PAK.EXE", "pkunpak.EXE"}) {
    SCOPED_TRACE(program);
    Ran r = Run(program,
                std::string(program) == "PAK.EXE" ? " e  UP.PAK ./lower" : " -e UP.PAK ./lower");
    if (c.unpacks) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(Tree(lower), c.expect) << "unpacked:\n" << Describe(Tree(lower));
    } else {
      EXPECT_EQ(r.exit_code, archiver::kBadArchive) << r.output;
      ExpectNothingLeftIn(lower);
    }
    EXPECT_EQ(AllButLower(), before) << "outside the target now:\n" << Describe(AllButLower());
    // The second program has to start from an empty target too, or it would be refused for names
    // the first one left.
    fs::remove_all(lower);
    fs::create_directory(lower);
  }
}

// Two long runs of one character inside ordinary text, 117 bytes in all, as data for the crushed
// members below.
const std::string kRuns =
    "Hello " + std::string(60, '=') + " crushed " + std::string(40, '-') + "\r\n";

// In a member the third value is the method, 2 being plain storage, and a true after it spoils the
// check sum. The true at the end of a row is needs_unar. The rows with crushed members named
// upwards or from the root repeat the name checks for data that takes the way through the outside
// decoder, where the names could be treated differently.
INSTANTIATE_TEST_SUITE_P(
    Uploads, HostileArcs,
    ::testing::Values(
        // An ARC name is one file name: a slash cannot be in one, and DOS
        // would take a backslash for a folder.
        HostileArc{"SlashUpwardsIsRefused", {{"OK.TXT", "ok"}, {"../EVIL.TXT", "a"}}, false, {}},
        HostileArc{"SlashFromTheRootIsRefused", {{"/ABS.TXT", "b"}}, false, {}},
        HostileArc{"BackslashIsRefused", {{"..\\WIN.TXT", "c"}}, false, {}},
        HostileArc{"ControlCharacterIsRefused", {{"A\tB.TXT", "c"}}, false, {}},
        HostileArc{"Cp437NamesKeepTheirBytes",
                   {{"\x80\x81\x82\xe1.TXT", "a"}, {"\xfe\x9b.DAT", "b"}},
                   true,
                   {{"\x80\x81\x82\xe1.TXT", "fa"}, {"\xfe\x9b.DAT", "fb"}}},
        HostileArc{"DotNames", {{"..", "a"}, {".", "b"}}, false, {}},
        HostileArc{"TwiceTheSameNameWouldLoseOne", {{"A.TXT", "one"}, {"A.TXT", "two"}}, false, {}},
        HostileArc{"NamesDifferingOnlyInCase",
                   {{"A.TXT", "upper"}, {"a.txt", "lower"}},
                   true,
                   {{"A.TXT", "fupper"}, {"a.txt", "flower"}}},
        HostileArc{"MemberNamedLikeAnOption", {{"-d", "dash"}}, true, {{"-d", "fdash"}}},
        HostileArc{"BadCheckSum", {{"OK.TXT", "fine"}, {"BAD.TXT", "hello", 2, true}}, false, {}},
        HostileArc{"Crushed",
                   {{"HELLO.TXT", kRuns, crafted::kCrushed}},
                   true,
                   {{"HELLO.TXT", "f" + kRuns}},
                   true},
        HostileArc{"StoredAndCrushed",
                   {{"HELLO.TXT", kRuns, crafted::kCrushed}, {"PLAIN.TXT", "plain"}},
                   true,
                   {{"HELLO.TXT", "f" + kRuns}, {"PLAIN.TXT", "fplain"}},
                   true},
        HostileArc{"CrushedWithABadCheckSum",
                   {{"HELLO.TXT", kRuns, crafted::kCrushed, true}},
                   false,
                   {},
                   true},
        HostileArc{
            "CrushedNamedUpwards", {{"..\\..\\EVIL", kRuns, crafted::kCrushed}}, false, {}, true},
        HostileArc{
            "CrushedNamedFromTheRoot", {{"/tmp/EVIL", kRuns, crafted::kCrushed}}, false, {}, true},
        HostileArc{"CrushedTwiceTheSameName",
                   {{"A.TXT", kRuns, crafted::kCrushed}, {"A.TXT", kRuns + "x", crafted::kCrushed}},
                   false,
                   {},
                   true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Adapters, ArcUnpackersFailOnDamageAndLeaveNothing) {
  // A.TXT takes 29 bytes of header and 300 of data, so the cut at 100 bytes in the first case
  // falls into its data.
  const std::string good = crafted::Arc({{"A.TXT", std::string(300, 'a')}, {"B.TXT", "b"}});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut short", good.substr(0, 100)},
      {"no archive at all", "this is not an archive\r\n"},
      {"empty file", ""},
      {"unknown method",
       [] {
         std::string s = crafted::Arc({{"A.TXT", "aaaa"}});
         // The second byte of a header is the method.
         s[1] = 12;
         return s;
       }()},
      {"declares less than it holds",
       [] {
         std::string s = crafted::Arc({{"A.TXT", std::string(3000, 'a')}});
         // The unpacked size starts at offset 25, low byte first. 3000 is 0x0bb8, so two bytes
         // have to change to make it 10: the 0xb8 becomes 10 and the 0x0b becomes 0.
         s[25] = 10;  // the unpacked size: 10 bytes
         s[26] = 0;
         return s;
       }()},
      {"declares more than it holds",
       [] {
         std::string s = crafted::Arc({{"A.TXT", "aaaa"}});
         // The size was 4, which lies wholly in the lowest byte, so one byte is enough to make it
         // 40.
         s[25] = 40;
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work + "/BAD.ARC", c.bytes);
    // The character after the leading blank decides which program fits the tail: a dash belongs to
    // pkunpak.EXE, the bare letter to PAK.EXE.
    for (const char* tail : {" -e BAD.ARC ./lower", " e  BAD.ARC ./lower"}) {
      Ran r = Run(tail[1] == '-' ? "pkunpak.EXE" : "PAK.EXE", tail);
      EXPECT_EQ(r.exit_code, archiver::kBadArchive) << tail << "\n" << r.output;
      ExpectNothingLeftIn(lower);
    }
  }
}

// --- PKZIP.EXE ------------------------------------------------------------

TEST_F(Adapters, ZipStoresTheWholeTreeWithLinksAsLinks) {
  // Packs the target folder itself, filled with odd names and three links. /etc is a folder full
  // of files, so a packer that followed links would give itself away with many members.
  MakeOddTree(lower);
  fs::create_symlink("/etc/hostname", lower + "/hn");
  fs::create_symlink("/etc", lower + "/etc");
  fs::create_symlink("../../outside", lower + "/up");
  // The three tails name the same folder with and without "./" and with either pattern. "*.*" has
  // to mean everything, as on DOS, including names with no dot such as -d.
  for (const char* tail : {" -eb4 -ea4 up ./lower/*.*", " -ex up lower/*.*", " up ./lower/*"}) {
    SCOPED_TRACE(tail);
    Ran r = Run("PKZIP.EXE", tail);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string check = dir / "check";
    fs::remove_all(check);
    fs::create_directory(check);
    // Info-ZIP's unzip does the unpacking here, so a mistake shared by this project's packer and
    // unpacker cannot cancel itself out.
    ASSERT_EQ(Tool({"unzip", "-qq", work + "/up.ZIP", "-d", check}, dir.path()).exit_code, 0);
    EXPECT_EQ(Tree(check), Tree(lower)) << "packed:\n" << Describe(Tree(check));
    e2e::RunResult list = Tool({"unzip", "-Z1", work + "/up.ZIP"}, dir.path());
    // The link called etc is listed without a slash. A name holding "etc/" means that something
    // below /etc was packed.
    EXPECT_EQ(list.output.find("etc/"), std::string::npos) << "followed a link:\n" << list.output;
    ExpectZipIsTheTree(work + "/up.ZIP", lower);
    // Removed so that each tail has to make the archive anew, and a run that made nothing cannot
    // be judged by the previous one's result.
    fs::remove(work + "/up.ZIP");
  }
}

TEST_F(Adapters, ZipMakesTheTargetAfresh) {
  WriteFile(lower + "/new.txt", "new");
  WriteFile(work + "/old.txt", "stale");
  // zip itself adds to an archive that exists, so old.txt would survive if the packer worked that
  // way. The listing below wants new.txt and nothing else.
  ASSERT_EQ(Tool({"zip", "-q", "up.ZIP", "old.txt"}, work).exit_code, 0);
  Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tool({"unzip", "-Z1", "up.ZIP"}, work).output, "new.txt\n");

  // A link in the target's place is replaced, not written through.
  WriteFile(outside + "/victim.zip", "not to be touched");
  // The final name is now a link to a file outside. Opening it for writing would destroy that
  // file, whereas putting a finished archive in its place replaces the link alone.
  fs::create_symlink(outside + "/victim.zip", work + "/link.ZIP");
  r = Run("PKZIP.EXE", " link ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(fs::is_symlink(work + "/link.ZIP"));
  EXPECT_EQ(Tool({"unzip", "-Z1", "link.ZIP"}, work).output, "new.txt\n");
  EXPECT_EQ(ReadFile(outside + "/victim.zip"), "not to be touched");

  // What a killed run left under the work name (a file, or the folder an
  // older version used) is cleared; a link there is not followed.
  WriteFile(work + "/.up.ZIP.pkzip", "half an archive");
  fs::create_directories(work + "/.link.ZIP.pkzip/sub");
  WriteFile(work + "/.link.ZIP.pkzip/sub/new.zip", "half");
  fs::create_symlink(outside + "/victim.zip", work + "/.other.ZIP.pkzip");
  for (const char* tail : {" up ./lower/*.*", " link ./lower/*.*", " other ./lower/*.*"}) {
    r = Run("PKZIP.EXE", tail);
    ASSERT_EQ(r.exit_code, 0) << tail << "\n" << r.output;
  }
  EXPECT_EQ(Tool({"unzip", "-Z1", "up.ZIP"}, work).output, "new.txt\n");
  EXPECT_EQ(ReadFile(outside + "/victim.zip"), "not to be touched");
  for (const auto& [path, what] : Tree(work))
    EXPECT_EQ(path.find(".pkzip"), std::string::npos) << "left behind: " << path;
}

TEST_F(Adapters, ZipTakesTheCommentFromStandardInputByteForByte) {
  WriteFile(lower + "/a.txt", "a");
  // The frame uses the line characters of code page 437, which are single bytes above 0x7f there.
  // The comment has to arrive in these bytes with no conversion, including the odd return, return,
  // line feed at its start.
  const std::string box = std::string("\r\r\n") + std::string("╔═══════════╗\r\n"_cp) +
                          std::string("║  the board ║\r\n"_cp) +
                          std::string("╚═══════════╝\r\n"_cp) + "\r\n";
  // The cases are inputs that reading by lines would alter. A line with a single dot ends a
  // comment typed into Info-ZIP's zip, so it shows whether the text was passed through such a
  // prompt. The NUL case gives its length of 12 (6 + 1 + 5), as the literal would otherwise end
  // after "before".
  struct Case {
    const char* name;
    std::string comment;
  } cases[] = {
      {"cleaner's comment file", box},
      {"a line that is a dot", "first\r\n.\r\nafter the dot\r\n"},
      {"lone line feeds and returns", "a\nb\rc\r\n\n"},
      {"no line end at the end", "just text"},
      {"a NUL byte", std::string("before\0after", 12)},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir / "comment", c.comment);
    Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.* -z", dir / "comment");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string zip = ReadFile(work + "/up.ZIP");
    EXPECT_EQ(ZipComment(zip), c.comment);
    EXPECT_EQ(Tool({"unzip", "-tqq", "up.ZIP"}, work).exit_code, 0);
  }
  // unzip shows the cleaner's comment as its lines.
  WriteFile(dir / "comment", box);
  // Packed once more because the loop ended with the empty comment.
  ASSERT_EQ(Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.* -z", dir / "comment").exit_code, 0);
  e2e::RunResult shown = Tool({"unzip", "-z", "up.ZIP"}, work);
  EXPECT_NE(
      shown.output.find(std::string("\n\n") + std::string("╔═══════════╗\n"_cp) +
                        std::string("║  the board ║\n"_cp) + std::string("╚═══════════╝\n"_cp)),
      std::string::npos)
      << shown.output;
}

TEST_F(Adapters, ZipWithoutZReadsNoCommentAndLeavesInputAlone) {
  WriteFile(lower + "/a.txt", "a");
  WriteFile(dir / "input", "not a comment\r\n");
  // The input has text waiting, so a packer that read it without being told to by -z would put it
  // into the archive as its comment.
  Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*", dir / "input");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ZipComment(ReadFile(work + "/up.ZIP")), "");
}

TEST_F(Adapters, ZipMapsPkCompressionOptions) {
  WriteFile(lower + "/words.txt", Words(40000));
  WriteFile(lower + "/more.txt", Words(9000) + AllBytes());
  // Each option packs as its group does, the last one given counting; the
  // groups pack smaller and smaller from store to best.
  struct Case {
    const char* options;
    const char* group;
  } cases[] = {
      {" -eb4 -ea4 ", "best"}, {" -ex ", "best"},      {" -EX ", "best"},
      {" -e ", "best"},        {" -ea ", "best"},      {" -eb8 ", "best"},
      {" -en ", "normal"},     {" ", "normal"},        {" -ef ", "fast"},
      {" -es ", "super fast"}, {" -e0 ", "store"},     {" -a -r -p -ex ", "best"},
      {" -e0 -ex ", "best"},   {" -ex -e0 ", "store"}, {" -ES -EN ", "normal"},
  };
  // The first row of a group sets the size for it; the later ones are compared with that.
  std::map<std::string, std::uintmax_t> size_of;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Ran r = Run("PKZIP.EXE", std::string(c.options) + "up ./lower/*.*");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::uintmax_t size = fs::file_size(work + "/up.ZIP");
    // emplace stores the size if the group is new and otherwise leaves the old one, and in both
    // cases hands back what is stored. " -eb4 -ea4 " thus sets "best", and " -ex " after it is
    // measured against that number.
    EXPECT_EQ(size, size_of.emplace(c.group, size).first->second)
        << "packed otherwise than " << c.group;
    ExpectZipIsTheTree(work + "/up.ZIP", lower);
  }
  // Strictly smaller at each step, so two levels that fell together into one would fail here
  // although each group agrees within itself.
  EXPECT_GT(size_of["store"], size_of["super fast"]);
  EXPECT_GT(size_of["super fast"], size_of["fast"]);
  EXPECT_GT(size_of["fast"], size_of["normal"]);
  EXPECT_GT(size_of["normal"], size_of["best"]);
}

TEST_F(Adapters, BestPacksSmallerThanZipsBest) {
  // What uploads hold: program sources and a program (this project's own).
  for (const fs::directory_entry& f : fs::directory_iterator(e2e::Source("archivers")))
    if (f.path().extension() == ".cc")
      fs::copy_file(f.path(), lower + "/" + f.path().filename().string());
  fs::copy_file(e2e::Built("FILOMEND"), lower + "/FILOMEND");
  Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ExpectZipIsTheTree(work + "/up.ZIP", lower);
  // -X keeps extra fields out of the reference archive and -y stores links as links, so the
  // difference in size comes from the packing and not from what else is recorded.
  ASSERT_EQ(Tool({"zip", "-q", "-r", "-y", "-X", "-9", dir / "ref.zip", "."}, lower).exit_code, 0);
  EXPECT_LT(fs::file_size(work + "/up.ZIP"), fs::file_size(dir / "ref.zip"));
}

TEST_F(Adapters, ZipOfAnEmptyDirectoryIsAnEmptyArchive) {
  WriteFile(dir / "comment", "empty\r\n");
  Ran r = Run("PKZIP.EXE", " -ex up ./lower/*.* -z", dir / "comment");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string zip = ReadFile(work + "/up.ZIP");
  // An archive with no members is the end record alone, so its signature stands at the very start.
  EXPECT_EQ(zip.substr(0, 4), "PK\5\6");
  EXPECT_EQ(ZipComment(zip), "empty\r\n");
  // The end record has 22 bytes, followed by the comment: five letters, a return and a line feed.
  EXPECT_EQ(zip.size(), 22u + 7u);
}

TEST_F(Adapters, ZipTakesNoNameForAnOption) {
  WriteFile(lower + "/a.txt", "a");
  for (const char* tail :
       {" -eb4 -ea4 -x ./lower/*.*", " -z ./lower/*.*", " \"my up\" ./lower/*.*"}) {
    SCOPED_TRACE(tail);
    Ran r = Run("PKZIP.EXE", tail);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  // The "./" is for unzip, which would take a name starting with a dash for options of its own.
  EXPECT_EQ(Tool({"unzip", "-Z1", "./-x.ZIP"}, work).output, "a.txt\n");
  EXPECT_EQ(Tool({"unzip", "-Z1", "./-z.ZIP"}, work).output, "a.txt\n");
  EXPECT_EQ(Tool({"unzip", "-Z1", "my up.ZIP"}, work).output, "a.txt\n");
}

TEST_F(Adapters, ZipFailsWhenItCannotPackEverything) {
  WriteFile(lower + "/a.txt", "a");
  // Each case has to fail without leaving up.ZIP: a source folder that does not exist, a target
  // folder that does not exist, and a pattern that asks for a part of the folder, which must not
  // be answered with the whole.
  struct Case {
    const char* name;
    const char* tail;
  } cases[] = {
      {"no such directory", " up ./nowhere/*.*"},
      {"target directory missing", " nowhere/up ./lower/*.*"},
      {"a pattern that is not DIR/*.*", " up ./lower/*.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran r = Run("PKZIP.EXE", c.tail);
    EXPECT_NE(r.exit_code, 0) << r.output;
    EXPECT_FALSE(e2e::Exists(work + "/up.ZIP"));
  }
  if (!CanRunAsAUser()) GTEST_SKIP() << "needs setpriv to run as a user that is not root";
  WriteFile(lower + "/secret.txt", "s");
  // This first run has to succeed: it makes the archive that the second one must leave alone, with
  // secret.txt in it.
  Ran r = RunAsUser("PKZIP.EXE", " up ./lower/*.*");  // makes the files the user's
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // Shut only now, after the good run. The owner still is the user, but a mode of 0 keeps even the
  // owner from reading.
  ASSERT_EQ(chmod((lower + "/secret.txt").c_str(), 0), 0);
  r = RunAsUser("PKZIP.EXE", " up ./lower/*.*");
  EXPECT_NE(r.exit_code, 0) << "zip leaves out what it cannot read: " << r.output;
  // secret.txt in the listing shows that this is still the first archive. One made without the
  // unreadable file would be smaller, look whole, and lose the file for good.
  const std::string kept = Tool({"unzip", "-Z1", "up.ZIP"}, work).output;
  EXPECT_NE(kept.find("secret.txt\n"), std::string::npos)
      << "the archive there was stays: " << kept;
}

TEST_F(Adapters, UnpackedFilesAndFoldersStayReadableForThePacker) {
  if (!CanRunAsAUser()) GTEST_SKIP() << "needs setpriv to run as a user that is not root";
  // Modes an upload may carry: a folder and files nobody may read.
  WriteFile(work + "/up.zip", crafted::Zip({{"locked/", "", 040000},
                                            {"locked/inner.txt", "inner", 0100000},
                                            {"noread.txt", "no read", 0100200}}));
  Ran r = RunAsUser("PKUNZIP.EXE", " up.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  r = RunAsUser("PKZIP.EXE", " -eb4 -ea4 new ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string check = dir / "check";
  fs::create_directory(check);
  ASSERT_EQ(Tool({"unzip", "-qq", work + "/new.ZIP", "-d", check}, dir.path()).exit_code, 0);
  // unzip gives folders the modes the archive holds, so they are opened here before Tree looks
  // into them, the outer one first.
  for (const std::string& d : {check, check + "/locked"}) chmod(d.c_str(), 0755);
  EXPECT_EQ(Tree(check),
            (archtest::Listing{
                {"locked", "d"}, {"locked/inner.txt", "finner"}, {"noread.txt", "fno read"}}));
}

void SetTime(const std::string& path, std::time_t t) {
  // The first entry is the access time, which is left as it is, the second the time of last
  // change, set to a whole second. AT_SYMLINK_NOFOLLOW sets the time of a link itself and not of
  // the file it points to.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(Adapters, ZipFieldsAreExactAndItsTableMatchesTheTree) {
  if (!HasTool("python3")) GTEST_SKIP() << "needs python3 to read the archive with zipfile";
  std::string noise;
  // Noise that deflate cannot shrink, taken from the top eight bits of each step since those vary
  // most. It leads to the "stored" entry expected for noise.bin below.
  unsigned seed = 99;
  for (int i = 0; i < 5000; ++i)
    noise += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  // The modes are set one by one with chmod afterwards, so the umask the test runs under has no
  // say in the attributes expected below.
  const struct {
    const char* name;
    std::string data;
    mode_t mode;
  } files[] = {
      {"a.txt", Words(3000), 0644},
      {"noise.bin", noise, 0644},
      {"empty", "", 0644},
      {"ro.txt", "read only\r\n", 0444},
      {"run.sh", "#!/bin/sh\n", 0755},
      {"priv", "private", 0600},
      {"d/x", Words(50), 0644},
      {"caf\xc3\xa9.txt", "utf-8", 0644},
      {"\x80\x82.TXT", "cp437", 0644},
  };
  // d gets an ordinary mode and a file inside, p a private mode and no contents. Their entries
  // differ in host and attributes for that reason.
  fs::create_directory(lower + "/d");
  fs::create_directory(lower + "/p");
  ASSERT_EQ(chmod((lower + "/d").c_str(), 0755), 0);
  ASSERT_EQ(chmod((lower + "/p").c_str(), 0700), 0);
  for (const auto& f : files) {
    WriteFile(lower + "/" + f.name, f.data);
    ASSERT_EQ(chmod((lower + "/" + f.name).c_str(), f.mode), 0);
  }
  fs::create_symlink("a.txt", lower + "/l");
  SetTime(lower + "/a.txt", 667823415);  // 1991-03-01 10:30:15 UTC: rounded down to :14
  SetTime(lower + "/empty", 157766400);  // 1975: before DOS's first day
  SetTime(lower + "/l", 700000001);
  // The folders come last: creating a file inside a folder changes the folder's own time.
  for (const char* d : {"/d", "/p"}) SetTime(lower + d, 600000000);

  Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string zip = ReadFile(work + "/up.ZIP");
  std::vector<archtest::ZipEntry> entries;
  std::string why;
  ASSERT_TRUE(archtest::ReadZipEntries(zip, &entries, &why)) << why;
  constexpr unsigned kDos = 0, kUnix = 3, kStored = 0;
  // The rules behind the rows: modes 0644 and 0755 for a folder are marked as made on DOS, 0444
  // becomes the DOS read-only bit 0x01, and other modes and links are marked Unix with the mode in
  // the upper 16 bits. Version 20 is needed for deflate and for folders, 10 otherwise. Short files
  // are stored, because deflate would not make them smaller. A name gets the UTF-8 flag only if it
  // is valid UTF-8 beyond ASCII, which "\x80\x82" is not.
  const struct {
    const char* name;
    unsigned method, needed, host;
    std::uint32_t attributes;
    bool utf8;
  } want[] = {
      // in the bytewise order of the names, folders before what they hold
      {"a.txt", kDeflated, 20, kDos, 0, false},
      {"caf\xc3\xa9.txt", kStored, 10, kDos, 0, true},
      {"d/", kStored, 20, kDos, 0x10, false},
      {"d/x", kDeflated, 20, kDos, 0, false},
      {"empty", kStored, 10, kDos, 0, false},
      {"l", kStored, 10, kUnix, 0120777u << 16, false},
      {"noise.bin", kStored, 10, kDos, 0, false},
      {"p/", kStored, 20, kUnix, 040700u << 16 | 0x10, false},
      {"priv", kStored, 10, kUnix, 0100600u << 16, false},
      {"ro.txt", kStored, 10, kDos, 0x01, false},
      {"run.sh", kStored, 10, kUnix, 0100755u << 16, false},
      {"\x80\x82.TXT", kStored, 10, kDos, 0, false},
  };
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const archtest::ZipEntry& e = entries[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e.name, want[i].name);
    // Programs that read from the front see the local headers and others the central directory, so
    // both have to tell the same.
    EXPECT_TRUE(e.local_matches) << "the local header differs, or has an extra field";
    EXPECT_EQ(e.method, want[i].method);
    EXPECT_EQ(e.needed, want[i].needed) << "version needed";
    EXPECT_EQ(e.made_by >> 8, want[i].host) << "made on";
    EXPECT_EQ(e.attributes, want[i].attributes) << std::hex << e.attributes;
    EXPECT_EQ((e.flags & 0x0800) != 0, want[i].utf8) << "UTF-8 flag";
    // Bit 0 marks encryption and bit 3 sizes that follow the data. The next line allows just bits
    // 1 and 2, which record the deflate level, and bit 11 for UTF-8 names: 2 + 4 + 0x800 = 0x806.
    EXPECT_EQ(e.flags & 0x0009, 0u) << "no encryption, no data descriptor";
    EXPECT_EQ(e.flags & ~0x0806u, 0u) << "only the level bits and the UTF-8 flag";
    EXPECT_EQ(e.extra_size, 0u) << "no extra fields (times, Zip64)";
  }
  // A DOS time packs the hour from bit 11, the minute from bit 5 and the seconds halved, so 15
  // seconds become 7, read back as 14. A date packs the years since 1980 from bit 9, the month
  // from bit 5 and the day: 1991 is 11.
  EXPECT_EQ(entries[0].time, (10u << 11) | (30u << 5) | 7u) << "10:30:14";
  EXPECT_EQ(entries[0].date, (11u << 9) | (3u << 5) | 1u) << "1991-03-01";
  // Entry 4 is the file "empty", whose date in 1975 cannot be written as years since 1980 and is
  // raised to the first day that can.
  EXPECT_EQ(entries[4].date, (0u << 9) | (1u << 5) | 1u) << "1980-01-01";
  ExpectZipIsTheTree(work + "/up.ZIP", lower);
}

TEST_F(Adapters, ZipOfOneTreeIsAlwaysTheSame) {
  // Sizes, folders, a link and modes are mixed so that members finish packing in another order
  // than they have to be written in. Equal bytes then show that the order in the archive does not
  // follow the order in which threads get done.
  MakeOddTree(lower);
  // Members large enough to be packed on other threads, before, between
  // and after small ones and folders, and one streamed among them.
  WriteFile(lower + "/a.txt", Words(20000));
  WriteFile(lower + "/sub/b.txt", Words(30000) + AllBytes());
  WriteFile(lower + "/sub/deeper/c.txt", Words(15000));
  // Grown past 9 MiB, above the 8 MiB up to which a member is packed whole.
  std::string streamed;
  while (streamed.size() <= (9u << 20)) streamed += AllBytes();
  WriteFile(lower + "/sub/streamed.bin", streamed);
  WriteFile(lower + "/z.txt", Words(25000));
  fs::create_symlink("sub/deeper", lower + "/deep");
  ASSERT_EQ(chmod((lower + "/sub/deeper/all.bin").c_str(), 0640), 0);
  ASSERT_EQ(chmod((lower + "/-d").c_str(), 0444), 0);
  // An odd second on purpose, one second after the start of 1992 in UTC. The archive holds the
  // even second below it, so the copy unpacked further down has slightly different times on disk
  // and still has to pack to the same bytes.
  for (const auto& [path, what] : Tree(lower)) SetTime(lower + "/" + path, 694224001);
  ASSERT_EQ(Run("PKZIP.EXE", " -eb4 -ea4 one ./lower/*.*").exit_code, 0);
  ASSERT_EQ(Run("PKZIP.EXE", " -eb4 -ea4 two ./lower/*.*").exit_code, 0);
  const std::string one = ReadFile(work + "/one.ZIP");
  // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print megabytes of binary data
  // on a difference.
  EXPECT_TRUE(one == ReadFile(work + "/two.ZIP")) << "two packs of one tree differ";
  ExpectZipIsTheTree(work + "/one.ZIP", lower);
  // On one CPU every member is packed by the thread that writes.
  if (HasTool("taskset")) {
    // taskset pins the program to CPU 0, which leaves it one CPU to count on.
    std::vector<std::string> args = {"-c", "0", arcs + "/PKZIP.EXE"};
    for (const std::string& a : SplitTail(" -eb4 -ea4 alone ./lower/*.*")) args.push_back(a);
    e2e::RunResult alone = e2e::Run(Which("taskset"), args, kEnv, work);
    ASSERT_EQ(alone.exit_code, 0) << alone.output;
    EXPECT_TRUE(one == ReadFile(work + "/alone.ZIP")) << "one CPU packs otherwise";
  }
  // However many threads the caller lets it pack on (a number or not).
  for (const std::string threads : {"1", "2", "64", "none"}) {
    std::vector<std::string> env = kEnv;
    env.push_back("TROVEX_PACK_THREADS=" + threads);
    e2e::RunResult told = e2e::Run(
        arcs + "/PKZIP.EXE", SplitTail(" -eb4 -ea4 told" + threads + " ./lower/*.*"), env, work);
    ASSERT_EQ(told.exit_code, 0) << told.output;
    EXPECT_TRUE(one == ReadFile(work + "/told" + threads + ".ZIP"))
        << "TROVEX_PACK_THREADS=" << threads << " packs otherwise";
  }
  // The tree as unpacked elsewhere (made in another order, its times from
  // the archive) packs to the same bytes.
  Ran r = Run("PKUNZIP.EXE", " one.ZIP ./copy");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(work + "/copy"), Tree(lower));
  ASSERT_EQ(Run("PKZIP.EXE", " -eb4 -ea4 three ./copy/*.*").exit_code, 0);
  EXPECT_TRUE(one == ReadFile(work + "/three.ZIP")) << "the unpacked tree packs otherwise";
}

// --- members larger than the packer holds whole --------------------------

using e2e::kAddressSanitizer;

// The largest member packed whole is 8 MiB: larger ones are streamed.
constexpr std::uint64_t kLarge = 20 << 20;

TEST_F(Adapters, ALargeMemberPacksAndUnpacksByteForByte) {
  // The odd 12345 bytes make the last piece shorter than the others, where a mistake in counting
  // would show.
  WriteLargeFile(lower + "/large.bin", kLarge + 12345);
  ASSERT_NO_FATAL_FAILURE();
  // Random bytes only: deflate cannot shrink them, so they are stored.
  std::mt19937 random(7);
  // 9 MiB, so this member is streamed like the large one. The packer cannot look at the whole data
  // before it starts, and still has to end with a stored member.
  std::string noise(9 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xff);
  WriteFile(lower + "/noise.bin", noise);
  WriteFile(lower + "/small.txt", Words(100));
  // The first two rows pack large.bin with deflate at different levels, the third stores it.
  // noise.bin ends up stored in all three.
  struct Case {
    const char* options;
    unsigned large_method;  // 8 deflated, 0 stored
  } cases[] = {{" -eb4 -ea4 ", 8}, {" -es ", 8}, {" -e0 ", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Ran r = Run("PKZIP.EXE", std::string(c.options) + "up ./lower/*.*");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string zip = ReadFile(work + "/up.ZIP");
    std::vector<archtest::ZipEntry> entries;
    std::string why;
    ASSERT_TRUE(archtest::ReadZipEntries(zip, &entries, &why)) << why;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "large.bin");
    EXPECT_EQ(entries[0].method, c.large_method);
    EXPECT_EQ(entries[0].size, kLarge + 12345);
    EXPECT_EQ(entries[1].name, "noise.bin");
    EXPECT_EQ(entries[1].method, 0u) << "what deflate does not shrink is stored";
    // A stored member takes exactly as many bytes as the file has.
    EXPECT_EQ(entries[1].packed_size, noise.size());
    for (const archtest::ZipEntry& e : entries)
      EXPECT_TRUE(e.local_matches) << e.name << ": the local header differs from the central one";
    ExpectZipIsTheTree(work + "/up.ZIP", lower);
    // The second archive differs in its name alone, so the streamed way of packing is held to
    // equal bytes as well.
    r = Run("PKZIP.EXE", std::string(c.options) + "again ./lower/*.*");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_TRUE(zip == ReadFile(work + "/again.ZIP")) << "two packs of one tree differ";
    r = Run("PKUNZIP.EXE", " up.ZIP ./copy");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    for (const char* name : {"large.bin", "noise.bin", "small.txt"})
      EXPECT_TRUE(SameBytes(lower + "/" + name, work + "/copy/" + name)) << name;
    // The next round unpacks into the same folder, which has to be gone first.
    fs::remove_all(work + "/copy");
  }
}

TEST_F(Adapters, NoMemberIsHeldWholeInMemory) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit";
  if (!HasTool("prlimit")) GTEST_SKIP() << "needs prlimit (apt-get install util-linux)";
  // 120 MiB of address space: the program and its libraries need about 20,
  // a member of 200 MiB held whole would not fit.
  constexpr std::uint64_t kLimit = 120 << 20, kMember = 200 << 20;
  // --as limits the address space, which counts what is mapped as well as what is used. Mapping
  // the whole file in place of reading it would therefore not get around the limit.
  const std::string limit = "--as=" + std::to_string(kLimit);
  // The shell reports its own limit in KiB: 120 MiB are 122880. If prlimit did not pass the limit
  // on to what it starts, the test would pass without testing anything.
  e2e::RunResult in_force = Tool({"prlimit", limit, "/bin/sh", "-c", "ulimit -v"}, work);
  ASSERT_EQ(in_force.output, std::to_string(kLimit / 1024) + "\n") << "the limit is not in force";
  // prlimit sets the limit and then runs the program in it, so the same lambda serves for packing
  // and unpacking.
  auto limited = [&](const std::string& program, std::string_view tail) {
    std::vector<std::string> args = {limit, arcs + "/" + program};
    for (const std::string& a : SplitTail(tail)) args.push_back(a);
    e2e::RunResult r = e2e::Run(Which("prlimit"), args, kEnv, work);
    return Ran{r.exit_code, r.output};
  };
  WriteFile(lower + "/small.txt", Words(100));
  // A trial with a tiny member. If the program itself did not fit, a failure with the large member
  // would say nothing about how members are held.
  Ran r = limited("PKZIP.EXE", " -eb4 -ea4 small ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << "the program alone does not fit the limit: " << r.output;

  // Of the 200 MiB a half are holes, so it takes less disk than its size, but a program that held
  // it whole would need all 200.
  WriteLargeFile(lower + "/huge.bin", kMember);
  ASSERT_NO_FATAL_FAILURE();
  r = limited("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tool({"unzip", "-tqq", "up.ZIP"}, work).exit_code, 0);
  r = limited("PKUNZIP.EXE", " up.ZIP ./copy");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(SameBytes(lower + "/huge.bin", work + "/copy/huge.bin"));
  // Words gives the same text each time, so the expected contents need not be kept.
  EXPECT_EQ(ReadFile(work + "/copy/small.txt"), Words(100));
}

TEST_F(Adapters, RunningOutOfMemoryFailsAndLeavesNoPartOfTheOutput) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer's shadow memory needs more address space than the limit";
  if (!HasTool("prlimit")) GTEST_SKIP() << "needs prlimit (apt-get install util-linux)";
  // Unlike the lambda in the test before, this one takes the limit as a parameter, in MiB, because
  // the test has to search for it.
  auto limited = [&](std::uint64_t mib, std::string_view tail) {
    std::vector<std::string> args = {"--as=" + std::to_string(mib << 20), arcs + "/PKZIP.EXE"};
    for (const std::string& a : SplitTail(tail)) args.push_back(a);
    e2e::RunResult r = e2e::Run(Which("prlimit"), args, kEnv, work);
    return Ran{r.exit_code, r.output};
  };
  // The least address space, in MiB, the program packs a small file in:
  // a member of 7 MiB, read whole, cannot fit there.
  WriteFile(lower + "/small.txt", "small");
  // The search goes up by 1 MiB at a time until the packer succeeds, and gives up at 256. The
  // successful try also leaves the archive up.ZIP with small.txt in it, which is the one that must
  // survive the failure below.
  std::uint64_t least = 4;
  while (least < 256 && limited(least, " -e0 up ./lower/*.*").exit_code != 0) ++least;
  ASSERT_LT(least, 256u) << "the program does not start under any limit tried";
  // 7 MiB is below the 8 MiB limit for streaming, so this member is read whole, and the memory for
  // it is far more than the step of 1 MiB can have left over.
  WriteFile(lower + "/seven.bin", std::string(7 << 20, 's'));
  Ran r = limited(least, " -e0 up ./lower/*.*");
  // Running out of memory has to end as an ordinary failure with a message. A program killed by an
  // uncaught exception would end with another code.
  EXPECT_EQ(r.exit_code, archiver::kCannotWork) << r.output;
  EXPECT_NE(r.output.find("out of memory"), std::string::npos) << r.output;
  EXPECT_EQ(Tool({"unzip", "-Z1", "up.ZIP"}, work).output, "small.txt\n")
      << "the archive there was stays";
  for (const auto& [path, what] : Tree(work))
    EXPECT_EQ(path.find(".pkzip"), std::string::npos) << "left behind: " << path;
}

// Python's zipfile on a zip of one member of 4 GiB or more: the local
// header's sizes are in its Zip64 extra field (and its other fields say
// so), the central directory agrees, and the member decodes to the file's
// bytes (zipfile checks the check sum at the end). Prints OK or what differs.
constexpr const char* kZip64Check = R"(
import struct, sys, zipfile, zlib
zpath, fpath = sys.argv[1], sys.argv[2]
crc, size = 0, 0
with open(fpath, 'rb') as f:
    while piece := f.read(1 << 24):
        crc, size = zlib.crc32(piece, crc), size + len(piece)
problems = []
with open(zpath, 'rb') as f:
    local = f.read(30 + 256)
(sig, need, flags, method, _, _, l_crc, l_packed, l_size, name_size,
 extra_size) = struct.unpack('<IHHHHHIIIHH', local[:30])
extra = local[30 + name_size:30 + name_size + extra_size]
with zipfile.ZipFile(zpath) as z:
    [info] = z.infolist()
    if (sig, need, method, l_crc, l_packed, l_size, extra_size) != (
            0x04034b50, 45, 8, crc, 0xffffffff, 0xffffffff, 20):
        problems.append(('local header', need, method, l_crc, l_packed, l_size, extra_size))
    elif struct.unpack('<HHQQ', extra) != (1, 16, size, info.compress_size):
        problems.append(('Zip64 extra field', struct.unpack('<HHQQ', extra), size))
    if (info.file_size, info.CRC) != (size, crc):
        problems.append(('central directory', info.file_size, info.CRC, size, crc))
    got = 0
    with z.open(info) as m:
        while piece := m.read(1 << 24):
            got += len(piece)
    if got != size:
        problems.append(('decoded', got, size))
print('\n'.join(map(repr, problems)) if problems else 'OK')
)";

TEST_F(Adapters, AMemberOfFourGigabytesHasItsSizesInZip64Fields) {
  if (!HasTool("python3")) GTEST_SKIP() << "needs python3 to read the archive with zipfile";
  // Holes but for its last bytes: it costs no disk, and deflate packs it
  // to a thousandth.
  const std::string huge = lower + "/huge.bin";
  // The file is made empty, stretched to 4 GiB + 5 bytes without writing them, and gets nine bytes
  // more at its end: 4,294,967,310 bytes in all. That is above what a 32-bit field can hold, so
  // the sizes have to go into the Zip64 field.
  WriteFile(huge, "");
  fs::resize_file(huge, (std::uint64_t{4} << 30) + 5);
  {
    // The braces close the stream, and so write out its buffer, before the packer reads the file.
    // Append mode writes at the end and leaves the hole as it is.
    std::ofstream out(huge, std::ios::binary | std::ios::app);
    out << "the end\r\n";
  }
  Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  e2e::RunResult check =
      e2e::Run(Which("python3"), {"-c", kZip64Check, work + "/up.ZIP", huge}, kEnv, work);
  EXPECT_EQ(check.output, "OK\n");
}

TEST_F(Adapters, SixtyThousandMembersComeAndGo) {
  // The members fall into 60 folders, d0 to d59, with 1000 files each and no entries for the
  // folders themselves. The count stays below 65,535, so this first half does without Zip64.
  std::vector<ZipMember> members;
  for (int i = 0; i < 60000; ++i)
    members.push_back({"d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt",
                       "member " + std::to_string(i) + "\r\n"});
  WriteFile(work + "/many.zip", crafted::Zip(members));
  Ran r = Run("PKUNZIP.EXE", " many.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const archtest::Listing got = Tree(lower);
  // The files and the 60 folders the unpacker had to make on the way.
  EXPECT_EQ(got.size(), 60000u + 60u);
  EXPECT_EQ(got.at("d59/f59999.txt"), "fmember 59999\r\n");
  EXPECT_EQ(got.at("d0/f0.txt"), "fmember 0\r\n");
  r = Run("PKZIP.EXE", " -eb4 -ea4 again ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::vector<archtest::ZipEntry> entries;
  std::string why;
  ASSERT_TRUE(archtest::ReadZipEntries(ReadFile(work + "/again.ZIP"), &entries, &why)) << why;
  EXPECT_EQ(entries.size(), 60000u) << "no folder entries where the old archive had none";
  EXPECT_EQ(Tool({"unzip", "-tqq", "again.ZIP"}, work).exit_code, 0);

  // Past 65,535 members the count needs the Zip64 end records, and only it.
  fs::create_directory(lower + "/more");
  // 6000 more make 66,000 files, past the largest count a 16-bit field can hold.
  for (int i = 0; i < 6000; ++i) WriteFile(lower + "/more/" + std::to_string(i), "");
  r = Run("PKZIP.EXE", " -eb4 -ea4 most ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string most = ReadFile(work + "/most.ZIP");
  // The archive has no comment, so its end record is exactly the last 22 bytes.
  const std::size_t end = most.size() - 22;
  ASSERT_EQ(most.compare(end, 4, "PK\5\6"), 0);
  // Offset 10 of the end record is the total number of members. 0xffff there sends the reader to
  // the Zip64 record, found through the locator: going back from the end record, first the locator
  // of 20 bytes, then the record of 56.
  EXPECT_EQ(archtest::Get16(most, end + 10), 0xffffu) << "the count is in the Zip64 record";
  EXPECT_EQ(most.compare(end - 20, 4, "PK\6\7"), 0) << "the Zip64 end record locator";
  EXPECT_EQ(most.compare(end - 20 - 56, 4, "PK\6\6"), 0) << "the Zip64 end record";
  ExpectZipIsTheTree(work + "/most.ZIP", lower);
  r = Run("PKUNZIP.EXE", " most.ZIP ./back");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // The folder "more" adds itself to its 6000 files.
  EXPECT_EQ(Tree(work + "/back").size(), 60000u + 60u + 6001u);
}

TEST_F(Adapters, AFullDiskLeavesNoPartOfTheOutput) {
  // The fault library fails one write to a file, as a full disk (or quota,
  // or a file system's size limit) would; another write error is no full disk.
  auto run_failing = [this](const std::string& program, std::string_view tail,
                            const std::string& fault) {
    std::vector<std::string> env = kEnv;
    // Tells the fault library to count writes to files; what the program writes elsewhere is not
    // to be hit.
    env.push_back("TROVEX_FAULT_FILES=1");
    faultinject::FaultRun run = faultinject::RunWithShim(arcs + "/" + program, SplitTail(tail), env,
                                                         work, fault, dir / "report");
    // The fault must have struck exactly once. A run with fewer writes than the fault waits for
    // would succeed or fail for another reason and say nothing about full disks.
    EXPECT_EQ(run.report.fired, 1) << "no write failed: " << fault;
    return Ran{run.result.exit_code, run.result.output};
  };
  std::vector<ZipMember> members;
  // Thirty members, so the fault in the middle of the run finds some already unpacked. These have
  // to be removed along with the one that failed.
  for (int i = 0; i < 30; ++i) members.push_back({"m" + std::to_string(i), Words(3000)});
  WriteFile(work + "/up.zip", crafted::Zip(members));
  std::vector<ArcMember> arc_members;
  for (int i = 0; i < 3; ++i) arc_members.push_back({"M" + std::to_string(i), Words(3000)});
  WriteFile(work + "/UP.ARC", crafted::Arc(arc_members));
  // ENOSPC, EDQUOT and EFBIG all mean that there is no room for the output and share one code; EIO
  // is trouble of another kind. With ":short" a write takes a part of the data before the error
  // comes.
  const struct {
    const char* fault;
    int code;
  } faults[] = {
      {"write:15:ENOSPC", archiver::kDiskFull}, {"write:15:EDQUOT", archiver::kDiskFull},
      {"write:15:EFBIG", archiver::kDiskFull},  {"write:15:ENOSPC:short", archiver::kDiskFull},
      {"write:15:EIO", archiver::kCannotWork},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.fault);
    Ran r = run_failing("PKUNZIP.EXE", " up.zip ./lower", f.fault);
    EXPECT_EQ(r.exit_code, f.code) << r.output;
    ExpectNothingLeftIn(lower);
  }
  Ran r = run_failing("pkunpak.EXE", " -e UP.ARC ./lower", "write:1:ENOSPC");
  EXPECT_EQ(r.exit_code, archiver::kDiskFull) << r.output;
  ExpectNothingLeftIn(lower);

  // Packing: the archive there was stays as it was, no work file is left.
  for (int i = 0; i < 3; ++i) {
    std::string bytes;
    unsigned seed = static_cast<unsigned>(i) + 1;
    // The bytes come from the top of each step and do not compress, so the archive is about as
    // large as the three files, 4.5 million bytes, and takes several writes.
    for (int k = 0; k < 1500000; ++k) bytes += static_cast<char>((seed = seed * 69069u + 1u) >> 24);
    WriteFile(lower + "/big" + std::to_string(i), bytes);
  }
  ASSERT_EQ(Run("PKZIP.EXE", " -ex up ./lower/*.*").exit_code, 0);
  const std::string old = ReadFile(work + "/up.ZIP");
  for (const char* fault : {"write:2:ENOSPC", "write:3:EDQUOT", "write:1:ENOSPC:short"}) {
    SCOPED_TRACE(fault);
    // Makes the folder differ from what the old archive holds. Without it a new archive could
    // equal the old one, and the comparison below could not tell a kept archive from a replaced
    // one.
    WriteFile(lower + "/new.txt", fault);  // the archive would change
    r = run_failing("PKZIP.EXE", " -ex up ./lower/*.*", fault);
    EXPECT_EQ(r.exit_code, archiver::kDiskFull) << r.output;
    EXPECT_TRUE(ReadFile(work + "/up.ZIP") == old);
    for (const auto& [path, what] : Tree(work))
      EXPECT_EQ(path.find(".pkzip"), std::string::npos) << "left behind: " << path;
  }
}

// --- Run as root where others write: no link followed, no FIFO waited on -----

// The tail each unpacker is started with for `archive` into `target`.
std::string UnpackTail(std::string_view program, const std::string& archive,
                       const std::string& target) {
  // Each program has its own way to ask for unpacking: PAK.EXE a bare letter, pkunpak.EXE a dash
  // option, PKUNZIP.EXE nothing at all.
  const char* option = program == "PAK.EXE" ? " e " : program == "pkunpak.EXE" ? " -e " : " ";
  return option + archive + " " + target;
}

// The program run under `timeout`, so that one waiting on a FIFO fails the
// test (exit 124) rather than hanging it.
Ran RunBounded(const std::string& program, const std::string& tail, const std::string& cwd) {
  // timeout takes the seconds first, then the program with its arguments, and passes on the
  // program's exit code unless it had to stop it.
  std::vector<std::string> args = {"30", program};
  for (std::string& a : SplitTail(tail)) args.push_back(std::move(a));
  e2e::RunResult r = e2e::Run(Which("timeout"), args, kEnv, cwd);
  return {r.exit_code, r.output};
}

constexpr const char* kUnpackers[] = {"PKUNZIP.EXE", "PAK.EXE", "pkunpak.EXE"};

// The cases are ways to lead a program that runs as root to something other than a plain file in
// the work area. They are refused by what lies on the path and not by the path's text: the last
// part of the test gives absolute paths to the very same archives and expects them to unpack.
TEST_F(Adapters, EachUnpackerReadsOnlyARegularFileWhereItLies) {
  // Root's own archives, which no upload may bring into a rebuild.
  WriteFile(outside + "/root.zip", crafted::Zip({{"secret.txt", "root's"}}));
  WriteFile(outside + "/root.arc", crafted::Arc({{"SECRET.TXT", "root's"}}));
  for (const char* f : {"/root.zip", "/root.arc"}) ASSERT_EQ(chmod((outside + f).c_str(), 0600), 0);
  fs::create_symlink(outside + "/root.zip", work + "/LINK.ZIP");
  fs::create_symlink(outside + "/root.arc", work + "/LINK.ARC");
  fs::create_symlink(outside, work + "/via");
  // Opening a FIFO for reading waits until someone opens it for writing, which nobody does here.
  ASSERT_EQ(mkfifo((work + "/FIFO.ZIP").c_str(), 0644), 0);
  fs::create_directory(work + "/DIR.ZIP");
  // The device is endless, so a program that tried to read it to its end would not come back. A
  // folder can be opened but not read as a file.
  struct Case {
    const char* name;
    std::string zip, arc;  // the argument PKUNZIP.EXE, and the ARC unpackers, get
  } cases[] = {
      {"a link at the name", "LINK.ZIP", "LINK.ARC"},
      {"an absolute name that is a link", work + "/LINK.ZIP", work + "/LINK.ARC"},
      {"a link to a folder on the way", "via/root.zip", "./via/root.arc"},
      {"a FIFO", "FIFO.ZIP", "FIFO.ZIP"},
      {"a folder", "DIR.ZIP", "DIR.ZIP"},
      {"a device", "/dev/zero", "/dev/zero"},
  };
  const auto before = AllButLower();
  for (const Case& c : cases) {
    for (const char* program : kUnpackers) {
      SCOPED_TRACE(std::string(c.name) + ", " + program);
      // The ARC unpackers get an ARC file where there is one, so that a refusal cannot come from
      // the wrong kind of archive. For the FIFO, the folder and the device the kind makes no
      // difference.
      const std::string& archive = std::string_view(program) == "PKUNZIP.EXE" ? c.zip : c.arc;
      Ran r = RunBounded(arcs + "/" + program, UnpackTail(program, archive, "./lower"), work);
      EXPECT_EQ(r.exit_code, archiver::kBadArchive) << r.output;
      // The message has to name the program that speaks, which a crash or a message from a library
      // would not do.
      EXPECT_NE(r.output.find(program), std::string::npos) << "a plain message: " << r.output;
      ExpectNothingLeftIn(lower);
    }
  }
  EXPECT_EQ(AllButLower(), before);
  // The same archives named where they lie do unpack: what was refused
  // was the way to them.
  for (const char* program : kUnpackers) {
    SCOPED_TRACE(program);
    const bool zip = std::string_view(program) == "PKUNZIP.EXE";
    Ran r =
        Run(program, UnpackTail(program, outside + (zip ? "/root.zip" : "/root.arc"), "./lower"));
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(Tree(lower).size(), 1u) << Describe(Tree(lower));
    fs::remove_all(lower);
    fs::create_directory(lower);
  }
}

TEST_F(Adapters, AScratchFolderSwappedForALinkLeadsNowhere) {
  // Root's folder, where the account would have root read, write or pack.
  const std::string decoy = outside + "/decoy";
  // The decoy has the same layout as a scratch tree, a folder 0 with archives and a file in it. A
  // path such as ./lower/0/X.ZIP thus really leads to a readable archive through the link, and the
  // refusal cannot be put down to a missing file.
  fs::create_directories(decoy + "/0");
  WriteFile(decoy + "/0/secret.txt", "root's");
  WriteFile(decoy + "/0/X.ZIP", crafted::Zip({{"in.txt", "root's"}}));
  WriteFile(decoy + "/0/X.ARC", crafted::Arc({{"IN.TXT", "root's"}}));
  WriteFile(work + "/up.zip", crafted::Zip({{"a.txt", "the upload"}}));
  WriteFile(work + "/UP.ARC", crafted::Arc({{"A.TXT", "the upload"}}));
  fs::create_directory(work + "/src");
  WriteFile(work + "/src/a.txt", "the upload");
  // With "lower" the link is the first folder of the path, with "lower/0" the second, so a check
  // of the last part alone, or of the first alone, would miss some rows. A link on the way to the
  // target or to the packer's folders gives kCannotWork; one on the way to the archive to be read
  // gives kBadArchive.
  struct Case {
    const char* name;
    const char* link;  // which part of the tree is a link into the decoy
    const char* program;
    const char* tail;
    int code;
  } cases[] = {
      {"unzip into it", "lower", "PKUNZIP.EXE", " up.zip ./lower/0/1", archiver::kCannotWork},
      {"unzip into it", "lower/0", "PKUNZIP.EXE", " up.zip ./lower/0/1", archiver::kCannotWork},
      {"unzip into it", "lower/0", "PKUNZIP.EXE", " up.zip ./lower/0", archiver::kCannotWork},
      {"unpack an ARC into it", "lower", "PAK.EXE", " e UP.ARC ./lower/0/1", archiver::kCannotWork},
      {"unpack an ARC into it", "lower/0", "pkunpak.EXE", " -e UP.ARC lower/0/1",
       archiver::kCannotWork},
      {"unzip a zip in it", "lower", "PKUNZIP.EXE", " ./lower/0/X.ZIP ./X", archiver::kBadArchive},
      {"unzip a zip in it", "lower/0", "PKUNZIP.EXE", " lower/0/X.ZIP ./X", archiver::kBadArchive},
      {"unpack an ARC in it", "lower", "PAK.EXE", " e ./lower/0/X.ARC ./X", archiver::kBadArchive},
      {"unpack an ARC in it", "lower/0", "pkunpak.EXE", " -e ./lower/0/X.ARC ./X",
       archiver::kBadArchive},
      {"pack it", "lower", "PKZIP.EXE", " up ./lower/0/*.*", archiver::kCannotWork},
      {"pack it", "lower/0", "PKZIP.EXE", " up ./lower/0/*.*", archiver::kCannotWork},
      {"pack into it", "lower", "PKZIP.EXE", " lower/0/up ./src/*.*", archiver::kCannotWork},
      {"pack into it", "lower/0", "PKZIP.EXE", " lower/0/up ./src/*.*", archiver::kCannotWork},
  };
  const auto decoy_before = Tree(decoy);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", " + c.link + " a link, " + c.program + c.tail);
    // remove_all takes away a link itself and does not go into the folder it points to, so the
    // decoy outlives the rows in which lower or lower/0 leads to it.
    fs::remove_all(lower);
    if (std::string_view(c.link) == "lower") {
      fs::create_directory_symlink(decoy, lower);
    } else {
      fs::create_directory(lower);
      fs::create_directory_symlink(decoy + "/0", lower + "/0");
    }
    // Taken in each row, after the link is set, because the link is part of the listing and
    // differs between rows.
    const auto work_before = Tree(work);
    Ran r = Run(c.program, c.tail);
    EXPECT_EQ(r.exit_code, c.code) << r.output;
    EXPECT_NE(r.output.find("is a link or not a folder"), std::string::npos) << r.output;
    // The decoy must be untouched, and below it the work area too: reading the decoy's files into
    // a new archive or folder would leave the decoy as it was but show in work.
    EXPECT_EQ(Tree(decoy), decoy_before) << "the decoy now:\n" << Describe(Tree(decoy));
    EXPECT_EQ(Tree(work), work_before) << "the work area now:\n" << Describe(Tree(work));
  }
}

// The nine permission bits come through and the three above them do not: 0106777 lands as 0777 and
// 041777 as 0777. The row shut-suid has no permission left once its set-id bit is gone, and gets
// read permission for its owner, 0400.
TEST_F(Adapters, NoSetIdOrStickyBitComesFromAMembersAttributes) {
  struct Case {
    const char* name;
    std::uint32_t mode;  // in the member's attributes
    mode_t lands;
  } cases[] = {
      {"suid", 0104755, 0755},       {"sgid", 0102755, 0755},      {"suid-sgid", 0106777, 0777},
      {"sticky", 0101644, 0644},     {"all", 0107777, 0777},       {"sgid-dir/", 042755, 0755},
      {"sticky-dir/", 041777, 0777}, {"shut-suid", 0104000, 0400}, {"plain", 0100750, 0750},
  };
  std::vector<ZipMember> members;
  // 040000 is the folder bit of the mode, and a folder has no data.
  for (const Case& c : cases) members.push_back({c.name, c.mode & 040000 ? "" : "x", c.mode});
  WriteFile(work + "/modes.zip", crafted::Zip(members));
  Ran r = Run("PKUNZIP.EXE", " modes.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  for (const Case& c : cases) {
    std::string name = c.name;
    // The slash is the archive's way of marking a folder and not a part of its name.
    if (name.back() == '/') name.pop_back();
    EXPECT_EQ(ModeOf(lower + "/" + name), c.lands)
        << name << " landed with " << std::oct << ModeOf(lower + "/" + name);
  }
}

TEST_F(Adapters, ZipClearsAShutFolderLeftUnderItsWorkName) {
  if (!CanRunAsAUser()) GTEST_SKIP() << "needs setpriv to run as a user that is not root";
  WriteFile(lower + "/a.txt", "a");
  Ran r = RunAsUser("PKZIP.EXE", " up ./lower/*.*");  // the files are the user's from here on
  ASSERT_EQ(r.exit_code, 0) << r.output;
  fs::create_directories(work + "/.up.ZIP.pkzip/sub");
  WriteFile(work + "/.up.ZIP.pkzip/sub/half.zip", "half");
  // The inner folder is shut before the outer one, since a shut outer folder would bar the way to
  // the inner one for anybody but root. With a mode of 0 the user cannot even list them, though as
  // their owner he may open them again, which the packer has to do before it can remove them.
  for (const char* d : {"/.up.ZIP.pkzip/sub", "/.up.ZIP.pkzip"}) {
    ASSERT_EQ(lchown((work + d).c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod((work + d).c_str(), 0), 0);
  }
  // Run as the user, because root would pass through the shut folders without noticing them.
  r = RunTail(arcs + "/PKZIP.EXE", " up ./lower/*.*", work, "/dev/null", true);
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(e2e::Exists(work + "/.up.ZIP.pkzip"));
  EXPECT_EQ(Tool({"unzip", "-Z1", "up.ZIP"}, work).output, "a.txt\n");
}

// --- usage ----------------------------------------------------------------

TEST_F(Adapters, UnknownOptionsShowTheUsageAndFail) {
  WriteFile(work + "/up.zip", crafted::Zip({{"a.txt", "a"}}));
  WriteFile(work + "/UP.ARC", crafted::Arc({{"A.TXT", "a"}}));
  WriteFile(lower + "/a.txt", "a");
  // Among the rows are wrong options, missing arguments and forms that belong to the sister
  // program: PAK.EXE does not take -e, which pkunpak.EXE does. In the row with -ex -d the good
  // option in front must not carry the unknown one through.
  struct Case {
    const char* program;
    const char* tail;
  } cases[] = {
      {"PKUNZIP.EXE", " -x up.zip ./lower"},
      {"PKUNZIP.EXE", " up.zip"},
      {"PKUNZIP.EXE", ""},
      {"pkunpak.EXE", " -q UP.ARC ./lower"},
      {"pkunpak.EXE", " UP.ARC"},
      {"PAK.EXE", " q UP.ARC ./lower"},
      {"PAK.EXE", " -e UP.ARC ./lower"},
      {"PKZIP.EXE", " -m up ./lower/*.*"},
      {"PKZIP.EXE", " -eq up ./lower/*.*"},
      {"PKZIP.EXE", " -ex -d up ./lower/*.* -z"},
      {"PKZIP.EXE", " up"},
      {"PKZIP.EXE", " -z"},
  };
  // All the rows share this one picture, which holds because a usage error has to be found before
  // anything is made or changed.
  const auto before = Tree(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + c.tail);
    Ran r = Run(c.program, c.tail);
    EXPECT_EQ(r.exit_code, archiver::kUsage);
    EXPECT_NE(r.output.find("usage: " + std::string(c.program)), std::string::npos) << r.output;
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// --- install --------------------------------------------------------------

TEST(ArchiversInstall, PutsTheProgramThereUnderFourNamesAndIsHarmlessAgain) {
  // Not a fixture test, as the fixture has already run the install script: here the script itself
  // is under test, beginning with a target whose parent folder bbs does not exist.
  e2e::TempDir dir;
  const std::string built = e2e::Built("trovex-archiver");
  ASSERT_TRUE(ProgramExists(built)) << built;
  const std::string arcs = dir / "bbs/arcs";
  const char* names[] = {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"};
  // Wants each name to be the given program byte for byte and nothing else to be in the folder.
  // The count of four is what catches a leftover adapters.sh.
  auto check = [&](const std::string& from) {
    for (const char* name : names) {
      const std::string path = arcs + "/" + name;
      EXPECT_TRUE(ProgramExists(path)) << path;
      EXPECT_TRUE(ReadFile(path) == ReadFile(from)) << path << " is not " << from;
    }
    std::map<std::string, std::string> left = Tree(arcs);
    EXPECT_EQ(left.size(), 4u) << "the program under its four names:\n" << Describe(left);
  };
  // The second round installs over the first. The file written at the end of each round has to be
  // gone after the next install: that of round 1 is looked for in round 2, that of round 2 after
  // the installed command has run below.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    e2e::RunResult r = e2e::Run(e2e::Source("archivers/install"), {arcs}, kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    check(built);
    // What the shell scripts of old installs shared goes.
    WriteFile(arcs + "/adapters.sh", "# the old adapters\n");
  }
  // Called without a target the script must explain itself and not pick a folder of its own.
  e2e::RunResult r = e2e::Run(e2e::Source("archivers/install"), {}, kEnv, dir.path());
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;

  // Installed: the program beside the command, in ../lib/trovex; no build
  // directory is looked at.
  const std::string prefix = dir / "usr";
  fs::create_directories(prefix + "/bin");
  fs::create_directories(prefix + "/lib/trovex");
  fs::copy_file(e2e::Source("archivers/install"), prefix + "/bin/trovex-install-archivers");
  // The extra text at the end makes this copy differ from the one in the build directory, so check
  // can tell which of the two was installed.
  WriteFile(prefix + "/lib/trovex/trovex-archiver", ReadFile(built) + "installed");
  ASSERT_EQ(chmod((prefix + "/lib/trovex/trovex-archiver").c_str(), 0755), 0);
  // The environment is a bare PATH and a BUILD_DIR that does not exist. The command must neither
  // fail because of it nor create it.
  r = e2e::Run(prefix + "/bin/trovex-install-archivers", {arcs},
               {"PATH=/usr/bin:/bin", "BUILD_DIR=" + dir / "no-build"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  check(prefix + "/lib/trovex/trovex-archiver");
  EXPECT_FALSE(e2e::Exists(dir / "no-build"));
}

}  // namespace

namespace {

// --- What real DOS tools put in a zip -------------------------------------

using crafted::DosDate;
using crafted::DosQuirksZip;
using crafted::DosTime;

// Reads a zip held in memory with cleaner's own reader, so the test compares tables the way
// cleaner does. A failure is reported here and the table is returned as far as it got.
MemberTable TableOf(const std::string& bytes) {
  MemoryBytes file(bytes);
  MemberTable t;
  std::string why;
  EXPECT_TRUE(ReadZipMembers(file, &t, &why)) << why;
  return t;
}

// The whole round as cleaner makes it: unpack an archive with the oddities of DOS tools, pack the
// result, and put both member tables through cleaner's own comparison. The entries are then
// checked one by one against fixed values, so a fault that the comparison itself overlooked would
// still show.
TEST_F(Adapters, WhatDosToolsStoredComesBackAsItWasAndPassesTheCheck) {
  const std::string old = DosQuirksZip();
  WriteFile(work + "/old.zip", old);
  Ran r = Run("PKUNZIP.EXE", " old.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << "a volume label is left out, as DOS tools do: " << r.output;
  EXPECT_EQ(Tree(lower), (archtest::Listing{{"EMPTY", "d"},
                                            {"NOTES.TXT", "fnotes\r\n"},
                                            {"SUB", "d"},
                                            {"SUB/DEEP", "d"},
                                            {"SUB/DEEP/HIDDEN.SYS", std::string("f\0\1\2", 4)},
                                            {"SUB/DEEP/LATE.TXT", "flate\r\n"},
                                            {"SUB/READ.ME", "fread me\r\n"}}))
      << Describe(Tree(lower));
  r = Run("PKZIP.EXE", " -eb4 -ea4 new ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string rebuilt = ReadFile(work + "/new.ZIP");

  // cleaner's check: the times as a file system holds them, the label noted.
  std::vector<std::string> notes;
  // An empty string means that no difference was found. The dropped volume label is no difference
  // but has to be mentioned in the notes, so nothing goes missing without a word.
  EXPECT_EQ(CompareMembers(TableOf(old), {}, TableOf(rebuilt), &notes), "");
  EXPECT_EQ(notes, std::vector<std::string>{"volume label \"BBS-DISK\" left out"});

  // Listed as the old one: the same attributes, text flags and host; the
  // empty folder's own entry and no other folder entry.
  std::vector<archtest::ZipEntry> entries;
  std::string why;
  ASSERT_TRUE(archtest::ReadZipEntries(rebuilt, &entries, &why)) << why;
  // SUB and SUB/DEEP are there after unpacking but are not in this list, because the files inside
  // bring them back; EMPTY has nothing inside. The attribute 0x27 is the archive bit with system,
  // hidden and read-only: 0x20 + 4 + 2 + 1.
  const struct {
    std::string name;
    std::uint32_t attributes;
    unsigned time, date;
  } want[] = {
      {"EMPTY/", 0x10, DosTime(8, 0, 0), DosDate(1993, 2, 2)},
      {"NOTES.TXT", 0x20, DosTime(9, 0, 0), DosDate(1995, 5, 5)},
      {"SUB/DEEP/HIDDEN.SYS", 0x27, DosTime(3, 0, 0), DosDate(1994, 3, 7)},
      {"SUB/DEEP/LATE.TXT", 0x20, DosTime(0, 0, 0), DosDate(1995, 1, 1)},
      {"SUB/READ.ME", 0x21, DosTime(13, 16, 2), DosDate(1994, 3, 7)},
  };
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(entries[i].name, want[i].name);
    EXPECT_EQ(entries[i].made_by >> 8, 0u) << "made on DOS";
    EXPECT_EQ(entries[i].attributes, want[i].attributes) << std::hex << entries[i].attributes;
    EXPECT_EQ(entries[i].time, want[i].time);
    EXPECT_EQ(entries[i].date, want[i].date);
    EXPECT_EQ(entries[i].comment_size, 0u);
    EXPECT_EQ(entries[i].extra_size, 0u);
  }
  // The text flag, which the entries above do not show, from the bytes.
  auto internal_of = [](const std::string& zip, const std::string& name) {
    for (std::size_t p = zip.find("PK\1\2"); p != std::string::npos; p = zip.find("PK\1\2", p + 4))
      if (archtest::Get16(zip, p + 28) == name.size() &&
          zip.compare(p + 46, name.size(), name) == 0)
        return archtest::Get16(zip, p + 36);
    return 0xffffu;
  };
  EXPECT_EQ(internal_of(rebuilt, "SUB/READ.ME"), 1u);
  EXPECT_EQ(internal_of(rebuilt, "NOTES.TXT"), 1u);
  EXPECT_EQ(internal_of(rebuilt, "SUB/DEEP/HIDDEN.SYS"), 0u);
  EXPECT_EQ(Tool({"unzip", "-tqq", "new.ZIP"}, work).exit_code, 0);
}

// The same bytes at any hour, under any umask, on one CPU or many: the
// whole round, unpacking included, done again seconds later.
TEST_F(Adapters, ARebuildIsTheSameBytesAtAnyTimeUmaskAndCpu) {
  WriteFile(work + "/old.zip", DosQuirksZip());
  // Each call has its own folder and archive, named after the first argument, so the calls do not
  // meet each other's files and unpacking does start from nothing each time.
  auto rebuild = [&](const std::string& name, const std::string& umask, bool one_cpu) {
    const std::string into = "./t-" + name;
    // One shell runs both programs, so the umask holds for both. The install folder comes in as
    // $0. The pattern is quoted, since the shell would otherwise replace it with the names it
    // finds.
    std::string script = "umask " + umask + " && \"$0\"/PKUNZIP.EXE old.zip " + into + " && " +
                         (one_cpu ? "taskset -c 0 " : "") + "\"$0\"/PKZIP.EXE -eb4 -ea4 " + name +
                         " '" + into + "/*.*'";
    e2e::RunResult r = e2e::Run("/bin/sh", {"-c", script, arcs}, kEnv, work);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return ReadFile(work + "/" + name + ".ZIP");
  };
  const std::string first = rebuild("first", "022", false);
  // A missing archive would read as empty, and two empty strings would compare equal below.
  ASSERT_FALSE(first.empty());
  sleep(3);  // past DOS's two-second step
  // Under umask 077 files made in the ordinary way would lose their group and other permissions
  // and be packed with different attributes, so the unpacker has to set the modes itself.
  EXPECT_TRUE(first == rebuild("later", "077", false)) << "another time or umask packs otherwise";
  if (HasTool("taskset")) {
    EXPECT_TRUE(first == rebuild("onecpu", "002", true)) << "one CPU";
  }
}

// --- The status channel ---------------------------------------------------

// What the program wrote on the descriptor TROVEX_STATUS_FD names, run by
// `run` with that variable among its environment.
std::string StatusOf(const std::function<int(const std::vector<std::string>& env)>& run,
                     int* code) {
  int fds[2];
  // Both ends are closed on exec at first, so the program cannot inherit the reading end by
  // accident.
  if (pipe2(fds, O_CLOEXEC) != 0) return "(no pipe)";
  // The copy is made without close-on-exec and with a number of at least 10, well away from
  // standard input, output and error. The original is closed, which leaves one writing end in this
  // process.
  const int w = fcntl(fds[1], F_DUPFD, 10);  // inherited: no close-on-exec
  close(fds[1]);
  std::vector<std::string> env = kEnv;
  env.push_back("TROVEX_STATUS_FD=" + std::to_string(w));
  *code = run(env);
  // Our own writing end has to go before the reading starts, because read reports the end of a
  // pipe only once no writer is left. The program has ended by then, and its few bytes fit into
  // the pipe's buffer, so reading afterwards is early enough.
  close(w);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) got.append(buffer, n);
  close(fds[0]);
  return got;
}

// Three outcomes have a line on the channel: no room by the declared sizes, a disk that fills up,
// and a stop by a signal. For the others the channel stays silent and the exit code has to do,
// which the empty strings in the table check.
TEST_F(Adapters, TheStatusChannelNamesTheOutcomesBesideTheExitCode) {
  if (FreeBytes(work) >= (std::uint64_t{1} << 50)) GTEST_SKIP() << "more than 2^50 bytes free";
  ZipMember huge = crafted::PackedMember("huge.bin", "x", crafted::kFile, kDeflated,
                                         crafted::DeflateStored("x"));
  huge.declared_size = std::uint64_t{1} << 60;
  WriteFile(work + "/huge.zip", crafted::Zip({huge}));
  WriteFile(work + "/good.zip", crafted::Zip({{"a.txt", Words(3000)}, {"b.txt", "b"}}));
  WriteFile(work + "/bad.zip", "no zip at all");
  // Makes the run function of a row: it takes the environment with the status variable in it and
  // returns the exit code. The inner lambda holds copies of program and tail, since the arguments
  // are gone by the time the row is run.
  auto plain = [this](const std::string& program, const std::string& tail) {
    return [this, program, tail](const std::vector<std::string>& env) {
      return e2e::Run(arcs + "/" + program, SplitTail(tail), env, work).exit_code;
    };
  };
  // The rows run in order, and the disk full row packs what the first row unpacked into lower.
  const struct {
    const char* row;
    std::function<int(const std::vector<std::string>&)> run;
    int code;
    const char* line;
  } rows[] = {
      {"done", plain("PKUNZIP.EXE", " good.zip ./lower"), archiver::kDone, ""},
      {"damaged", plain("PKUNZIP.EXE", " bad.zip ./elsewhere"), archiver::kBadArchive, ""},
      {"usage", plain("PKZIP.EXE", " -q x ./lower/*.*"), archiver::kUsage, ""},
      {"does not fit", plain("PKUNZIP.EXE", " huge.zip ./elsewhere"), archiver::kDoesNotFit,
       "does-not-fit\n"},
      {"disk full",
       [this](const std::vector<std::string>& env) {
         std::vector<std::string> e = env;
         e.push_back("TROVEX_FAULT_FILES=1");
         return faultinject::RunWithShim(arcs + "/PKZIP.EXE", SplitTail(" -e0 full ./lower/*.*"), e,
                                         work, "write:1:ENOSPC", dir / "report")
             .result.exit_code;
       },
       archiver::kDiskFull, "disk-full\n"},
      {"stopped by SIGTERM",
       [this](const std::vector<std::string>& env) {
         const std::string started = dir / "started";
         std::vector<std::string> e = env;
         // The PATH with the hanging decoders takes the place of the first entry, while the status
         // variable that StatusOf added at the end stays in.
         e[0] = FakeDecoders(dir / "bin", started, true);
         const std::string text = Words(300);
         WriteFile(work + "/shrunk.zip",
                   crafted::Zip({crafted::PackedMember("S.TXT", text, crafted::kFile, kShrunk,
                                                       crafted::Shrink(text))}));
         const pid_t pid = StartApart("PKUNZIP.EXE", {"shrunk.zip", "./stopped"}, e);
         // Waits until the decoder has started, so that the signal meets the program at work and
         // not before it could have set up its handling of signals.
         for (int i = 0; i < 1000 && Started(started).empty(); ++i) usleep(10000);
         kill(pid, SIGTERM);
         int status = 0;
         waitpid(pid, &status, 0);
         // A program killed by the signal has no exit code, and -1 then fails the comparison with
         // kSignalBase + 15.
         return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
       },
       archiver::kSignalBase + SIGTERM, "signal 15\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    int code = -1;
    EXPECT_EQ(StatusOf(r.run, &code), r.line);
    EXPECT_EQ(code, r.code) << "the exit codes stay as they are";
  }
  // A variable that names no open descriptor is no channel: the exit code
  // alone, and nothing written anywhere else.
  for (const char* value : {"999", "x", "", "-1"}) {
    std::vector<std::string> env = kEnv;
    env.push_back(std::string("TROVEX_STATUS_FD=") + value);
    e2e::RunResult r = e2e::Run(arcs + "/PKUNZIP.EXE", {"huge.zip", "./elsewhere"}, env, work);
    EXPECT_EQ(r.exit_code, archiver::kDoesNotFit) << value;
    EXPECT_EQ(r.output.find("does-not-fit"), std::string::npos) << value;
  }
}

}  // namespace
