// FILOMEND path/files.bbs: brings a board's upload listing over to .ZIP names.
#include "filomend/filomend.h"
#include "host/platform.h"

int main(int argc, char** argv) {
  HostPlatform host({.environment = true});
  RunFilomend(host.platform(), argc, argv);
}
