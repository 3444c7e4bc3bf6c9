// cleaner [directory]: rebuilds the zip archives of a directory.
#include "cleaner/cleaner.h"
#include "host/platform.h"

int main(int argc, char** argv) {
  HostPlatform host({.keyboard = true, .speaker = true, .children = true, .environment = true});
  RunCleaner(host.platform(), argc, argv);
}
