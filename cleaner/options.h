// cleaner's options: how many archives are worked on at once.
#ifndef TROVEX_CLEANER_OPTIONS_H_
#define TROVEX_CLEANER_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

// The most jobs a run takes: each holds a thread, a scratch tree and what
// its archive will show until its turn.
inline constexpr int kMaxJobs = 1024;

// The usage --help and a bad option show, as the manual page has it.
extern const std::string_view kCleanerUsage;

struct CommandLine {
  int jobs = 1;            // archives worked on at once
  bool dry_run = false;    // -n, --dry-run: read and check, change nothing
  bool progress = false;   // --progress: "[k/N]" lines in plain output too
  int settle_seconds = 0;  // --settle N: younger archives wait for the next run
  bool loose = false;      // --loose: loose .arc and .pak archives become zips too
  // The program name and the arguments after the options, in the form the
  // run takes them: the first of them is the directory argument.
  std::vector<char*> rest;
  std::string error;  // why the options are bad; empty when they are not
};

// "-j N", "-jN", "--jobs N" and "--jobs=N", given before the directory
// argument; "-j 0" is one job per CPU (`cpus`, the CPUs this process may
// run on). Anything else is the directory argument, as it always was.
CommandLine ParseCommandLine(int argc, char** argv, int cpus);

#endif  // TROVEX_CLEANER_OPTIONS_H_
