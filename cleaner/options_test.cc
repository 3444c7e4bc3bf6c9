#include "cleaner/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
  int jobs;
  std::vector<std::string> rest;  // after the program name
  std::string error;
};

Parsed Parse(std::vector<std::string> args, int cpus = 6) {
  std::vector<char*> argv;
  static char program[] = "cleaner";
  argv.push_back(program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CommandLine cl = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), cpus);
  Parsed p{cl.jobs, {}, cl.error};
  if (cl.error.empty()) {
    EXPECT_EQ(cl.rest.front(), program);
    EXPECT_EQ(cl.rest.back(), nullptr);
    for (std::size_t i = 1; i + 1 < cl.rest.size(); ++i) p.rest.push_back(cl.rest[i]);
  }
  return p;
}

TEST(OptionsTest, JobsAndTheDirectoryArgument) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int jobs;
    std::vector<std::string> rest;
  };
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
      // After the directory argument nothing is an option; before it,
      // anything else is the directory argument as it always was.
      {"-j after the directory", {"files", "-j", "4"}, 1, {"files", "-j", "4"}},
      {"another dash word", {"-x", "files"}, 1, {"-x", "files"}},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.error, "") << c.name;
    EXPECT_EQ(p.jobs, c.jobs) << c.name;
    EXPECT_EQ(p.rest, c.rest) << c.name;
  }
}

TEST(OptionsTest, BadValuesAreRefused) {
  const std::vector<std::string> cases[] = {
      {"-j"},           {"--jobs"},
      {"-j", "x"},      {"-j", "-1"},
      {"-j", "1025"},   {"-j", "99999999999"},
      {"-j", ""},       {"-j", "4x"},
      {"-jx", "files"}, {"--jobs=", "files"},
      {"-j", " 4"},     {"-j", "+4"},
  };
  for (const auto& args : cases) {
    std::string shown;
    for (const std::string& a : args) shown += "[" + a + "]";
    EXPECT_NE(Parse(args).error, "") << shown;
  }
}

TEST(OptionsTest, LooseBeforeTheDirectoryWithJobsOrWithout) {
  struct Case {
    std::vector<std::string> args;
    bool loose;
    int jobs;
    std::vector<std::string> rest;
  };
  const Case cases[] = {
      {{"--loose"}, true, 1, {}},
      {{"--loose", "/files"}, true, 1, {"/files"}},
      {{"-j", "4", "--loose", "/files"}, true, 4, {"/files"}},
      {{"--loose", "-j4", "/files"}, true, 4, {"/files"}},
      {{"/files"}, false, 1, {"/files"}},
      // After the directory argument it is none.
      {{"/files", "--loose"}, false, 1, {"/files", "--loose"}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    std::vector<char*> argv{const_cast<char*>("cleaner")};
    std::vector<std::string> args = c.args;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    CommandLine cl = ParseCommandLine(static_cast<int>(argv.size() - 1), argv.data(), 6);
    EXPECT_EQ(cl.error, "") << shown;
    EXPECT_EQ(cl.loose, c.loose) << shown;
    EXPECT_EQ(Parse(c.args).jobs, c.jobs) << shown;
    EXPECT_EQ(Parse(c.args).rest, c.rest) << shown;
  }
}

TEST(OptionsTest, NoCpusFoundStillMeansOneJob) { EXPECT_EQ(Parse({"-j", "0"}, 0).jobs, 1); }

}  // namespace
