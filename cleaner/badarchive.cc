// Bad archives and the bad-file log.
#include "cleaner/badarchive.h"

#include "cleaner/lines.h"
#include "core/cp437.h"

void ReportBadArchive(Cycle& c, int level) {
  Screen& scr = c.screen();
  const std::string_view cur = c.entry.current_name;
  scr.TextColor(kLightRed);
  ScreenAndLog(c, "╔═══════   bad archive file  ══════════╗ "_cp);
  ScreenAndLog(c, Cat("error occured during extraction of "_cp, cur));
  EmptyLevel(c, level);
  scr.TextColor(kYellow);
  scr.WriteLn(Cat("  file being processed.. "_cp, cur, " is bad arc"_cp));
  scr.WriteLn("  file skipped and noted in badfile list.. BADFILE.LOG"_cp);
  scr.TextColor(kLightCyan);
  scr.WriteLn("  recovery of rest of archive in progress.."_cp);
  c.out.Log(Cat("  file being processed.. "_cp, cur, " has bad arc"_cp));
  c.out.BadFile(cur);
}

void ReportDoesNotFit(Cycle& c, std::string_view why) {
  c.screen().TextColor(kYellow);
  ScreenAndLog(c, Cat("  does not fit.. ", c.entry.current_name, ": ", why));
  ScreenAndLog(c, "  file kept as it is.. not noted in badfile list");
  c.screen().TextColor(kLightCyan);
}
