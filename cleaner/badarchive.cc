// Bad archives, the bad-file log, and the end of the run.
#include "cleaner/cleaner.h"
#include "cleaner/lines.h"
#include "core/window.h"

void ReportBadArchive(CleanerState& s) {
  Screen& scr = *s.screen;
  const std::string_view cur = s.current_name;
  scr.TextColor(kLightRed);
  ScreenAndLog(s, "╔═══════   bad archive file  ══════════╗ "_cp);
  ScreenAndLog(s, Cat("error occured during extraction of "_cp, cur));
  EmptyScratch(s);
  scr.TextColor(kYellow);
  scr.WriteLn(Cat("  file being processed.. "_cp, cur, " is bad arc"_cp));
  scr.WriteLn("  file skipped and noted in badfile list.. BADFILE.LOG"_cp);
  scr.TextColor(kLightCyan);
  scr.WriteLn("  recovery of rest of archive in progress.."_cp);
  WriteLine(s.run_log, Cat("  file being processed.. "_cp, cur, " has bad arc"_cp));
  TextFile f;
  AppendOrCreate(f, s.here, Cat(s.archiver_dir, kBadFileLogName));
  WriteLine(f, cur);
  Close(f);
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
  Screen& scr = *s.screen;
  OpenWindow(scr, 10, 54, 8, 21, 11, 23, 3, 8, 2, 1);
  WindowTitle(scr, 2, 23, "═╗rev g╔═"_cp);
  WindowText(scr, 2, "╔══CLEANER!══╗"_cp);
  WindowText(scr, 3, "CLEANS UP ZIPS"_cp);
  WindowText(scr, 4, "║  quorvin's ║"_cp);
  WindowText(scr, 5, "╚════════════╝"_cp);
  struct Span {
    int row, column, rows, columns, attr;
  };
  constexpr Span kSpans[] = {
      {12, 60, 1, 9, 14},   {12, 57, 1, 3, 140}, {12, 68, 1, 3, 140}, {14, 57, 1, 1, 140},
      {15, 57, 1, 14, 140}, {14, 70, 1, 1, 140}, {14, 60, 1, 9, 15},  {13, 67, 1, 4, 15},
  };
  for (const Span& c : kSpans) ColorSpan(scr, c.row, c.column, c.rows, c.columns, c.attr);
  scr.Flush();
}
