// cleaner [-j N] [directory]: rebuilds the zip archives of a directory.
#include <cstdio>
#include <string>

#include "cleaner/cleaner.h"
#include "cleaner/options.h"
#include "host/platform.h"

int main(int argc, char** argv) {
  // A bad option is said before anything is drawn or touched.
  CommandLine cl = ParseCommandLine(argc, argv, UsableCpus());
  if (!cl.error.empty()) {
    std::fputs(("cleaner: " + cl.error + "\n").c_str(), stderr);
    std::fputs(kCleanerOptionsUsage, stderr);
    return 1;
  }
  HostPlatform host({.keyboard = true, .speaker = true, .children = true, .environment = true});
  RunCleaner(host.platform(), static_cast<int>(cl.rest.size()) - 1, cl.rest.data(), cl.jobs);
}
