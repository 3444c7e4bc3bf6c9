// Bad archives and the bad-file log.
#include "cleaner/badarchive.h"

#include "cleaner/lines.h"
#include "core/cp437.h"

// ReportDiffers puts the old archive back before it calls this, so the name logged here again
// holds the original file.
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
  // Only the flag is set; `kind` stays as it was, whereas ReportDoesNotFit sets `kind` and leaves
  // `bad` alone.
  c.entry.outcome.bad = true;
}

void ReportDoesNotFit(Cycle& c, std::string_view why) {
  c.screen().TextColor(kYellow);
  ScreenAndLog(c, Cat("  does not fit.. ", c.entry.current_name, ": ", why));
  ScreenAndLog(c, "  file kept as it is.. not noted in badfile list");
  c.screen().TextColor(kLightCyan);
  c.entry.outcome.kind = EntryOutcome::kKept;
}

// The lines come from `c.out`, not from `result`, so Unpack calls this straight after the failed
// run.
void LogArchiverFailure(Cycle& c, std::string_view program, ChildResult result) {
  bool said = false;
  for (const std::string& line : c.out.last_output()) {
    // Empty lines and lines of blanks alone don't count as something said.
    if (line.find_first_not_of(' ') == std::string::npos) continue;
    c.out.Log(Cat("  archiver said: ", line));
    said = true;
  }
  if (said) return;
  // "/arc/PKUNZIP.EXE" gives "PKUNZIP.EXE"; without a slash, rfind's npos plus 1 wraps to 0 and
  // the whole name is kept.
  const std::string_view name = program.substr(program.rfind('/') + 1);
  if (result.start_error != 0)
    c.out.Log(Cat("  archiver said nothing: ", name, " did not start (error ",
                  std::to_string(result.start_error), ")"));
  else
    c.out.Log(Cat("  archiver said nothing: ", name, " ended with exit status ",
                  std::to_string(result.exit_status)));
}
