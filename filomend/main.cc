// FILOMEND path/files.bbs: brings a board's upload listing over to .ZIP names.
#include <memory>
#include <optional>
#include <string>

#include "core/program_info.h"
#include "filomend/filomend.h"
#include "host/clock.h"
#include "host/disk.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/print_info.h"
#include "host/terminal.h"

int main(int argc, char** argv) {
  // Before anything else: asking for help touches no screen and no file.
  if (std::optional<std::string> answer = InfoAnswer(argc, argv, "FILOMEND", kFilomendUsage))
    return PrintInfo(*answer);
  Screen screen;
  std::unique_ptr<ScreenOutput> output = MakeHostOutput(screen);
  std::unique_ptr<Disk> disk = MakeHostDisk();
  SystemClock clock;
  std::unique_ptr<MemoryImage> memory = HostMemory();

  FilomendState st;
  st.screen = &screen;
  st.disk = disk.get();
  ProcessDirectory(&st.started_in);
  st.clock = &clock;
  st.memory = memory.get();
  RunFilomend(st, argc, argv);
}
