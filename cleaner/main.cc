// cleaner [directory]: rebuilds the zip archives of a directory.
#include <memory>
#include <optional>
#include <string>

#include "cleaner/cleaner.h"
#include "core/program_info.h"
#include "core/renderer.h"
#include "core/window.h"

int main(int argc, char** argv) {
  // Before anything else: asking for help touches no screen and no file.
  if (std::optional<std::string> answer = InfoAnswer(argc, argv, "cleaner", kCleanerUsage))
    return PrintInfo(*answer);
  Screen screen;
  std::unique_ptr<ScreenOutput> output = MakeHostOutput(screen);
  KitStartup(screen);
  SystemClock clock;
  std::unique_ptr<Keyboard> keyboard = MakeHostKeyboard();
  std::unique_ptr<Speaker> speaker = MakeHostSpeaker();
  HostChildRunner runner(&screen);
  std::unique_ptr<MemoryImage> memory = HostMemory();

  CleanerState s;
  s.screen = &screen;
  s.clock = &clock;
  s.keyboard = keyboard.get();
  s.speaker = speaker.get();
  s.runner = &runner;
  s.memory = memory.get();
  RunCleaner(s, argc, argv);
}
