/*
 * Small steps shared by the conversion cycle: its text and log lines go through the cycle's
 * effects, while scratch levels are emptied directly on its disk.
 */
#include "cleaner/cycle.h"

#include "cleaner/lines.h"
#include "core/cp437.h"
#include "host/halt.h"

void ScreenAndLog(Cycle& c, std::string_view line) {
  c.screen().WriteLn(line);
  c.out.Log(line);
}

void EmptyLevel(Cycle& c, int level) {
  std::string failed;
  if (int rc = c.disk().EmptyDir(c.here.path, ScratchLevel(c.entry, level), &failed))
    RunTimeError(rc, Cat("erase ", failed));
  c.screen().TextColor(kLightCyan);
}

void EmptyScratch(Cycle& c) { EmptyLevel(c, 0); }

// Unlike ScreenAndLog, this adds no run-log line.
void ShowResettingDate(Screen& screen, std::string_view file) {
  screen.TextColor(kLightMagenta);
  screen.WriteLn(Cat("resetting original filedate on "_cp, file));
  screen.TextColor(kLightCyan);
}
