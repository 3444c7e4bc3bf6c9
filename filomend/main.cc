// FILOMEND path/files.bbs: brings a board's upload listing over to .ZIP names.
#include <optional>
#include <string>

#include "core/program_info.h"
#include "filomend/filomend.h"
#include "host/halt.h"
#include "host/platform.h"
#include "host/print_info.h"

int main(int argc, char** argv) {
  // First: the signals are held from here on, taken at safe points only.
  HoldSignalsForSafePoints();
  // Before anything else: asking for help touches no screen and no file.
  if (std::optional<std::string> answer = InfoAnswer(argc, argv, "FILOMEND", kFilomendUsage))
    return PrintInfo(*answer);
  HostPlatform host({.environment = true});
  RunFilomend(host.platform(), argc, argv);
}
