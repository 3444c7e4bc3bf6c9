#include "cleaner/options.h"

#include <cstring>
#include <string_view>

const std::string_view kCleanerUsage =
    "usage: cleaner [-j N | --jobs N] [--loose] [DIRECTORY | PATTERN]\n"
    "       cleaner --help | --version\n"
    "Rebuilds the zip archives of DIRECTORY (default: the current\n"
    "directory), or those PATTERN names (/home/bbs/files/u*.zip),\n"
    "turning the .arc and .pak archives inside them into zips.\n"
    "  -j N, --jobs N  N archives at once (0: one per CPU)\n"
    "  --loose         the .arc and .pak archives become zips too, named\n"
    "                  as FILOMEND renames them in the listing:\n"
    "                  cleaner --loose /files && FILOMEND /files/files.bbs\n"
    "Works in the current directory (pakf.wrk, lower/). SPAT names\n"
    "the archiver directory: the archiver programs, trovex.cfg,\n"
    "badfile.log, trovex.log. See cleaner(1).\n";

namespace {

// A count of jobs: decimal digits only, 0 to kMaxJobs.
bool JobCount(std::string_view text, int* out) {
  if (text.empty() || text.size() > 4) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > kMaxJobs) return false;
  *out = n;
  return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, int cpus) {
  CommandLine cl;
  cl.rest.push_back(argc > 0 ? argv[0] : nullptr);
  int i = 1;
  while (i < argc) {
    std::string_view a = argv[i];
    std::string_view value;
    bool has_value = false;
    if (a == "--loose") {
      cl.loose = true;
      ++i;
      continue;
    }
    if (a == "-j" || a == "--jobs") {
      if (i + 1 >= argc) {
        cl.error = std::string(a) + " needs a number";
        return cl;
      }
      value = argv[i + 1];
      has_value = true;
      i += 2;
    } else if (a.size() > 2 && a.substr(0, 2) == "-j") {
      value = a.substr(2);
      has_value = true;
      ++i;
    } else if (a.substr(0, 7) == "--jobs=") {
      value = a.substr(7);
      has_value = true;
      ++i;
    } else {
      break;
    }
    int n = 0;
    if (has_value && !JobCount(value, &n)) {
      cl.error = "bad number of jobs: \"" + std::string(value) + "\" (0 to " +
                 std::to_string(kMaxJobs) + ")";
      return cl;
    }
    cl.jobs = n == 0 ? (cpus > 0 ? cpus : 1) : n;
  }
  for (; i < argc; ++i) cl.rest.push_back(argv[i]);
  cl.rest.push_back(nullptr);
  return cl;
}
