// The characters a terminal is sent, by its locale and its terminfo entry:
// FILOMEND's banner on a pseudo-terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e_util.h"

namespace {

bool AllAscii(const std::string& bytes) {
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 128) return false;
  return true;
}

TEST(TerminalCharacters, ByTheLocaleAndTheTerminal) {
  if (!e2e::Exists(e2e::Built("FILOMEND"))) GTEST_SKIP() << "FILOMEND is not built";
  struct Row {
    const char* name;
    const char *locale, *term;
    std::string has;  // a piece of the banner's top line as sent
    bool ascii;       // nothing above 127 is sent
  } rows[] = {
      {"UTF-8 locale", "C.UTF-8", "xterm", "╔════", false},
      {"C locale, xterm's line drawing", "C", "xterm", "\x1b(0lqqqq", true},
      // vt52 draws lines with its own character, and has no corners.
      {"C locale, vt52's lines", "C", "vt52",
       "+\x1b"
       "Fpppp",
       true},
      {"C locale, a terminal without a line-drawing set", "C", "sun", "+----", true},
  };
  for (const Row& r : rows) {
    e2e::TempDir dir;
    ASSERT_EQ(mkdir((dir / "arcs").c_str(), 0755), 0);
    e2e::WriteFile(dir / "files.bbs", "GAMES.ARC  a game\r\n");
    e2e::RunResult run =
        e2e::RunOnTerminal(e2e::Built("FILOMEND"), {"files.bbs"},
                           {"SPAT=" + (dir / "arcs"), std::string("TERM=") + r.term,
                            std::string("LC_ALL=") + r.locale, "PATH=/usr/bin:/bin"},
                           dir.path(), [](int) {});
    EXPECT_EQ(run.exit_code, 0) << r.name << ": " << run.output;
    EXPECT_NE(run.output.find(r.has), std::string::npos) << r.name << ": " << run.output;
    if (r.ascii) {
      EXPECT_TRUE(AllAscii(run.output)) << r.name << ": " << run.output;
    }
    EXPECT_EQ(e2e::ReadFile(dir / "files.bbs"), "GAMES.ZIP  a game\r\n") << r.name;
  }
}

}  // namespace
