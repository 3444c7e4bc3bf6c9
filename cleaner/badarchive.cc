// Bad archives, the bad-file log, and the end of the run.
#include "cleaner/cleaner.h"
#include "cleaner/lines.h"
#include "core/banner.h"

void ReportBadArchive(CleanerState& s, int level) {
  Screen& scr = *s.screen;
  const std::string_view cur = s.current_name;
  scr.TextColor(kLightRed);
  ScreenAndLog(s, "╔═══════   bad archive file  ══════════╗ "_cp);
  ScreenAndLog(s, Cat("error occured during extraction of "_cp, cur));
  EmptyLevel(s, level);
  scr.TextColor(kYellow);
  scr.WriteLn(Cat("  file being processed.. "_cp, cur, " is bad arc"_cp));
  scr.WriteLn("  file skipped and noted in badfile list.. BADFILE.LOG"_cp);
  scr.TextColor(kLightCyan);
  scr.WriteLn("  recovery of rest of archive in progress.."_cp);
  Log(s, Cat("  file being processed.. "_cp, cur, " has bad arc"_cp));
  AddToBadFileLog(s, cur);
}

void ReportDoesNotFit(CleanerState& s, std::string_view why) {
  s.screen->TextColor(kYellow);
  ScreenAndLog(s, Cat("  does not fit.. ", s.current_name, ": ", why));
  ScreenAndLog(s, "  file kept as it is.. not noted in badfile list");
  s.screen->TextColor(kLightCyan);
}

void EndRun(CleanerState& s) {
  Close(s.work_list);
  if (s.comment_in_use) Erase(s.here, Cat(s.archiver_dir, kCommentName));
  // The scratch directory goes before the work list: a stop on the way
  // leaves the work list beside what is left of it, so that the next run
  // knows it for the cleaner's and clears it.
  RemoveScratch(s);
  Erase(s.here, WorkListPath(s));
  s.screen->ClrScr();
  Close(s.run_log);
  ShowBanner(s);
  NormalCursor(*s.screen);
  Stop(s, 0);
}

void ShowBanner(CleanerState& s) {
  static constexpr std::string_view kLines[4] = {"╔══CLEANER!══╗"_cp, "CLEANS UP ZIPS"_cp,
                                                 "║  quorvin's ║"_cp, "╚════════════╝"_cp};
  // "ZIPS" in white.
  ShowClosingBanner(*s.screen, "═╗rev g╔═"_cp, kLines, {{13, 67, 1, 4, 15}});
  s.screen->Flush();
}
