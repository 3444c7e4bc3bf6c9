// The archiver failure screen.
#include "cleaner/cleaner.h"
#include "cleaner/jobs.h"
#include "cleaner/lines.h"

void ShowArchiverFailure(CleanerState& s, ChildResult result) {
  // A job stops here; the run shows this screen in the job's turn.
  if (s.job != nullptr) JobZipFailed(result);
  // The archive being rebuilt goes back unchanged before anything is said.
  PutArchiveBack(s);
  Screen& scr = *s.screen;
  const std::string_view cur = s.current_name;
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
  Close(s.work_list);
  Erase(s.here, WorkListPath(s));
  if (s.comment_in_use) Erase(s.here, Cat(s.archiver_dir, kCommentName));
  Close(s.run_log);
  // A batch file must be able to tell this stop from a finished run.
  Stop(s, 1);
}
