// cleaner [OPTION]... [directory | pattern]...: rebuilds the zip archives
// of directories.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cleaner/options.h"
#include "cleaner/run.h"
#include "core/program_info.h"
#include "host/cpus.h"
#include "host/halt.h"
#include "host/platform.h"
#include "host/print_info.h"
#include "host/stop_note.h"

int main(int argc, char** argv) {
  // Before any thread: every one of them starts with the signals held.
  HoldSignalsForSafePoints();
  // Asking for help touches no screen and no file; nor does a bad option,
  // which is said before anything is drawn.
  const int cpus = UsableCpus();
  CommandLine cl = ParseCommandLine(argc, argv, cpus);
  if (!cl.error.empty()) {
    std::fputs(("cleaner: " + cl.error + "\n").c_str(), stderr);
    std::fwrite(kCleanerUsage.data(), 1, kCleanerUsage.size(), stderr);
    return cl.error_code;
  }
  if (cl.help) return PrintInfo(kCleanerUsage);
  if (cl.version) return PrintInfo("cleaner " + std::string(ProgramVersion()) + "\n");
  SendStopNotesToStandardError();
  // Each job's packer would start a thread a CPU: with the CPUs already
  // shared out among the jobs, it gets its share and two more. Archives end
  // in list order, so while a big one is packed the jobs past it wait and
  // their CPUs stand idle: its extra threads take them (set before any
  // thread, and children inherit it). A value the user set stays.
  if (cl.jobs > 1) {
    const int threads = std::min(cpus, std::max(1, cpus / cl.jobs) + 2);
    setenv("TROVEX_PACK_THREADS", std::to_string(threads).c_str(), 0);
  }
  HostPlatform host({.keyboard = true, .speaker = true, .children = true, .environment = true});
  RunCleaner(host.platform(), static_cast<int>(cl.rest.size()) - 1, cl.rest.data(), cl.jobs,
             cl.settle_seconds, cl.dry_run, cl.progress, cl.loose);
}
