// FILOMEND path/files.bbs ...: brings a board's upload listings over to .ZIP names.
#include <string>

#include "core/program_info.h"
#include "filomend/filomend.h"
#include "filomend/options.h"
#include "host/halt.h"
#include "host/platform.h"
#include "host/print_info.h"
#include "host/stop_note.h"

int main(int argc, char** argv) {
  // First: the signals are held from here on, taken at safe points only.
  HoldSignalsForSafePoints();
  // Before anything else: asking for help touches no screen and no file.
  const FilomendArgs args = ParseFilomendArgs(argc, argv);
  switch (args.ask) {
    case FilomendArgs::Ask::kHelp:
      return PrintInfo(kFilomendUsage);
    case FilomendArgs::Ask::kVersion:
      return PrintInfo("FILOMEND " + std::string(ProgramVersion()) + "\n");
    case FilomendArgs::Ask::kBadOption:
      WriteToStandardError("unknown option " + args.bad_option + "\n" +
                           std::string(kFilomendUsage));
      return 2;
    case FilomendArgs::Ask::kRun:
      break;
  }
  SendStopNotesToStandardError();
  HostPlatform host({.environment = true});
  RunFilomend(host.platform(), args.listings, args.check);
}
