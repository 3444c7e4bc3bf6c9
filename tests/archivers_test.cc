// The archiver programs that archivers/install puts into an archiver
// directory, started as cleaner starts them: its exact command tails, split
// into arguments as the child starter splits them, over archives made by
// the Debian tools at test time and hostile ones made byte by byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/cp437.h"
#include "core/tail.h"
#include "host/child.h"
#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

namespace fs = std::filesystem;
using archtest::Describe;
using archtest::kEnv;
using archtest::Tool;
using archtest::Tree;
using archtest::Which;
using archtest::ZipComment;
using crafted::ArcMember;
using crafted::ZipMember;
using e2e::ReadFile;
using e2e::WriteFile;

struct Ran {
  int exit_code = -1;
  std::string output;
};

// Permissions mean nothing to root: where they matter, root runs the
// programs as "nobody".
constexpr uid_t kNobody = 65534;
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
  static const char* kWords[] = {"sysop ", "board ", "upload ", "door ", "modem ",
                                 "baud ",  "file ",  "area ",   "zip ",  "ansi\r\n"};
  std::string out;
  unsigned seed = 12345;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    out += kWords[(seed >> 16) % 10];
    if ((seed >> 8) % 7 == 0) out += std::to_string(seed % 1000);
  }
  return out;
}

// Every byte value, so that binary members come back byte for byte.
std::string AllBytes() {
  std::string out;
  for (int round = 0; round < 8; ++round)
    for (int c = 0; c < 256; ++c) out += static_cast<char>((c * 7 + round) & 0xff);
  return out;
}

// A tree of the names uploads hold: folders (one empty), names differing only
// in case, a dot name, a name that looks like an option, a blank, every byte.
void MakeOddTree(const std::string& root) {
  fs::create_directories(root + "/sub/deeper");
  fs::create_directories(root + "/empty");
  WriteFile(root + "/README.TXT", "upper\r\n");
  WriteFile(root + "/readme.txt", "lower\r\n");
  WriteFile(root + "/.hidden", "dot\n");
  WriteFile(root + "/-d", "dash\n");
  WriteFile(root + "/with blank.txt", "blank\n");
  WriteFile(root + "/sub/deeper/all.bin", AllBytes());
}

class Adapters : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zip", "nomarch"})
      if (Which(tool).empty()) GTEST_SKIP() << "needs " << tool << " (apt-get install " << tool << ")";
    e2e::RunResult installed = e2e::Run(e2e::Source("archivers/install"), {arcs}, kEnv, dir.path());
    ASSERT_EQ(installed.exit_code, 0) << installed.output;
    for (const std::string& d : {work, lower, outside}) ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
    WriteFile(outside + "/keep.txt", "outside the target\n");
  }

  Ran Run(const std::string& program, std::string_view tail, const std::string& input = "/dev/null") {
    return RunTail(arcs + "/" + program, tail, work, input);
  }
  // The same as a user that is not root, who may write in the work area.
  Ran RunAsUser(const std::string& program, std::string_view tail) {
    if (geteuid() == 0) {
      for (const std::string& d : {dir.path(), work, lower}) chmod(d.c_str(), 0777);
      for (const auto& [path, what] : Tree(work))
        if (what[0] != 'l') lchown((work + "/" + path).c_str(), kNobody, kNobody);
    }
    return RunTail(arcs + "/" + program, tail, work, "/dev/null", true);
  }

  // Everything in the scratch directory but the target's contents.
  archtest::Listing AllButLower() {
    std::map<std::string, std::string> tree = Tree(dir.path());
    for (auto it = tree.begin(); it != tree.end();)
      it = it->first.rfind("work/lower/", 0) == 0 ? tree.erase(it) : std::next(it);
    return tree;
  }

  void ExpectNothingLeftIn(const std::string& d) {
    std::map<std::string, std::string> left = Tree(d);
    EXPECT_TRUE(left.empty()) << "left in " << d << ":\n" << Describe(left);
  }

  bool HasTool(const char* tool) { return !Which(tool).empty(); }

  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  const std::string work = dir / "work";
  const std::string lower = dir / "work/lower";
  const std::string outside = dir / "outside";
};

// --- PKUNZIP.EXE ----------------------------------------------------------

TEST_F(Adapters, UnzipKeepsFoldersNamesAndLinks) {
  const std::string src = dir / "src";
  MakeOddTree(src);
  fs::create_symlink("/etc/hostname", src + "/hn");
  fs::create_symlink("../outside", src + "/up");
  ASSERT_EQ(Tool({"zip", "-q", "-r", "-y", dir / "work/up.zip", "."}, src).exit_code, 0);
  const auto before = AllButLower();

  Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(lower), Tree(src)) << "unpacked:\n" << Describe(Tree(lower));
  EXPECT_EQ(AllButLower(), before);
}

TEST_F(Adapters, UnzipTakesNoNameForAnOption) {
  WriteFile(work + "/-x.zip", crafted::Zip({{"-d", "dash d"}, {"-o", "dash o"}, {"--", "two"}}));
  Ran r = Run("PKUNZIP.EXE", " -x.zip ./lower");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(lower), (std::map<std::string, std::string>{
                             {"-d", "fdash d"}, {"-o", "fdash o"}, {"--", "ftwo"}}));
}

TEST_F(Adapters, UnzipNeverLeavesDevicesFifosOrSetIdBits) {
  WriteFile(work + "/odd.zip", crafted::Zip({{"fifo", "", crafted::kFifo},
                                              {"chr", "", crafted::kCharDevice},
                                              {"blk", "", crafted::kBlockDevice},
                                              {"suid", "#!/bin/sh\n", crafted::kSetUid},
                                              {"sgid", "x", crafted::kSetGid},
                                              {"dir/", "", crafted::kDir | 06000}}));
  Ran r = Run("PKUNZIP.EXE", " odd.zip ./lower");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::map<std::string, std::string> got = Tree(lower);
  EXPECT_EQ(got.size(), 6u) << Describe(got);
  for (const auto& [path, what] : got) {
    struct stat st;
    ASSERT_EQ(lstat((lower + "/" + path).c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << path << " mode " << std::oct << st.st_mode;
    EXPECT_EQ(st.st_mode & (S_ISUID | S_ISGID), 0u) << path << " mode " << std::oct << st.st_mode;
  }
}

struct HostileZip {
  const char* name;
  std::vector<ZipMember> members;
  bool unpacks;                                // else: non-zero exit, nothing unpacked
  std::map<std::string, std::string> expect;   // what the target then holds
};

void PrintTo(const HostileZip& c, std::ostream* os) { *os << c.name; }

class HostileZips : public Adapters, public ::testing::WithParamInterface<HostileZip> {};

TEST_P(HostileZips, NothingLandsOutsideTheTarget) {
  const HostileZip& c = GetParam();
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
    EXPECT_NE(r.exit_code, 0) << r.output;
    ExpectNothingLeftIn(lower);
  }
  EXPECT_EQ(AllButLower(), before) << "outside the target now:\n" << Describe(AllButLower());
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), "outside the target\n");
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, HostileZips,
    ::testing::Values(
        HostileZip{"DotDotIsStrippedAndStaysInside",
                   {{"../../../outside/keep.txt", "overwritten"}, {"ok.txt", "ok"}},
                   true,
                   {{"outside", "d"}, {"outside/keep.txt", "foverwritten"}, {"ok.txt", "fok"}}},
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
        HostileZip{"SameNameOnceDotDotIsStripped", {{"a.txt", "one"}, {"../a.txt", "two"}}, false, {}},
        HostileZip{"NamesDifferingOnlyInCase",
                   {{"A.TXT", "upper"}, {"a.txt", "lower"}, {"Dir/x", "1"}, {"dir/x", "2"}},
                   true,
                   {{"A.TXT", "fupper"}, {"a.txt", "flower"}, {"Dir", "d"}, {"Dir/x", "f1"},
                    {"dir", "d"}, {"dir/x", "f2"}}},
        HostileZip{"MemberNamedLikeAnOption", {{"-d", "dash"}, {"-rf", "x"}}, true,
                   {{"-d", "fdash"}, {"-rf", "fx"}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Adapters, UnzipWritesThroughNoLinkAlreadyInTheTarget) {
  fs::create_symlink(outside, lower + "/sub");
  WriteFile(work + "/up.zip", crafted::Zip({{"sub/keep.txt", "evil"}, {"sub/new.txt", "evil"}}));
  const auto before = AllButLower();
  Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_EQ(AllButLower(), before);
  EXPECT_EQ(Tree(lower), (std::map<std::string, std::string>{{"sub", "l" + outside}}));
}

TEST_F(Adapters, UnzipFailsOnDamageAndLeavesNothing) {
  const std::string good = crafted::Zip({{"a.txt", std::string(500, 'a')}, {"b.txt", "bbb"}});
  std::string flipped = good;
  flipped[40] ^= 0x55;  // in a.txt's data: its check sum no longer matches
  WriteFile(dir / "secret.txt", "secret\n");
  ASSERT_EQ(Tool({"zip", "-q", "-P", "pw", work + "/locked.zip", "secret.txt"}, dir.path()).exit_code, 0);
  std::string label = crafted::Zip({{"LABEL", ""}, {"A.TXT", "a"}});
  const std::size_t central = label.find("PK\1\2");
  label[central + 5] = 0;     // made on DOS,
  label[central + 38] = 0x08;  // a volume label
  label[central + 40] = label[central + 41] = 0;
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"bad check sum", flipped},
      {"cut short", good.substr(0, good.size() / 2)},
      {"no archive at all", "this is not a zip file\r\n"},
      {"empty file", ""},
      {"volume label (left out on unpacking)", label},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work + "/up.zip", c.bytes);
    Ran r = Run("PKUNZIP.EXE", " up.zip ./lower");
    EXPECT_NE(r.exit_code, 0) << r.output;
    ExpectNothingLeftIn(lower);
  }
  Ran r = Run("PKUNZIP.EXE", " locked.zip ./lower");
  EXPECT_NE(r.exit_code, 0) << "an encrypted archive cannot be re-packed: " << r.output;
  ExpectNothingLeftIn(lower);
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
  Ran r = Run("PKUNZIP.EXE", " -d up.zip ./fresh");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tree(work + "/fresh"), (std::map<std::string, std::string>{{"a.txt", "fa"}}));
}

// --- pkunpak.EXE and PAK.EXE ----------------------------------------------

struct ArcFile {
  std::string name, data;
};

TEST_F(Adapters, ArcUnpackersDecodeEveryArcMethodByteForByte) {
  if (!HasTool("arc")) GTEST_SKIP() << "needs arc to make ARC files (apt-get install arc)";
  const std::string src = dir / "src";
  fs::create_directories(src);
  const std::vector<ArcFile> files = {
      {"README.TXT", Words(3000)},        // crunched
      {"RUN.DAT", "AAAAAAAAAA"},          // packed
      {"Mixed.Dat", [] {                  // squeezed: few letters, no order
         std::string s;
         unsigned seed = 7;
         for (int i = 0; i < 3000; ++i) s += "aaaabbc d\n"[(seed = seed * 69069u + 1u) >> 28 & 7];
         return s;
       }()},
      {"ALL.BIN", AllBytes()},            // stored
      {"SQUASH.TXT", Words(2000) + "."},  // squashed
  };
  for (const ArcFile& f : files) WriteFile(src + "/" + f.name, f.data);
  ASSERT_EQ(Tool({"arc", "aw", "GAMES.ARC", "README.TXT", "RUN.DAT", "Mixed.Dat"}, src).exit_code, 0);
  ASSERT_EQ(Tool({"arc", "asw", "GAMES.ARC", "ALL.BIN"}, src).exit_code, 0);
  ASSERT_EQ(Tool({"arc", "aqw", "GAMES.ARC", "SQUASH.TXT"}, src).exit_code, 0);
  e2e::RunResult listing = Tool({"nomarch", "-lv", "GAMES.ARC"}, src);
  for (const char* method : {"(Stored)", "(Packed)", "(Squeezed)", "(Crunched)", "(Squashed)"})
    ASSERT_NE(listing.output.find(method), std::string::npos)
        << "the test archive lacks a member " << method << ":\n" << listing.output;
  fs::copy_file(src + "/GAMES.ARC", work + "/GAMES.ARC");
  fs::copy_file(src + "/GAMES.ARC", work + "/-x.pak");

  std::map<std::string, std::string> want;
  for (const ArcFile& f : files) want[f.name] = "f" + f.data;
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

struct HostileArc {
  const char* name;
  std::vector<ArcMember> members;
  bool unpacks;
  std::map<std::string, std::string> expect;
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
  for (const char* program : {"PAK.EXE", "pkunpak.EXE"}) {
    SCOPED_TRACE(program);
    Ran r = Run(program, std::string(program) == "PAK.EXE" ? " e  UP.PAK ./lower" : " -e UP.PAK ./lower");
    if (c.unpacks) {
      EXPECT_EQ(r.exit_code, 0) << r.output;
      EXPECT_EQ(Tree(lower), c.expect) << "unpacked:\n" << Describe(Tree(lower));
    } else {
      EXPECT_NE(r.exit_code, 0) << r.output;
      ExpectNothingLeftIn(lower);
    }
    EXPECT_EQ(AllButLower(), before) << "outside the target now:\n" << Describe(AllButLower());
    fs::remove_all(lower);
    fs::create_directory(lower);
  }
}

const std::string kRuns = "Hello " + std::string(60, '=') + " crushed " + std::string(40, '-') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Uploads, HostileArcs,
    ::testing::Values(
        HostileArc{"SlashesBecomePartOfTheName",
                   {{"../EVIL.TXT", "a"}, {"/ABS.TXT", "b"}, {"..\\WIN.TXT", "c"}},
                   true,
                   {{".._EVIL.TXT", "fa"}, {"_ABS.TXT", "fb"}, {"..\\WIN.TXT", "fc"}}},
        HostileArc{"DotNames", {{"..", "a"}, {".", "b"}}, false, {}},
        HostileArc{"TwiceTheSameNameWouldLoseOne", {{"A.TXT", "one"}, {"A.TXT", "two"}}, false, {}},
        HostileArc{"NamesDifferingOnlyInCase",
                   {{"A.TXT", "upper"}, {"a.txt", "lower"}},
                   true,
                   {{"A.TXT", "fupper"}, {"a.txt", "flower"}}},
        HostileArc{"MemberNamedLikeAnOption", {{"-d", "dash"}}, true, {{"-d", "fdash"}}},
        HostileArc{"BadCheckSum", {{"OK.TXT", "fine"}, {"BAD.TXT", "hello", 2, true}}, false, {}},
        HostileArc{"Crushed", {{"HELLO.TXT", kRuns, crafted::kCrushed}}, true,
                   {{"HELLO.TXT", "f" + kRuns}}, true},
        HostileArc{"StoredAndCrushed",
                   {{"HELLO.TXT", kRuns, crafted::kCrushed}, {"PLAIN.TXT", "plain"}},
                   true,
                   {{"HELLO.TXT", "f" + kRuns}, {"PLAIN.TXT", "fplain"}},
                   true},
        HostileArc{"CrushedWithABadCheckSum", {{"HELLO.TXT", kRuns, crafted::kCrushed, true}}, false, {},
                   true},
        HostileArc{"CrushedNamedUpwards", {{"..\\..\\EVIL", kRuns, crafted::kCrushed}}, false, {}, true},
        HostileArc{"CrushedNamedFromTheRoot", {{"/tmp/EVIL", kRuns, crafted::kCrushed}}, false, {},
                   true},
        HostileArc{"CrushedTwiceTheSameName",
                   {{"A.TXT", kRuns, crafted::kCrushed}, {"A.TXT", kRuns + "x", crafted::kCrushed}},
                   false,
                   {},
                   true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Adapters, ArcUnpackersFailOnDamageAndLeaveNothing) {
  const std::string good = crafted::Arc({{"A.TXT", std::string(300, 'a')}, {"B.TXT", "b"}});
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut short", good.substr(0, 100)},
      {"no archive at all", "this is not an archive\r\n"},
      {"empty file", ""},
      {"unknown method", [] {
         std::string s = crafted::Arc({{"A.TXT", "aaaa"}});
         s[1] = 12;
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(work + "/BAD.ARC", c.bytes);
    for (const char* tail : {" -e BAD.ARC ./lower", " e  BAD.ARC ./lower"}) {
      Ran r = Run(tail[1] == '-' ? "pkunpak.EXE" : "PAK.EXE", tail);
      EXPECT_NE(r.exit_code, 0) << tail << "\n" << r.output;
      ExpectNothingLeftIn(lower);
    }
  }
}

// --- PKZIP.EXE ------------------------------------------------------------

TEST_F(Adapters, ZipStoresTheWholeTreeWithLinksAsLinks) {
  MakeOddTree(lower);
  fs::create_symlink("/etc/hostname", lower + "/hn");
  fs::create_symlink("/etc", lower + "/etc");
  fs::create_symlink("../../outside", lower + "/up");
  for (const char* tail : {" -eb4 -ea4 up ./lower/*.*", " -ex up lower/*.*", " up ./lower/*"}) {
    SCOPED_TRACE(tail);
    Ran r = Run("PKZIP.EXE", tail);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string check = dir / "check";
    fs::remove_all(check);
    fs::create_directory(check);
    ASSERT_EQ(Tool({"unzip", "-qq", work + "/up.ZIP", "-d", check}, dir.path()).exit_code, 0);
    EXPECT_EQ(Tree(check), Tree(lower)) << "packed:\n" << Describe(Tree(check));
    e2e::RunResult list = Tool({"unzip", "-Z1", work + "/up.ZIP"}, dir.path());
    EXPECT_EQ(list.output.find("etc/"), std::string::npos) << "followed a link:\n" << list.output;
    fs::remove(work + "/up.ZIP");
  }
}

TEST_F(Adapters, ZipMakesTheTargetAfresh) {
  WriteFile(lower + "/new.txt", "new");
  WriteFile(work + "/old.txt", "stale");
  ASSERT_EQ(Tool({"zip", "-q", "up.ZIP", "old.txt"}, work).exit_code, 0);
  Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Tool({"unzip", "-Z1", "up.ZIP"}, work).output, "new.txt\n");

  // A link in the target's place is replaced, not written through.
  WriteFile(outside + "/victim.zip", "not to be touched");
  fs::create_symlink(outside + "/victim.zip", work + "/link.ZIP");
  r = Run("PKZIP.EXE", " link ./lower/*.*");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(fs::is_symlink(work + "/link.ZIP"));
  EXPECT_EQ(Tool({"unzip", "-Z1", "link.ZIP"}, work).output, "new.txt\n");
  EXPECT_EQ(ReadFile(outside + "/victim.zip"), "not to be touched");
  for (const auto& [path, what] : Tree(work))
    EXPECT_EQ(path.find(".pkzip."), std::string::npos) << "left behind: " << path;
}

TEST_F(Adapters, ZipTakesTheCommentFromStandardInputByteForByte) {
  WriteFile(lower + "/a.txt", "a");
  const std::string box = std::string("\r\r\n") + std::string("╔═══════════╗\r\n"_cp) +
                          std::string("║  the board ║\r\n"_cp) + std::string("╚═══════════╝\r\n"_cp) + "\r\n";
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
  ASSERT_EQ(Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.* -z", dir / "comment").exit_code, 0);
  e2e::RunResult shown = Tool({"unzip", "-z", "up.ZIP"}, work);
  EXPECT_NE(shown.output.find(std::string("\n\n") + std::string("╔═══════════╗\n"_cp) +
                              std::string("║  the board ║\n"_cp) + std::string("╚═══════════╝\n"_cp)),
            std::string::npos)
      << shown.output;
}

TEST_F(Adapters, ZipWithoutZReadsNoCommentAndLeavesInputAlone) {
  WriteFile(lower + "/a.txt", "a");
  WriteFile(dir / "input", "not a comment\r\n");
  Ran r = Run("PKZIP.EXE", " -eb4 -ea4 up ./lower/*.*", dir / "input");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ZipComment(ReadFile(work + "/up.ZIP")), "");
}

TEST_F(Adapters, ZipMapsPkCompressionOptions) {
  WriteFile(lower + "/words.txt", Words(40000));
  std::map<std::string, std::uintmax_t> size_at;  // zip's own level → archive size
  for (const char* level : {"-9", "-6", "-3", "-1", "-0"}) {
    const std::string ref = dir / (std::string("ref") + level + ".zip");
    ASSERT_EQ(Tool({"zip", "-q", "-r", "-y", level, ref, "."}, lower).exit_code, 0);
    size_at[level] = fs::file_size(ref);
  }
  ASSERT_EQ(std::set<std::uintmax_t>({size_at["-9"], size_at["-6"], size_at["-3"], size_at["-1"],
                                       size_at["-0"]}).size(), 5u)
      << "the test text must pack to a different size at each level";
  struct Case {
    const char* options;
    const char* level;
  } cases[] = {
      {" -eb4 -ea4 ", "-9"}, {" -ex ", "-9"}, {" -EX ", "-9"}, {" -e ", "-9"},
      {" -ea ", "-9"},       {" -eb8 ", "-9"}, {" -en ", "-6"}, {" ", "-6"},
      {" -ef ", "-3"},       {" -es ", "-1"}, {" -e0 ", "-0"}, {" -a -r -p -ex ", "-9"},
      {" -e0 -ex ", "-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    Ran r = Run("PKZIP.EXE", std::string(c.options) + "up ./lower/*.*");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(fs::file_size(work + "/up.ZIP"), size_at[c.level]) << "expected zip " << c.level;
  }
}

TEST_F(Adapters, ZipOfAnEmptyDirectoryIsAnEmptyArchive) {
  WriteFile(dir / "comment", "empty\r\n");
  Ran r = Run("PKZIP.EXE", " -ex up ./lower/*.* -z", dir / "comment");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string zip = ReadFile(work + "/up.ZIP");
  EXPECT_EQ(zip.substr(0, 4), "PK\5\6");
  EXPECT_EQ(ZipComment(zip), "empty\r\n");
  EXPECT_EQ(zip.size(), 22u + 7u);
}

TEST_F(Adapters, ZipTakesNoNameForAnOption) {
  WriteFile(lower + "/a.txt", "a");
  for (const char* tail : {" -eb4 -ea4 -x ./lower/*.*", " -z ./lower/*.*", " \"my up\" ./lower/*.*"}) {
    SCOPED_TRACE(tail);
    Ran r = Run("PKZIP.EXE", tail);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  EXPECT_EQ(Tool({"unzip", "-Z1", "./-x.ZIP"}, work).output, "a.txt\n");
  EXPECT_EQ(Tool({"unzip", "-Z1", "./-z.ZIP"}, work).output, "a.txt\n");
  EXPECT_EQ(Tool({"unzip", "-Z1", "my up.ZIP"}, work).output, "a.txt\n");
}

TEST_F(Adapters, ZipFailsWhenItCannotPackEverything) {
  WriteFile(lower + "/a.txt", "a");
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
  Ran r = RunAsUser("PKZIP.EXE", " up ./lower/*.*");  // makes the files the user's
  ASSERT_EQ(r.exit_code, 0) << r.output;
  ASSERT_EQ(chmod((lower + "/secret.txt").c_str(), 0), 0);
  r = RunAsUser("PKZIP.EXE", " up ./lower/*.*");
  EXPECT_NE(r.exit_code, 0) << "zip leaves out what it cannot read: " << r.output;
  const std::string kept = Tool({"unzip", "-Z1", "up.ZIP"}, work).output;
  EXPECT_NE(kept.find("secret.txt\n"), std::string::npos) << "the archive there was stays: " << kept;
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
  for (const std::string& d : {check, check + "/locked"}) chmod(d.c_str(), 0755);
  EXPECT_EQ(Tree(check), (archtest::Listing{{"locked", "d"},
                                            {"locked/inner.txt", "finner"},
                                            {"noread.txt", "fno read"}}));
}

// --- usage ----------------------------------------------------------------

TEST_F(Adapters, UnknownOptionsShowTheUsageAndFail) {
  WriteFile(work + "/up.zip", crafted::Zip({{"a.txt", "a"}}));
  WriteFile(work + "/UP.ARC", crafted::Arc({{"A.TXT", "a"}}));
  WriteFile(lower + "/a.txt", "a");
  struct Case {
    const char* program;
    const char* tail;
  } cases[] = {
      {"PKUNZIP.EXE", " -x up.zip ./lower"}, {"PKUNZIP.EXE", " up.zip"},
      {"PKUNZIP.EXE", ""},                   {"pkunpak.EXE", " -q UP.ARC ./lower"},
      {"pkunpak.EXE", " UP.ARC"},            {"PAK.EXE", " q UP.ARC ./lower"},
      {"PAK.EXE", " -e UP.ARC ./lower"},     {"PKZIP.EXE", " -m up ./lower/*.*"},
      {"PKZIP.EXE", " -eq up ./lower/*.*"},  {"PKZIP.EXE", " -ex -d up ./lower/*.* -z"},
      {"PKZIP.EXE", " up"},                  {"PKZIP.EXE", " -z"},
  };
  const auto before = Tree(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + c.tail);
    Ran r = Run(c.program, c.tail);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.output.find("usage: " + std::string(c.program)), std::string::npos) << r.output;
    EXPECT_EQ(Tree(dir.path()), before);
  }
}

// --- install --------------------------------------------------------------

TEST(ArchiversInstall, PutsTheProgramsThereAndIsHarmlessAgain) {
  e2e::TempDir dir;
  const std::string arcs = dir / "bbs/arcs";
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    e2e::RunResult r = e2e::Run(e2e::Source("archivers/install"), {arcs}, kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    struct {
      const char* installed;
      const char* source;
    } programs[] = {{"PKUNZIP.EXE", "pkunzip"},
                    {"PKZIP.EXE", "pkzip"},
                    {"PAK.EXE", "pak"},
                    {"pkunpak.EXE", "pkunpak"}};
    for (const auto& p : programs) {
      const std::string path = arcs + "/" + p.installed;
      EXPECT_TRUE(ProgramExists(path)) << path;
      EXPECT_EQ(ReadFile(path), ReadFile(e2e::Source(std::string("archivers/") + p.source)));
    }
  }
  std::map<std::string, std::string> left = Tree(arcs);
  EXPECT_EQ(left.size(), 5u) << "the four programs and what they share:\n" << Describe(left);
  e2e::RunResult r = e2e::Run(e2e::Source("archivers/install"), {}, kEnv, dir.path());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.output.find("usage:"), std::string::npos) << r.output;
}

}  // namespace
