// worklist_step [ARGUMENT]: the cleaner's work-list step alone, as the
// program runs it: the host's screen output set up, then BuildWorkList over
// ARGUMENT (default "*.*"), writing pakf.wrk into the current directory.
#include "cleaner/cleaner.h"
#include "cleaner/pathstyle.h"
#include "core/window.h"
#include "host/platform.h"

int main(int argc, char** argv) {
  HostPlatform host({.keyboard = true});
  KitStartup(*host.platform().screen);
  CleanerState s(host.platform());
  s.settings.start_dir = StartDirectory(kHostStyle, s.started_in);
  s.here = {s.disk, s.started_in};
  BuildWorkList(s, Text(argc > 1 ? argv[1] : "*.*"));
  s.screen->Flush();
  return 0;
}
