/*
 * Runs a table of command lines through ParseFilomendArgs and compares what comes back. One test
 * walks the rows and labels a failure with the row's arguments, so a new case needs just a new
 * row.
 */
#include "filomend/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Ask = FilomendArgs::Ask;

// The defaults let a row end after its listings when it expects neither an unknown option nor
// --check.
struct ArgsCase {
  std::vector<const char*> args;  // after the program's name
  Ask ask;
  std::vector<std::string> listings;
  std::string bad = "";
  bool check = false;
};

const ArgsCase kCases[] = {
    {{}, Ask::kRun, {}},
    {{"files.bbs"}, Ask::kRun, {"files.bbs"}},
    {{"a.bbs", "b.bbs", "c.bbs"}, Ask::kRun, {"a.bbs", "b.bbs", "c.bbs"}},
    {{"--help"}, Ask::kHelp, {}},
    {{"-h"}, Ask::kHelp, {}},
    {{"files.bbs", "--help"}, Ask::kHelp, {"files.bbs"}},
    {{"files.bbs", "-h", "more.bbs"}, Ask::kHelp, {"files.bbs"}},
    {{"--version"}, Ask::kVersion, {}},
    {{"a.bbs", "--version", "--help"}, Ask::kVersion, {"a.bbs"}},
    {{"--help", "-x"}, Ask::kHelp, {}},
    {{"-x"}, Ask::kBadOption, {}, "-x"},
    {{"a.bbs", "--verbose", "--help"}, Ask::kBadOption, {"a.bbs"}, "--verbose"},
    {{"-hx"}, Ask::kBadOption, {}, "-hx"},
    {{"--help=all"}, Ask::kBadOption, {}, "--help=all"},
    {{"---"}, Ask::kBadOption, {}, "---"},
    {{"--", "--help", "-x", "--"}, Ask::kRun, {"--help", "-x", "--"}},
    {{"a.bbs", "--", "-h"}, Ask::kRun, {"a.bbs", "-h"}},
    {{"-"}, Ask::kRun, {"-"}},
    {{"./--help", "./-x"}, Ask::kRun, {"./--help", "./-x"}},
    {{""}, Ask::kRun, {""}},
    {{"--check", "files.bbs"}, Ask::kRun, {"files.bbs"}, "", true},
    {{"a.bbs", "--check", "b.bbs"}, Ask::kRun, {"a.bbs", "b.bbs"}, "", true},
    {{"--", "--check"}, Ask::kRun, {"--check"}},
    {{"--check=all"}, Ask::kBadOption, {}, "--check=all"},
};

TEST(FilomendArgs, OptionsAnywhereAndTheEndOfThem) {
  for (const ArgsCase& c : kCases) {
    std::vector<const char*> argv{"FILOMEND"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string row;
    // Brackets keep an empty argument visible in a failure message: the row {""} prints as [].
    for (const char* a : c.args) row += std::string(" [") + a + "]";
    // The null ends argv as it does in main and is not counted: {"a.bbs"} makes three entries and
    // an argc of 2.
    argv.push_back(nullptr);
    const FilomendArgs a = ParseFilomendArgs(static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(a.ask, c.ask) << row;
    // Listings in a help, version or unknown-option row are not compared; they show what came
    // before the deciding option.
    if (c.ask == Ask::kRun) {
      EXPECT_EQ(a.listings, c.listings) << row;
      EXPECT_EQ(a.check, c.check) << row;
    }
    EXPECT_EQ(a.bad_option, c.bad) << row;
  }
}

}  // namespace
