// Start-up, the entry loop and the scratch directory.
#include <cstring>
#include <string>

#include "cleaner/cleaner.h"
#include "cleaner/jobs.h"
#include "cleaner/lines.h"
#include "cleaner/pathstyle.h"
#include "core/window.h"
#include "host/dirsearch.h"

void Stop(CleanerState&, int code) { Halt(code); }

void ScreenAndLog(CleanerState& s, std::string_view line) {
  s.screen->WriteLn(line);
  Log(s, line);
}

std::string ScratchLevel(const CleanerState& s, int level) {
  return Cat(s.scratch, "/", std::to_string(level));
}

void EmptyLevel(CleanerState& s, int level) {
  std::string failed;
  if (int rc = s.disk->EmptyDir(s.here.path, ScratchLevel(s, level), &failed))
    RunTimeError(rc, Cat("erase ", failed));
  s.screen->TextColor(kLightCyan);
}

void EmptyScratch(CleanerState& s) { EmptyLevel(s, 0); }

void ChangeDir(CleanerState& s, std::string_view dir) {
  std::string to = EnteredDirectory(kHostStyle, s.here.path, dir);
  if (int rc = s.runner->ChangeDir(to)) RunTimeError(rc, Cat("change directory ", dir));
  s.here.path = std::move(to);
}

void MakeScratch(CleanerState& s) {
  MakeDir(s.here, kScratch);
  // Only the user's: it holds the uploads while they are rebuilt. Nothing is
  // in it yet.
  if (int rc = s.disk->SetMode(s.here.path, kScratch, 0700))
    RunTimeError(rc, Where("make directory", kScratch));
  TextFile mark;
  CreateNew(mark, s.here, Cat(kScratch, "/", kScratchMark));
  WriteLine(mark, "CLEANER's scratch directory: the next run of CLEANER here empties it.");
  Close(mark);
}

namespace {

// All the scratch directory holds, at every level, the mark too.
void EmptyWholeScratch(CleanerState& s) {
  std::string failed;
  if (int rc = s.disk->EmptyDir(s.here.path, kScratch, &failed))
    RunTimeError(rc, Cat("erase ", failed));
}

}  // namespace

void RemoveScratch(CleanerState& s) {
  EmptyWholeScratch(s);
  RemoveDir(s.here, kScratch);
}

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
  AppendOrCreate(f, s.here, Cat(s.archiver_dir, kBadFileLogName));
  WriteLine(f, Cat("CLEANER badfiles "_cp, DateStamp(*s.clock), " time ", TimeStamp(*s.clock)));
  Close(f);
}

}  // namespace

void RefuseTooLong(CleanerState& s, std::string_view what, std::size_t limit) {
  s.screen->TextColor(kYellow);
  s.screen->WriteLn(Cat(" ", what, " is longer than ", Decimal(static_cast<long long>(limit)),
                        " characters.. nothing was done"));
  NormalCursor(*s.screen);
  Stop(s, 1);
}

std::string WorkListPath(const CleanerState& s) { return Cat(s.start_dir, "/", kWorkListName); }

void StartUp(CleanerState& s, int argc, char** argv) {
  Screen& scr = *s.screen;
  scr.ClrScr();
  HiddenCursor(scr);
  s.comment_in_use = false;
  s.here = {s.disk, s.started_in};
  // Someone else's "lower" keeps the run from starting here at all.
  if (NameInUse(s.here, kScratch) && !ScratchIsOurs(s)) RefuseForeignScratch(s);

  // Where the run works comes first, and with it the locks that keep
  // another run there away: nothing is changed before they are held.
  LocateMasterEnv(*s.memory, s.master_env);
  s.archiver_dir = GetMasterEnv(*s.memory, s.master_env, "SPAT");
  if (s.archiver_dir.empty()) ShowSpatInstructions(s);
  if (s.archiver_dir.size() >= kMaxText)
    RefuseTooLong(s, "the environment string SPAT", kMaxText - 1);
  if (s.archiver_dir.back() != '/') s.archiver_dir += '/';
  if (s.started_in_error != 0) RunTimeError(s.started_in_error, "get current directory");
  s.start_dir = StartDirectory(kHostStyle, s.started_in);
  const char* arg = argc > 1 ? argv[1] : "";
  if (std::strlen(arg) > kMaxText) RefuseTooLong(s, "the directory argument", kMaxText);
  s.dir_argument = arg;
  if (s.dir_argument.empty()) s.dir_argument = "*.*";
  TakeRunLocks(s);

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

  BuildWorkList(s, s.dir_argument);
  WriteBadFileLogHeader(s);
  Reset(s.work_list, s.here, WorkListPath(s));
  OpenRunLog(s.run_log, s.here, s.archiver_dir, "CLEANER", *s.clock);
  MakeScratch(s);
  MakeDir(s.here, ScratchLevel(s, 0));
  scr.ClrScr();
  s.last_key = ' ';
}

void RunEntries(CleanerState& s) {
  if (s.jobs > 1) RunEntriesInJobs(s, s.jobs);
  for (;;) {
    if (s.keyboard->KeyPressed()) {
      s.last_key = s.keyboard->ReadKey();
      if (s.last_key == kEscKey) EndRun(s);
    }
    s.archive_path = ReadLine(s.work_list);
    if (s.archive_path.empty()) EndRun(s);
    s.time_word = static_cast<std::uint16_t>(ReadNumberLine(s.work_list) & 0xFFFF);
    s.date_word = static_cast<std::uint16_t>(ReadNumberLine(s.work_list) & 0xFFFF);
    ConvertEntry(s);
  }
}

void RunCleaner(const Platform& p, int argc, char** argv, int jobs) {
  // The window kit starts before the program's first statement.
  KitStartup(*p.screen);
  CleanerState s(p);
  s.jobs = jobs;
  AddHaltHook(PutBackOnHalt, &s);
  StartUp(s, argc, argv);
  RunEntries(s);
}
