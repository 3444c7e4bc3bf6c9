// FILOMEND path/files.bbs: brings a board's upload listing over to .ZIP names.
#include <unistd.h>

#include <optional>
#include <string>

#include "core/program_info.h"
#include "core/renderer.h"
#include "filomend/filomend.h"

int main(int argc, char** argv) {
  // Before anything else: asking for help touches no screen and no file.
  if (std::optional<std::string> answer = InfoAnswer(argc, argv, "FILOMEND", kFilomendUsage))
    return PrintInfo(*answer);
  Screen screen;
  std::unique_ptr<ScreenOutput> output = MakeHostOutput(screen);
  SystemClock clock;
  MemoryImage memory;
  BuildHostMemory(memory, environ);

  FilomendState st;
  st.screen = &screen;
  st.clock = &clock;
  st.memory = &memory;
  RunFilomend(st, argc, argv);
}
