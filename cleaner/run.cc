// Start-up, the entry loop and the whole run.
#include "cleaner/run.h"

#include <cstring>
#include <exception>
#include <string>

#include "cleaner/configuration.h"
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

namespace {

[[noreturn]] void ShowSpatInstructions(CleanerState& s) {
  Screen& scr = *s.screen;
  scr.TextColor(kYellow);
  scr.WriteLn(" your environment string SPAT needs to be set"_cp);
  scr.WriteLn(" from the command line or in your autoexec.bat file "_cp);
  scr.WriteLn(" use the set command to set SPAT to the location of your"_cp);
  scr.WriteLn(" archiver files.and where you want your config file... ie..  "_cp);
  scr.WriteLn(" set SPAT=c:\\arcs       "_cp);
  NormalCursor(scr);
  // Nothing was done: a batch job must be able to tell.
  Stop(s, 1);
}

// Whether a "lower" found at start-up is the cleaner's to clear: a stopped
// run's has the mark; an earlier version's run marked none, but left its
// work list beside it.
bool ScratchIsOurs(CleanerState& s) {
  FileInfo info;
  // Stat tells of a link itself: a link is never followed.
  if (s.disk->Stat(s.here.path, kScratch, &info) != 0 || info.kind != FileKind::kDirectory)
    return false;
  return IsPlainFile(s.here, Cat(kScratch, "/", kScratchMark)) ||
         IsPlainFile(s.here, kWorkListName);
}

// Someone else's "lower" (or a file or link of that name) stays whole.
[[noreturn]] void RefuseForeignScratch(CleanerState& s) {
  Screen& scr = *s.screen;
  scr.TextColor(kYellow);
  scr.WriteLn(" there is a lower here that CLEANER did not make.. nothing was done");
  scr.WriteLn(" CLEANER unpacks into lower: move it away, or start CLEANER in another directory");
  NormalCursor(scr);
  Stop(s, 1);
}

void WriteBadFileLogHeader(CleanerState& s) {
  TextFile f;
  AppendOrCreate(f, s.here, Cat(s.settings.archiver_dir, kBadFileLogName));
  WriteLine(f, Cat("CLEANER badfiles "_cp, DateStamp(*s.clock), " time ", TimeStamp(*s.clock)));
  Close(f);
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
  const char* arg = argc > 1 ? argv[1] : "";
  if (std::strlen(arg) > kMaxText) RefuseTooLong(s, "the directory argument", kMaxText);
  s.settings.dir_argument = arg;
  if (s.settings.dir_argument.empty()) s.settings.dir_argument = "*.*";
  TakeRunLocks(s);
  if (s.settings.settle_seconds > 0)
    s.settings.settled_before = UnixTime(s.clock->Now()) - s.settings.settle_seconds;

  // What a stopped run left: its set-aside archives go back before the
  // scratch directory, which may hold the only unpacked copy, is cleared.
  RecoverSetAside(s);
  if (NameInUse(s.here, kScratch)) {
    if (!ScratchIsOurs(s)) RefuseForeignScratch(s);
    EmptyWholeScratch(s);
    TryRemoveDir(s.here, kScratch);
    scr.TextColor(kLightCyan);
  }
  scr.ClrScr();

  ConfigurationStep(s);

  BuildWorkList(s, s.settings.dir_argument);
  WriteBadFileLogHeader(s);
  Reset(s.work_list, s.here, WorkListPath(s.settings));
  OpenRunLog(s.run_log, s.here, s.settings.archiver_dir, "CLEANER", *s.clock);
  MakeScratch(s);
  MakeDir(s.here, ScratchLevel(s.entry, 0));
  scr.ClrScr();
  s.last_key = ' ';
}

void RunEntries(CleanerState& s) {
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
    try {
      ConvertCurrentEntry(s);
    } catch (const ProgramHalted&) {
      throw;  // a stop in a test, the hooks run already
    } catch (...) {
      EndByException(std::current_exception(), s.entry);
    }
  }
}

void RunCleaner(const Platform& p, int argc, char** argv, int jobs, int settle_seconds,
                bool loose) {
  // The window kit starts before the program's first statement.
  KitStartup(*p.screen);
  CleanerState s(p);
  s.settings.jobs = jobs;
  s.settings.settle_seconds = settle_seconds;
  s.settings.loose = loose;
  AddHaltHook(PutBackOnHalt, &s);
  // Run before the put-back: no archiver may write once the archive is back.
  AddHaltHook([](void*) { EndChildren(); }, nullptr);
  StartUp(s, argc, argv);
  RunEntries(s);
}
