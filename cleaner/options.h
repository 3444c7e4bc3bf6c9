// cleaner's command line, taken as Unix tools take it: options before or
// after the operands, "--" ends them.
#ifndef TROVEX_CLEANER_OPTIONS_H_
#define TROVEX_CLEANER_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

// The most jobs a run takes: each holds a thread, a scratch tree and what
// its archive will show until its turn.
inline constexpr int kMaxJobs = 1024;
// The longest settling time --settle takes: a day.
inline constexpr int kMaxSettleSeconds = 86400;

// The usage --help and a bad option show, as the manual page has it.
extern const std::string_view kCleanerUsage;

struct CommandLine {
  int jobs = 1;            // archives worked on at once
  bool dry_run = false;    // -n, --dry-run: read and check, change nothing
  bool progress = false;   // --progress: "[k/N]" lines in plain output too
  int settle_seconds = 0;  // --settle N: younger archives wait for the next run
  bool loose = false;      // --loose: loose .arc and .pak archives become zips too
  bool help = false;       // -h, --help: the usage, and nothing else
  bool version = false;    // --version: the name and version, and nothing else
  // The program name and the operands, in the order given, in the form the
  // run takes them (ending in a null): the first operand is the directory
  // argument.
  std::vector<char*> rest;
  std::string error;   // why the command line is bad; empty when it is not
  int error_code = 0;  // its exit code: 2 for an unknown option, 1 for a bad value
};

// "-j N", "-jN", "--jobs N" and "--jobs=N" ("-j 0": one job per CPU, `cpus`
// the CPUs this process may run on), "-n", "--dry-run", "--progress",
// "--settle N", "--settle=N", "-h", "--help" and "--version", anywhere
// before a "--"; short options may be joined ("-nj4"). "-" and every other
// word not beginning with "-" is an operand.
CommandLine ParseCommandLine(int argc, char** argv, int cpus);

#endif  // TROVEX_CLEANER_OPTIONS_H_
