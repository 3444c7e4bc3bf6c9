/*
 * Runs a table of command lines through InfoAnswer and compares whole answers, line end included;
 * the expected version comes from the build's macro, so a new version needs no change here.
 */
#include "core/program_info.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(InfoAnswer, OnlyAFirstArgumentOfExactlyHelpOrVersion) {
  const std::string version = std::string("tool ") + TROVEX_VERSION + "\n";
  struct Case {
    std::vector<const char*> args;
    std::optional<std::string> answer;
  } const cases[] = {
      {{"--help"}, "USAGE\n"},
      {{"--version"}, version},
      {{"--help", "more"}, "USAGE\n"},
      {{"--version", "--help"}, version},
      {{}, std::nullopt},
      {{""}, std::nullopt},
      {{"-h"}, std::nullopt},
      {{"--HELP"}, std::nullopt},
      {{"--help=1"}, std::nullopt},
      {{"./--help"}, std::nullopt},
      {{"files", "--help"}, std::nullopt},
      {{"files", "--version"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows leave out the program's name: {} becomes argc 1, {"--help"} argc 2.
    std::vector<const char*> argv = {"tool"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string row;
    // Names the failing row, since all share one EXPECT_EQ.
    for (const char* a : c.args) row += std::string(" ") + a;
    EXPECT_EQ(InfoAnswer(static_cast<int>(argv.size()), argv.data(), "tool", "USAGE\n"), c.answer)
        << "tool" << row;
  }
}

}  // namespace
