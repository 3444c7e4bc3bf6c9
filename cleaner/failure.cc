// The failure screen and the end of the run.
#include "cleaner/failure.h"

#include "cleaner/account.h"
#include "cleaner/lines.h"
#include "cleaner/scratch.h"
#include "cleaner/setaside.h"
#include "core/banner.h"
#include "core/cp437.h"
#include "core/screen.h"
#include "host/stop_note.h"

void ShowArchiverFailure(CleanerState& s, Entry& e, ChildResult result) {
  // The archive being rebuilt goes back unchanged before anything is said.
  PutArchiveBack(*s.disk, e);
  Screen& scr = *s.screen;
  const std::string_view cur = e.current_name;
  scr.TextColor(kLightRed);
  scr.WriteLn("╔═══════   i/o error occured  ══════════╗ "_cp);
  scr.WriteLn(Cat("dosexitcode = "_cp, Decimal(result.exit_status)));
  scr.WriteLn(Cat("doserror = "_cp, Decimal(result.start_error)));
  scr.WriteLn(Cat("error occured during zip creation of "_cp, cur));
  scr.WriteLn(Cat("weird error.. file "_cp, cur));
  scr.WriteLn("  shuttin er down boss.. "_cp);
  scr.TextColor(kLightGreen);
  scr.WriteLn("  if an unarced file is open all the files are in subdirectory"_cp);
  scr.WriteLn("  lower under the current directory.. "_cp);
  scr.WriteLn("  if PK Help logo came on delete config file and run "_cp);
  scr.WriteLn("  program to make new one.. file should have zipped.."_cp);
  scr.TextColor(kYellow);
  NormalCursor(scr);
  NoteStop("cleaner", {Cat("error occured during zip creation of "_cp, cur),
                       Cat("dosexitcode = "_cp, Decimal(result.exit_status)),
                       Cat("doserror = "_cp, Decimal(result.start_error))});
  Close(s.work_list);
  Erase(s.here, WorkListPath(s.settings));
  if (s.settings.comment_in_use) Erase(s.here, Cat(s.settings.archiver_dir, kCommentName));
  Close(s.run_log);
  // A batch file must be able to tell this stop from a finished run.
  Stop(s, 1);
}

void EndRun(CleanerState& s) {
  Close(s.work_list);
  if (s.settings.comment_in_use) Erase(s.here, Cat(s.settings.archiver_dir, kCommentName));
  // The scratch directory goes before the work list: a stop on the way
  // leaves the work list beside what is left of it, so that the next run
  // knows it for the cleaner's and clears it.
  RemoveScratch(s);
  Erase(s.here, WorkListPath(s.settings));
  WriteAccount(s);
  // On a terminal the run's text goes into its history before the clear.
  s.screen->KeepConsoleText();
  s.screen->ClrScr();
  Close(s.run_log);
  ShowBanner(s);
  NormalCursor(*s.screen);
  // Every archive listed was done; an operand that named none was not.
  Stop(s, s.settings.arguments_code);
}

void ShowBanner(CleanerState& s) {
  static constexpr std::string_view kLines[4] = {"╔══CLEANER!══╗"_cp, "CLEANS UP ZIPS"_cp,
                                                 "║  quorvin's ║"_cp, "╚════════════╝"_cp};
  // "ZIPS" in white.
  ShowClosingBanner(*s.screen, "═╗rev g╔═"_cp, kLines, {{13, 67, 1, 4, 15}});
  s.screen->Flush();
}
