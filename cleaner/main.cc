// cleaner [directory]: rebuilds the zip archives of a directory.
#include <memory>
#include <optional>
#include <string>

#include "cleaner/cleaner.h"
#include "core/program_info.h"
#include "core/window.h"
#include "host/clock.h"
#include "host/memory.h"
#include "host/print_info.h"
#include "host/speaker.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  // Before anything else: asking for help touches no screen and no file.
  if (std::optional<std::string> answer = InfoAnswer(argc, argv, "cleaner", kCleanerUsage))
    return PrintInfo(*answer);
  Screen screen;
  std::unique_ptr<ScreenOutput> output = MakeHostOutput(screen);
  KitStartup(screen);
  std::unique_ptr<Disk> disk = MakeHostDisk();
  SystemClock clock;
  std::unique_ptr<Keyboard> keyboard = MakeHostKeyboard();
  std::unique_ptr<Speaker> speaker = MakeHostSpeaker();
  std::unique_ptr<ChildRunner> runner = MakeHostChildRunner(&screen);
  std::unique_ptr<MemoryImage> memory = HostMemory();

  CleanerState s;
  s.screen = &screen;
  s.disk = disk.get();
  s.started_in_error = ProcessDirectory(&s.started_in);
  s.clock = &clock;
  s.keyboard = keyboard.get();
  s.speaker = speaker.get();
  s.runner = runner.get();
  s.memory = memory.get();
  RunCleaner(s, argc, argv);
}
