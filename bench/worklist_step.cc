// worklist_step [ARGUMENT]: the cleaner's work-list step alone, as the
// program runs it: the host's screen output set up, then BuildWorkList over
// ARGUMENT (default "*.*"), writing pakf.wrk into the current directory.
#include <memory>

#include "cleaner/cleaner.h"
#include "cleaner/pathstyle.h"
#include "core/window.h"
#include "host/clock.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  Screen screen;
  std::unique_ptr<ScreenOutput> output = MakeHostOutput(screen);
  KitStartup(screen);
  SystemClock clock;
  std::unique_ptr<Keyboard> keyboard = MakeHostKeyboard();

  std::unique_ptr<Disk> disk = MakeHostDisk();
  CleanerState s;
  s.screen = &screen;
  s.disk = disk.get();
  s.clock = &clock;
  s.keyboard = keyboard.get();
  ProcessDirectory(&s.started_in);
  s.start_dir = StartDirectory(kHostStyle, s.started_in);
  s.here = {s.disk, s.started_in};
  BuildWorkList(s, Text(argc > 1 ? argv[1] : "*.*"));
  screen.Flush();
  return 0;
}
