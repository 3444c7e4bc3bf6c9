// cleaner [-j N] [directory]: rebuilds the zip archives of a directory.
#include <cstdio>
#include <memory>
#include <string>

#include "cleaner/cleaner.h"
#include "cleaner/options.h"
#include "core/window.h"
#include "host/clock.h"
#include "host/halt.h"
#include "host/memory.h"
#include "host/speaker.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  // A bad option is said before anything is drawn or touched.
  CommandLine cl = ParseCommandLine(argc, argv, UsableCpus());
  if (!cl.error.empty()) {
    std::fputs(("cleaner: " + cl.error + "\n").c_str(), stderr);
    std::fputs(kCleanerOptionsUsage, stderr);
    return 1;
  }
  Screen screen;
  std::unique_ptr<ScreenOutput> output = MakeHostOutput(screen);
  KitStartup(screen);
  SystemClock clock;
  std::unique_ptr<Keyboard> keyboard = MakeHostKeyboard();
  std::unique_ptr<Speaker> speaker = MakeHostSpeaker();
  std::unique_ptr<ChildRunner> runner = MakeHostChildRunner(&screen);
  std::unique_ptr<MemoryImage> memory = HostMemory();

  CleanerState s;
  s.screen = &screen;
  s.clock = &clock;
  s.keyboard = keyboard.get();
  s.speaker = speaker.get();
  s.runner = runner.get();
  s.memory = memory.get();
  s.jobs = cl.jobs;
  RunCleaner(s, static_cast<int>(cl.rest.size()) - 1, cl.rest.data());
}
