// FILOMEND path/files.bbs: brings a board's upload listing over to .ZIP names.
#include <unistd.h>

#include "core/renderer.h"
#include "filomend/filomend.h"

int main(int argc, char** argv) {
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
