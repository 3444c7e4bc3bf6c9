/*
 * Checks ParseCommandLine through tables of argument lists and the results they must give. The
 * Parse helper builds a null-terminated argv with a program name in front, checks both ends of
 * `rest` and copies the operands out as strings. Separate tests cover jobs and operands, flags and
 * settling time, help and version, refused input, and --loose. Failure messages carry the case's
 * name or arguments, since many cases share one loop.
 */
#include "cleaner/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The operands are copies, as the pointers in `cl.rest` lead into argument strings that are gone
// once Parse's caller has its result. Tests should read `operands`, not `cl.rest`.
struct Parsed {
  CommandLine cl;
  std::vector<std::string> operands;
};

// `args` is taken by value so that its strings can be handed over as writable char pointers and
// live through the call. The default of 6 CPUs differs from the default of one job, so a "-j 0"
// case shows which of the two was used.
Parsed Parse(std::vector<std::string> args, int cpus = 6) {
  std::vector<char*> argv;
  static char program[] = "cleaner";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Parsed p{ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), cpus), {}};
  // On char pointers EXPECT_EQ compares addresses, so this asks for the very argv[0] passed in,
  // not for an equal text.
  EXPECT_EQ(p.cl.rest.front(), program);
  EXPECT_EQ(p.cl.rest.back(), nullptr);
  // Skips the program name in front and the null at the end; a string built from that null would
  // be undefined behaviour.
  for (std::size_t i = 1; i + 1 < p.cl.rest.size(); ++i) p.operands.push_back(p.cl.rest[i]);
  return p;
}

TEST(OptionsTest, JobsAndOperands) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int jobs;
    std::vector<std::string> operands;
  };
  // The cases with "--" show that later words lose their meaning as options: "-j", "4" and
  // "--help" all come back as operands and the job count stays 1. When -j is repeated, the later
  // value overwrites the earlier one.
  const Case cases[] = {
      {"nothing", {}, 1, {}},
      {"directory only", {"files"}, 1, {"files"}},
      {"-j N", {"-j", "4", "files"}, 4, {"files"}},
      {"-jN", {"-j4", "files"}, 4, {"files"}},
      {"--jobs N", {"--jobs", "12", "/srv/f/u*.zip"}, 12, {"/srv/f/u*.zip"}},
      {"--jobs=N", {"--jobs=3"}, 3, {}},
      {"-j 0: the CPUs", {"-j", "0", "files"}, 6, {"files"}},
      {"-j 1", {"-j", "1", "files"}, 1, {"files"}},
      {"the last -j counts", {"-j", "2", "-j", "5", "files"}, 5, {"files"}},
      {"the largest", {"-j", "1024"}, 1024, {}},
      {"-j after the operand", {"files", "-j", "4"}, 4, {"files"}},
      {"-jN between operands", {"a", "-j2", "b"}, 2, {"a", "b"}},
      {"several operands in order", {"b", "a", "c"}, 1, {"b", "a", "c"}},
      {"a shell-expanded list of zips",
       {"/f/A.ZIP", "/f/b.zip", "/f/C D.ZIP"},
       1,
       {"/f/A.ZIP", "/f/b.zip", "/f/C D.ZIP"}},
      {"a directory with a dot", {"files.orig"}, 1, {"files.orig"}},
      {"-- ends the options", {"--", "-j", "4", "--help"}, 1, {"-j", "4", "--help"}},
      {"options before --", {"-j", "3", "--", "-x"}, 3, {"-x"}},
      {"a second -- is an operand", {"--", "--"}, 1, {"--"}},
      {"a lone dash is an operand", {"-", "files"}, 1, {"-", "files"}},
      {"a value that looks like an option", {"-j", "2", "-n"}, 2, {}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.cl.error, "") << c.name;
    EXPECT_EQ(p.cl.jobs, c.jobs) << c.name;
    EXPECT_EQ(p.operands, c.operands) << c.name;
    // Either flag would have ended the parsing early and could have cut the operands short, so
    // both must be off here.
    EXPECT_FALSE(p.cl.help || p.cl.version) << c.name;
  }
}

TEST(OptionsTest, TheFlagsAndTheSettlingTime) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool dry_run, progress;
    int settle, jobs;
    std::vector<std::string> operands;
  };
  // The settling times 0 and 86400 are the two ends of the accepted range. "-nj4" and "-nj" with
  // "3" cover both places a joined "j" finds its value: the rest of its own word, or the next
  // word.
  const Case cases[] = {
      {"all off", {"files"}, false, false, 0, 1, {"files"}},
      {"-n", {"-n", "files"}, true, false, 0, 1, {"files"}},
      {"--dry-run after", {"files", "--dry-run"}, true, false, 0, 1, {"files"}},
      {"--progress", {"--progress"}, false, true, 0, 1, {}},
      {"--settle N", {"--settle", "600", "files"}, false, false, 600, 1, {"files"}},
      {"--settle=N", {"files", "--settle=0"}, false, false, 0, 1, {"files"}},
      {"--settle a day", {"--settle=86400"}, false, false, 86400, 1, {}},
      {"joined shorts", {"-nj4", "files"}, true, false, 0, 4, {"files"}},
      {"joined shorts, value apart", {"-nj", "3"}, true, false, 0, 3, {}},
      {"everything",
       {"a", "-n", "--progress", "b", "--settle", "5", "-j2"},
       true,
       true,
       5,
       2,
       {"a", "b"}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.cl.error, "") << c.name;
    EXPECT_EQ(p.cl.dry_run, c.dry_run) << c.name;
    EXPECT_EQ(p.cl.progress, c.progress) << c.name;
    EXPECT_EQ(p.cl.settle_seconds, c.settle) << c.name;
    EXPECT_EQ(p.cl.jobs, c.jobs) << c.name;
    EXPECT_EQ(p.operands, c.operands) << c.name;
  }
}

TEST(OptionsTest, HelpAndVersionAnywhereBeforeTheEndOfOptions) {
  struct Case {
    std::vector<std::string> args;
    bool help, version;
  };
  // In the case with "-x" after "--help", the unknown option is never reached, so there is no
  // error. "./--help" begins with a dot and is a plain operand, which is how a file of that name
  // can be given.
  const Case cases[] = {
      {{"--help"}, true, false},      {{"-h"}, true, false},
      {{"files", "-h"}, true, false}, {{"-j", "2", "--help", "-x"}, true, false},
      {{"--version"}, false, true},   {{"files", "--version"}, false, true},
      {{"-nh"}, true, false},         {{"--", "--help"}, false, false},
      {{"./--help"}, false, false},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.cl.error, "") << c.args[0];
    EXPECT_EQ(p.cl.help, c.help) << c.args[0];
    EXPECT_EQ(p.cl.version, c.version) << c.args[0];
  }
}

TEST(OptionsTest, UnknownOptionsAndBadValuesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
    int code;
  };
  // The exact texts matter here. "-nx" must name only the letter that failed, and "-x" before
  // "--help" must win because parsing stops at the first error. Code 2 goes with unknown options
  // and with values given to flags that take none, code 1 with missing or bad numbers.
  const Case cases[] = {
      {{"-x", "files"}, "unknown option -x", 2},
      {{"files", "--verbose"}, "unknown option --verbose", 2},
      {{"-nx"}, "unknown option -x", 2},
      {{"--jobs4"}, "unknown option --jobs4", 2},
      {{"--help=me"}, "--help takes no value", 2},
      {{"--dry-run=yes"}, "--dry-run takes no value", 2},
      {{"-x", "--help"}, "unknown option -x", 2},
      {{"-j"}, "-j needs a number", 1},
      {{"--jobs"}, "--jobs needs a number", 1},
      {{"--settle"}, "--settle needs a number", 1},
      {{"-j", "x"}, "bad number of jobs: \"x\" (0 to 1024)", 1},
      {{"-j", "1025"}, "bad number of jobs: \"1025\" (0 to 1024)", 1},
      {{"--settle", "86401"}, "bad number of seconds to settle: \"86401\" (0 to 86400)", 1},
      {{"--settle=-1"}, "bad number of seconds to settle: \"-1\" (0 to 86400)", 1},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.cl.error, c.error) << c.args[0];
    EXPECT_EQ(p.cl.error_code, c.code) << c.args[0];
  }
  // Only the code and the presence of a message are checked for these. The eleven-digit number is
  // refused by its length before any arithmetic, signs and blanks because they are not digits, and
  // "1e3" at its "e".
  const std::vector<std::string> bad_values[] = {
      {"-j", "-1"},  {"-j", "99999999999"}, {"-j", ""},        {"-j", "4x"},
      {"-jx", "a"},  {"--jobs=", "files"},  {"-j", " 4"},      {"-j", "+4"},
      {"--settle="}, {"--settle", "1e3"},   {"--settle", "x"},
  };
  for (const auto& args : bad_values) {
    std::string shown;
    // The brackets keep an empty argument visible: "-j" with an empty value shows as "[-j][]".
    for (const std::string& a : args) shown += "[" + a + "]";
    Parsed p = Parse(args);
    EXPECT_NE(p.cl.error, "") << shown;
    EXPECT_EQ(p.cl.error_code, 1) << shown;
  }
}

TEST(OptionsTest, LooseBeforeTheDirectoryWithJobsOrWithout) {
  struct Case {
    std::vector<std::string> args;
    bool loose;
    int jobs;
    std::vector<std::string> rest;
  };
  // --loose takes no value, so the word after it must stay an operand and not be swallowed.
  const Case cases[] = {
      {{"--loose"}, true, 1, {}},
      {{"--loose", "/files"}, true, 1, {"/files"}},
      {{"-j", "4", "--loose", "/files"}, true, 4, {"/files"}},
      {{"--loose", "-j4", "/files"}, true, 4, {"/files"}},
      {{"/files"}, false, 1, {"/files"}},
      // Options are taken after the operands too.
      {{"/files", "--loose"}, true, 1, {"/files"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    // The cast is needed to put a literal among char pointers; it holds only as long as the parser
    // does not write through argv.
    std::vector<char*> argv{const_cast<char*>("cleaner")};
    // The case is const, so its strings are copied to get writable data. The copy has to outlive
    // the parse, as argv points into it.
    std::vector<std::string> args = c.args;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count leaves out the closing null, as main's argc does.
    CommandLine cl = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), 6);
    EXPECT_EQ(cl.error, "") << shown;
    EXPECT_EQ(cl.loose, c.loose) << shown;
    EXPECT_EQ(Parse(c.args).cl.jobs, c.jobs) << shown;
    EXPECT_EQ(Parse(c.args).operands, c.rest) << shown;
  }
}

// With 0 passed as the CPU count, "-j 0" has nothing to stand for and must fall back to one job.
TEST(OptionsTest, NoCpusFoundStillMeansOneJob) { EXPECT_EQ(Parse({"-j", "0"}, 0).cl.jobs, 1); }

}  // namespace
