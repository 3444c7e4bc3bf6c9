// console_lines FILE: FILE's lines on the console as the programs show a
// burst of lines (the work list's listing of the archives found): written
// one by one at the cursor, in light cyan, with the output held until the
// burst is over, through the host's screen output.
// console_lines --child PROGRAM FILE: FILE's lines as a child program's
// output reaches the console: PROGRAM (cat) is run through the host's
// child runner with FILE as its argument, and what it writes into the
// runner's pipe is written at the cursor.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/tail.h"
#include "core/window.h"
#include "host/platform.h"
#include "host/textfile.h"

int main(int argc, char** argv) {
  bool child = argc == 4 && std::strcmp(argv[1], "--child") == 0;
  if (argc != 2 && !child) {
    std::fprintf(stderr, "usage: console_lines [--child PROGRAM] FILE\n");
    return 2;
  }
  HostPlatform host({.children = child});
  const Platform& p = host.platform();
  Screen& screen = *p.screen;
  KitStartup(screen);
  screen.TextColor(11);
  if (child) {
    std::string file;
    if (!QuoteForTail(argv[3], &file)) return 2;
    ChildResult r = p.runner->Run(argv[2], " " + file);
    screen.Flush();
    return r.ok() ? 0 : 1;
  }
  TextFile f;
  Reset(f, {p.disk, p.started_in}, argv[1]);
  screen.HoldOutput();
  while (!Eof(f)) screen.WriteLn(ReadLine(f));
  screen.ReleaseOutput();
  Close(f);
  return 0;
}
