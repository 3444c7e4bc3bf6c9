// Start-up, the entry loop and the whole run.
#include "cleaner/run.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cleaner/account.h"
#include "cleaner/configuration.h"
#include "cleaner/dryrun.h"
#include "cleaner/failure.h"
#include "cleaner/jobs.h"
#include "cleaner/lines.h"
#include "cleaner/locks.h"
#include "cleaner/one_job.h"
#include "cleaner/pathstyle.h"
#include "cleaner/scratch.h"
#include "cleaner/setaside.h"
#include "cleaner/worklist.h"
#include "core/cp437.h"
#include "core/window.h"
#include "host/clock.h"
#include "host/dirsearch.h"
#include "host/halt.h"
#include "host/runlog.h"
#include "host/stop_note.h"

namespace {

[[noreturn]] void ShowSpatInstructions(CleanerState& s) {
  static constexpr std::string_view kLines[] = {
      " your environment string SPAT needs to be set"_cp,
      " from the command line or in your autoexec.bat file "_cp,
      " use the set command to set SPAT to the location of your"_cp,
      " archiver files.and where you want your config file... ie..  "_cp,
      " set SPAT=c:\\arcs       "_cp,
  };
  Screen& scr = *s.screen;
  scr.TextColor(kYellow);
  for (std::string_view line : kLines) scr.WriteLn(line);
  NormalCursor(scr);
  NoteStop("cleaner", {kLines[0], kLines[1], kLines[2], kLines[3], kLines[4]});
  // Nothing was done: a batch job must be able to tell.
  Stop(s, 1);
}

// Whether a "lower" found at start-up is the cleaner's to clear: a stopped
// run's is this account's and has the mark; an earlier version's run
// marked none, but left its work list beside it.
bool ScratchIsOurs(CleanerState& s) {
  FileInfo info;
  // Stat tells of a link itself: a link is never followed.
  if (s.disk->Stat(s.here.path, kScratch, &info) != 0 || info.kind != FileKind::kDirectory ||
      info.owner.user != s.disk->RunningUser())
    return false;
  return IsPlainFile(s.here, Cat(kScratch, "/", kScratchMark)) ||
         IsPlainFile(s.here, kWorkListName);
}

// Someone else's "lower" (or a file or link of that name) stays whole.
[[noreturn]] void RefuseForeignScratch(CleanerState& s) {
  static constexpr std::string_view kLines[] = {
      " there is a lower here that CLEANER did not make.. nothing was done",
      " CLEANER unpacks into lower: move it away, or start CLEANER in another directory",
  };
  Screen& scr = *s.screen;
  scr.TextColor(kYellow);
  for (std::string_view line : kLines) scr.WriteLn(line);
  NormalCursor(scr);
  NoteStop("cleaner", {kLines[0], kLines[1]});
  Stop(s, 1);
}

// Every operand in turn; none is the current directory. The first is the
// directory argument.
void TakeArguments(CleanerState& s, int argc, char** argv) {
  s.settings.arguments.clear();
  for (int i = 1; i < std::max(argc, 2); ++i) {
    const char* arg = i < argc && argv[i] ? argv[i] : "";
    if (std::strlen(arg) > kMaxText) RefuseTooLong(s, "the directory argument", kMaxText);
    s.settings.arguments.emplace_back(*arg ? Text(arg) : Text("*.*"));
  }
  s.settings.dir_argument = s.settings.arguments.front();
}

// The first run writes the configuration; a dry run writes nothing.
[[noreturn]] void RefuseDryRunWithoutConfiguration(CleanerState& s) {
  Screen& scr = *s.screen;
  scr.TextColor(kYellow);
  scr.WriteLn(" there is no configuration file TROVEX.CFG yet.. nothing was done");
  scr.WriteLn(" a dry run changes nothing: run CLEANER once without -n to make it");
  NormalCursor(scr);
  Stop(s, 1);
}

void WriteBadFileLogHeader(CleanerState& s) {
  TextFile f;
  AppendOrCreate(f, s.here, Cat(s.settings.archiver_dir, kBadFileLogName));
  WriteLine(f, Cat("CLEANER badfiles "_cp, DateStamp(*s.clock), " time ", TimeStamp(*s.clock)));
  Close(f);
}

// Said where the run's text begins, so that it stays on the screen, and
// in the run log, which opens only after the work list is made: what the
// put-back of a stopped run left alone, the configuration's warnings.
void ShowStartUpNotes(CleanerState& s, const std::vector<std::string>& warnings) {
  if (warnings.empty()) return;
  const int color = s.screen->text_attr() & 15;
  s.screen->TextColor(kYellow);
  for (const std::string& line : warnings) {
    s.screen->WriteLn(line);
    WriteLine(s.run_log, line);
  }
  s.screen->TextColor(color);
}

// Held from the run's locks on: the work list and the scratch tree are
// looked up in it, never along its name again.
void HoldStartDirectory(CleanerState& s) {
  const std::string dir = StartShown(s.settings);
  if (int rc = s.disk->HoldDir({}, dir, HoldAs::kNamed, &s.start_held))
    RunTimeError(rc, Where("open directory", dir));
}

}  // namespace

void StartUp(CleanerState& s, int argc, char** argv) {
  Screen& scr = *s.screen;
  scr.ClrScr();
  HiddenCursor(scr);
  s.settings.comment_in_use = false;
  s.here = {s.disk, s.started_in};
  // Someone else's "lower" keeps the run from starting here at all.
  if (NameInUse(s.here, kScratch) && !ScratchIsOurs(s)) RefuseForeignScratch(s);

  // Where the run works comes first, and with it the locks that keep
  // another run there away: nothing is changed before they are held.
  LocateMasterEnv(*s.memory, s.master_env);
  s.settings.archiver_dir = GetMasterEnv(*s.memory, s.master_env, "SPAT");
  if (s.settings.archiver_dir.empty()) ShowSpatInstructions(s);
  if (s.settings.archiver_dir.size() >= kMaxText)
    RefuseTooLong(s, "the environment string SPAT", kMaxText - 1);
  if (s.settings.archiver_dir.back() != '/') s.settings.archiver_dir += '/';
  if (s.started_in_error != 0) RunTimeError(s.started_in_error, "get current directory");
  s.settings.start_dir = StartDirectory(kHostStyle, s.started_in);
  TakeArguments(s, argc, argv);
  TakeRunLocks(s);
  HoldStartDirectory(s);
  if (s.settings.settle_seconds > 0)
    s.settings.settled_before = UnixTime(s.clock->Now()) - s.settings.settle_seconds;

  // What a stopped run left: its set-aside archives go back before the
  // scratch directory, which may hold the only unpacked copy, is cleared.
  // A dry run leaves them for the next run.
  std::vector<std::string> notes;
  if (!s.settings.dry_run) notes = RecoverSetAside(s);
  if (!s.settings.dry_run && NameInUse(s.here, kScratch)) {
    if (!ScratchIsOurs(s)) RefuseForeignScratch(s);
    HoldScratch(s);
    EmptyWholeScratch(s);
    TryRemoveDir(s.here, kScratch);
    s.scratch_held.reset();
    scr.TextColor(kLightCyan);
  }
  scr.ClrScr();

  if (s.settings.dry_run && !FileExists(s.here, Cat(s.settings.archiver_dir, kConfigName)))
    RefuseDryRunWithoutConfiguration(s);
  for (std::string& line : ConfigurationStep(s)) notes.push_back(std::move(line));

  BuildWorkList(s, s.settings.arguments);
  if (s.settings.dry_run) {
    OpenRunLog(s.run_log, s.here, s.settings.archiver_dir, "CLEANER", *s.clock);
    scr.ClrScr();
    ShowStartUpNotes(s, notes);
    s.started = s.clock->Now();
    return;
  }
  WriteBadFileLogHeader(s);
  Reset(s.work_list, s.here, WorkListPath(s.settings));
  OpenRunLog(s.run_log, s.here, s.settings.archiver_dir, "CLEANER", *s.clock);
  MakeScratch(s);
  MakeDir(s.here, ScratchLevel(s.entry, 0));
  scr.ClrScr();
  ShowStartUpNotes(s, notes);
  s.last_key = ' ';
  s.started = s.clock->Now();
}

void RunEntries(CleanerState& s) {
  if (s.settings.dry_run) RunDryEntries(s);
  if (s.settings.jobs > 1) RunEntriesInJobs(s);
  for (;;) {
    if (s.keyboard->KeyPressed()) {
      s.last_key = s.keyboard->ReadKey();
      if (s.last_key == kEscKey) EndRun(s);
    }
    s.entry = Entry();
    s.entry.archive_path = ReadLine(s.work_list);
    if (s.entry.archive_path.empty()) EndRun(s);
    s.entry.time_word = static_cast<std::uint16_t>(ReadNumberLine(s.work_list) & 0xFFFF);
    s.entry.date_word = static_cast<std::uint16_t>(ReadNumberLine(s.work_list) & 0xFFFF);
    ShowProgress(s, s.tally.finished + 1, s.entry.archive_path);
    try {
      ConvertCurrentEntry(s);
      CountEntry(s.tally, s.entry.outcome);
    } catch (const ProgramHalted&) {
      throw;  // a stop in a test, the hooks run already
    } catch (...) {
      EndByException(std::current_exception(), s.entry);
    }
  }
}

void RunCleaner(const Platform& p, int argc, char** argv, int jobs, int settle_seconds,
                bool dry_run, bool progress, bool loose) {
  // The window kit starts before the program's first statement.
  KitStartup(*p.screen);
  CleanerState s(p);
  s.settings.jobs = jobs;
  s.settings.settle_seconds = settle_seconds;
  s.settings.dry_run = dry_run;
  s.settings.progress = progress;
  s.settings.loose = loose;
  AddHaltHook(PutBackOnHalt, &s);
  // Run before the put-back: no archiver may write once the archive is back.
  AddHaltHook([](void*) { EndChildren(); }, nullptr);
  StartUp(s, argc, argv);
  RunEntries(s);
}
