// cleaner [directory]: rebuilds the zip archives of a directory.
#include <optional>
#include <string>

#include "cleaner/cleaner.h"
#include "core/program_info.h"
#include "host/platform.h"
#include "host/print_info.h"

int main(int argc, char** argv) {
  // Before anything else: asking for help touches no screen and no file.
  if (std::optional<std::string> answer = InfoAnswer(argc, argv, "cleaner", kCleanerUsage))
    return PrintInfo(*answer);
  HostPlatform host({.keyboard = true, .speaker = true, .children = true, .environment = true});
  RunCleaner(host.platform(), argc, argv);
}
