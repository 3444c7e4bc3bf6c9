// FILOMEND where its listing can only be written in place (the work file
// has a second name, so it cannot be moved, and nothing can be made beside
// the listing): a kill part way through the copy, a full disk, and a line
// far longer than the memory the program may have.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "host/copy_mark.h"
#include "tests/e2e_util.h"
#include "tests/faultinject/harness.h"

namespace {

class InPlace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0); }

  void Prepare(const std::string& old_text) {
    e2e::WriteFile(dir / "files.bbs", old_text);
    e2e::WriteFile(dir / "arcs/dirwrk", "");
    ASSERT_EQ(link((dir / "arcs/dirwrk").c_str(), (dir / "arcs/other-name").c_str()), 0);
    ASSERT_EQ(mkdir((dir / ".files.bbs.filomend").c_str(), 0755), 0);
  }

  std::vector<std::string> Env() {
    return {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs")};
  }
  e2e::RunResult Run() { return e2e::Run(e2e::Built("FILOMEND"), {Listing()}, Env(), dir.path()); }
  faultinject::FaultRun RunWith(const std::string& fault) {
    std::vector<std::string> env = Env();
    env.push_back("TROVEX_FAULT_MATCH=" + Listing());
    return faultinject::RunWithShim(e2e::Built("FILOMEND"), {Listing()}, env, dir.path(), fault,
                                    dir / "report");
  }
  std::string Listing() { return dir / "files.bbs"; }

  e2e::TempDir dir;
};

// Lines to change, longer than the part a killed copy gets through;
// written with CR LF they keep their length, with lone LFs the new text is
// longer, and with padding after an end-of-text mark it is shorter.
struct Shape {
  const char* name;
  std::string end, tail;
};
const Shape kShapes[] = {
    {"CR LF lines: the same length", "\r\n", ""},
    {"LF lines: longer", "\n", ""},
    {"padding after the mark: shorter", "\r\n", "\x1a" + std::string(70000, ' ')},
};

std::string Lines(int n, const std::string& end, const char* ending) {
  std::string text;
  for (int i = 0; i < n; ++i)
    text += "FILE" + std::to_string(i) + ending + "  " + std::to_string(1000 + i) +
            "  an upload from the old board" + end;
  return text;
}

class InPlaceKill : public InPlace, public ::testing::WithParamInterface<Shape> {};

TEST_P(InPlaceKill, IsFinishedByTheNextRun) {
  const Shape& s = GetParam();
  const std::string old_text = Lines(20000, s.end, ".ARC") + s.tail;
  const std::string new_text = Lines(20000, "\r\n", ".ZIP");
  Prepare(old_text);
  // Killed in its first write over the listing, part of the new text in.
  const faultinject::FaultRun killed = RunWith("write:1:0:kill");
  ASSERT_TRUE(killed.report.fired) << killed.result.output;
  ASSERT_EQ(killed.result.exit_code, 128 + SIGKILL) << killed.result.output;
  const std::string cut = e2e::ReadFile(Listing());
  EXPECT_NE(cut, old_text) << "the kill came before the copy began";
  EXPECT_NE(cut, new_text) << "the kill came after the copy ended";
  EXPECT_GE(cut.size(), std::min(old_text.size(), new_text.size())) << "the listing was cut short";
  EXPECT_EQ(e2e::ReadFile(dir / "arcs/dirwrk"), new_text);
  EXPECT_NE(e2e::ReadFile(dir / "arcs/dirwrk.done").find("dirwrk holds the whole new text"),
            std::string::npos);

  const e2e::RunResult normal = Run();
  ASSERT_EQ(normal.exit_code, 0) << normal.output;
  EXPECT_NE(normal.output.find("finishing the copy of dirwrk over " + Listing()), std::string::npos)
      << normal.output;
  EXPECT_EQ(e2e::ReadFile(Listing()), new_text);
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk.done"));
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk"));
  const std::string log = e2e::ReadFile(dir / "arcs/trovex.log");
  EXPECT_NE(log.find(" finishing the copy of dirwrk over " + Listing()), std::string::npos);
  EXPECT_NE(log.find(" number of filenames changed is 0\r\n"), std::string::npos)
      << "the copy had changed them all";
}

INSTANTIATE_TEST_SUITE_P(Shapes, InPlaceKill, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& p) {
                           return std::string(p.index == 0   ? "SameLength"
                                              : p.index == 1 ? "Longer"
                                                             : "Shorter");
                         });

// The space for the new text is taken before a byte of the listing
// changes, so a full disk stops the run with the listing as it was.
TEST_F(InPlace, AFullDiskChangesNothing) {
  const std::string old_text = Lines(2000, "\n", ".ARC");  // longer once written
  Prepare(old_text);
  const faultinject::FaultRun full = RunWith("fallocate:1:ENOSPC");
  ASSERT_TRUE(full.report.fired) << "no room was reserved before the listing was written";
  EXPECT_EQ(full.result.exit_code, 101) << full.result.output;
  EXPECT_NE(full.result.output.find("Runtime error 101 at reserve space for " + Listing() + "."),
            std::string::npos)
      << full.result.output;
  EXPECT_EQ(e2e::ReadFile(Listing()), old_text);
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk.done"));
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk")) << "the work file is left to fill the disk";

  const e2e::RunResult normal = Run();
  ASSERT_EQ(normal.exit_code, 0) << normal.output;
  EXPECT_EQ(e2e::ReadFile(Listing()), Lines(2000, "\r\n", ".ZIP"));
}

// A failed write of the work file leaves no part of it behind.
TEST_F(InPlace, AFailedWorkFileIsRemoved) {
  Prepare(Lines(20000, "\r\n", ".ARC"));
  std::vector<std::string> env = Env();
  env.push_back("TROVEX_FAULT_MATCH=dirwrk");
  const faultinject::FaultRun failed = faultinject::RunWithShim(
      e2e::Built("FILOMEND"), {Listing()}, env, dir.path(), "write:2:ENOSPC", dir / "report");
  ASSERT_TRUE(failed.report.fired);
  EXPECT_EQ(failed.result.exit_code, 101) << failed.result.output;
  EXPECT_EQ(e2e::ReadFile(Listing()), Lines(20000, "\r\n", ".ARC"));
  EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk"));
}

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#endif
#endif
  return false;
}

// A line of any length goes through in pieces: one far larger than the
// address space the program may have is changed all the same.
TEST(LongLine, GoesThroughUnderAMemoryLimit) {
  if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  if (!e2e::Exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  e2e::TempDir dir;
  ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
  constexpr std::size_t kLimit = 32 << 20, kLine = 64 << 20;
  {
    std::ofstream out(dir / "files.bbs", std::ios::binary);
    out << "BIG.ARC ";
    const std::string block(1 << 20, 'd');
    for (std::size_t n = 0; n < kLine; n += block.size()) out << block;
    out << "\r\nnext.pak line\r\n";
  }
  const e2e::RunResult r =
      e2e::Run("/usr/bin/prlimit",
               {"--as=" + std::to_string(kLimit), e2e::Built("FILOMEND"), dir / "files.bbs"},
               {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs")}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::ifstream in(dir / "files.bbs", std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "BIG.ZIP ");
  in.seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), 8 + kLine + 2 + 15);
  in.seekg(-15, std::ios::end);
  std::string tail(15, '\0');
  in.read(tail.data(), 15);
  EXPECT_EQ(tail, "next.zip line\r\n");
}

}  // namespace

namespace {

// What a stopped run left marked is finished only onto the listing this run
// was given, and only where nobody but this account or root could have
// written the mark and the text: another account's dirwrk.done naming a
// file of root's is the attack. Otherwise both stay, with a message.
TEST(StoppedCopy, FinishedOnlyOntoTheListingGivenFromFilesNobodyElseCouldWrite) {
  const std::string new_text = "GAMES.ZIP  a game\r\n";
  const struct {
    const char* row;
    const char* named;        // the file the mark names
    std::uint32_t mark_mode;  // of dirwrk.done
    int exit_code;
    const char* says;
  } rows[] = {
      {"the listing given, as this account left it", "files.bbs", 0644, 0,
       "finishing the copy of dirwrk over"},
      {"another file than the listing given", "decoy", 0644, 1,
       "a stopped run was copying dirwrk over"},
      {"a mark every account could have written", "files.bbs", 0666, 1,
       "can be written by every account"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    e2e::TempDir dir;
    ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
    e2e::WriteFile(dir / "files.bbs", "GAMES.ARC  a ga");  // the copy stopped here
    e2e::WriteFile(dir / "decoy", "root's own\n");
    e2e::WriteFile(dir / "arcs/dirwrk", new_text);
    e2e::WriteFile(dir / "arcs/dirwrk.done",
                   CopyMarkText({dir / r.named, new_text.size()}, dir / "arcs/dirwrk"));
    ASSERT_EQ(chmod((dir / "arcs/dirwrk.done").c_str(), r.mark_mode), 0);
    const e2e::RunResult run =
        e2e::Run(e2e::Built("FILOMEND"), {dir / "files.bbs"},
                 {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs")}, dir.path());
    EXPECT_EQ(run.exit_code, r.exit_code) << run.output;
    EXPECT_NE(run.output.find(r.says), std::string::npos) << run.output;
    EXPECT_EQ(e2e::ReadFile(dir / "decoy"), "root's own\n");
    if (r.exit_code == 0) {
      EXPECT_EQ(e2e::ReadFile(dir / "files.bbs"), new_text);
      EXPECT_FALSE(e2e::Exists(dir / "arcs/dirwrk.done"));
    } else {
      EXPECT_EQ(e2e::ReadFile(dir / "files.bbs"), "GAMES.ARC  a ga");
      EXPECT_EQ(e2e::ReadFile(dir / "arcs/dirwrk"), new_text);
      EXPECT_TRUE(e2e::Exists(dir / "arcs/dirwrk.done"));
    }
  }
}

}  // namespace
