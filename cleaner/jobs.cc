#include "cleaner/jobs.h"

#include <atomic>
#include <exception>
#include <memory>

#include "cleaner/account.h"
#include "cleaner/convert.h"
#include "cleaner/cycle.h"
#include "cleaner/failure.h"
#include "cleaner/job_pool.h"
#include "cleaner/lines.h"
#include "cleaner/one_job.h"
#include "cleaner/setaside.h"
#include "cleaner/transcript.h"
#include "host/halt.h"

bool SpaceClaims::Claim(int job, std::uint64_t need, std::uint64_t* free) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::uint64_t others = total_ - held_[static_cast<std::size_t>(job)];
  *free = *free > others ? *free - others : 0;
  if (need > *free) return false;
  held_[static_cast<std::size_t>(job)] += need;
  total_ += need;
  return true;
}

void SpaceClaims::Release(int job) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_ -= held_[static_cast<std::size_t>(job)];
  held_[static_cast<std::size_t>(job)] = 0;
}

std::string AsOneJob(const std::string& scratch, std::string text) {
  const std::string own = Cat(scratch, "/"), one = Cat(kScratch, "/");
  if (own == one) return text;
  for (std::size_t at = text.find(own); at != std::string::npos;
       at = text.find(own, at + one.size()))
    text.replace(at, own.size(), one);
  return text;
}

namespace {

// The steps a job leaves for its turn.
enum JobStep { kStepSetAside = 1, kStepPutBack, kStepPlace, kStepDrop };

std::string Slot(int slot) { return Cat(kScratch, "/j", std::to_string(slot)); }

// Thrown through a job's cycle where the one-job cycle shows the failure
// screen; caught where the job's work ends.
struct ZipFailedStop {
  ChildResult result;
};

// A job among many: what the cycle shows and logs goes into the job's
// transcript, the steps on the old archive are marked there for its turn,
// and the archivers run apart, their output kept.
class JobEffects : public CycleEffects {
 public:
  JobEffects(const CleanerState& run, int slot, SpaceClaims* claims)
      : settings_(run.settings),
        runner_(*run.runner),
        here_(run.here),
        slot_(slot),
        claims_(claims) {
    // The colour the screen has when the job is handed out: its text starts
    // in it, as it would have after the entries before it.
    screen_.TextAttr(run.screen->text_attr());
  }

  Screen& screen() override { return screen_; }
  void Log(std::string_view line) override { transcript_.RunLog(line); }
  void BadFile(std::string_view line) override { transcript_.BadFile(line); }
  ChildResult RunArchiver(std::string_view program, std::string_view tail, bool comment) override;
  // A job counts what the jobs beside it have claimed as taken, and claims
  // `need`.
  bool RoomToUnpack(std::string_view dir, std::uint64_t need, std::uint64_t* free) override {
    if (here_.disk->FreeSpace(here_.path, dir, free) != kDosOk) return true;
    return claims_->Claim(slot_, need, free);
  }
  // The old archive stays in place while the job works; it goes aside in
  // the job's turn. Its owners are what the rebuilt one is given.
  bool SetAside(Entry& e) override {
    NoteAside(*here_.disk, settings_, e);
    transcript_.Step(kStepSetAside);
    return true;
  }
  void PutBack(Entry&) override { transcript_.Step(kStepPutBack); }
  // Beside the old archive, which stays until the job's turn.
  std::string PackBase(const Entry& e) override {
    const std::string base = FreshBaseName(e.current_name);
    TryErase(here_, Cat(base, ".ZIP"));
    return base;
  }
  // It takes the old one's place in its turn.
  bool Place(Entry&, const std::string&) override {
    transcript_.Step(kStepPlace);
    return true;
  }
  void Drop(Entry&) override { transcript_.Step(kStepDrop); }
  [[noreturn]] void ZipFailed(Entry&, ChildResult result) override { throw ZipFailedStop{result}; }

  void set_stopping(const std::atomic<bool>* stopping) { stopping_ = stopping; }
  void Release() { claims_->Release(slot_); }
  int slot() const { return slot_; }
  const DiskDir& here() const { return here_; }
  const JobTranscript& transcript() const { return transcript_; }
  const Screen& job_screen() const { return screen_; }

 private:
  const RunSettings& settings_;
  ChildRunner& runner_;
  const DiskDir here_;  // the start directory: a job never changes it
  const int slot_;
  SpaceClaims* claims_;
  const std::atomic<bool>* stopping_ = nullptr;
  JobTranscript transcript_;  // what its archive shows and logs
  Screen screen_{&transcript_};
};

ChildResult JobEffects::RunArchiver(std::string_view program, std::string_view tail, bool comment) {
  const std::string file = comment ? Cat(settings_.archiver_dir, kCommentName) : std::string();
  std::string out;
  int input_error = 0;
  ChildStart start;
  start.program = program;
  start.tail = tail;
  start.input = file;
  start.output = &out;
  start.cancel = stopping_;
  start.input_error = &input_error;
  ChildResult r = runner_.RunApart(start);
  if (input_error != 0) RunTimeError(input_error, Cat("open ", file));
  out = AsOneJob(Slot(slot_), std::move(out));
  last_output_ = ConsoleLinesOf(out);
  transcript_.ChildOutput(screen_.text_attr(), std::move(out));
  return r;
}

class EntryJob : public JobWork {
 public:
  EntryJob(const CleanerState& run, int slot, SpaceClaims* claims)
      : settings_(run.settings), effects_(run, slot, claims) {
    entry_.scratch = Slot(slot);
  }

  // The entry as read from the work list.
  void SetEntry(const Text& path, std::uint16_t time, std::uint16_t date) {
    entry_.archive_path = path;
    entry_.time_word = time;
    entry_.date_word = date;
    fresh_ = FromStart(settings_, Cat(FreshBaseName(path.str()), ".ZIP"));
  }
  // A work-list line that could not be read: the run stops at this entry.
  void SetListError(const ProgramHalted& h) {
    stop_.kind = EntryStop::kListError;
    stop_.code = h.code;
    stop_.where = h.where;
  }

  void Work(const std::atomic<bool>& stopping) override {
    if (stop_.kind == EntryStop::kListError) return;
    if (stopping) return;
    effects_.set_stopping(&stopping);
    Cycle c{settings_, entry_, effects_, effects_.here()};
    try {
      ConvertEntry(c);
      stop_.kind = EntryStop::kDone;
    } catch (const ZipFailedStop& f) {
      stop_.kind = EntryStop::kZipFailed;
      stop_.result = f.result;
    } catch (const ProgramHalted& h) {
      stop_.kind = h.signal != 0       ? EntryStop::kSignal
                   : h.message.empty() ? EntryStop::kStopped
                                       : EntryStop::kRunTimeError;
      stop_.code = h.code;
      stop_.signal = h.signal;
      stop_.where = AsOneJob(entry_.scratch, h.where);
    } catch (...) {
      // Whatever it is, the main thread ends the run by it in this entry's
      // turn, with what the entry set aside put back.
      stop_.kind = EntryStop::kException;
      failure_ = std::current_exception();
    }
    effects_.Release();
  }

  Entry& entry() { return entry_; }
  EntryDirUse& dir_use() { return dir_use_; }
  JobEffects& effects() { return effects_; }
  const EntryStop& stop() const { return stop_; }
  std::exception_ptr failure() const { return failure_; }
  // Absolute path of the rebuilt archive it makes.
  const std::string& fresh() const { return fresh_; }

 private:
  const RunSettings& settings_;
  Entry entry_;
  JobEffects effects_;
  std::string fresh_;
  EntryDirUse dir_use_;  // its directory's hold, given up on the main thread
  EntryStop stop_;
  std::exception_ptr failure_;
};

// The run's side of a finished entry: its log lines go to the open logs,
// its steps act on the archive area, as one job at a time does them.
class Finisher : public TranscriptSink {
 public:
  Finisher(CleanerState& run, EntryJob& job) : s_(run), now_(run), job_(job) {}
  void RunLogLine(std::string_view line) override { now_.Log(line); }
  // An archive that changed is no bad one, whatever its job found.
  void BadFileLine(std::string_view line) override {
    if (!changed_) now_.BadFile(line);
  }
  void DoStep(int step) override {
    Entry& e = job_.entry();
    if (changed_) return;
    switch (step) {
      case kStepSetAside:
        if (!now_.SetAside(e)) return Changed();
        // What the job made goes with any stop before it is in place.
        e.aside.made = job_.fresh();
        break;
      case kStepPutBack:
        now_.PutBack(e);
        break;
      case kStepPlace:
        if (!PlaceRebuilt(s_.here, e, job_.fresh())) return Changed();
        break;
      case kStepDrop:
        now_.Drop(e);
        break;
    }
  }

 private:
  // The archive changed while its job worked or waited: it stays as it
  // is, and what the job made goes.
  void Changed() {
    changed_ = true;
    (void)s_.disk->Erase({}, job_.fresh());
    s_.screen->TextColor(kYellow);
    s_.screen->WriteLn(kChangedMessage);
    now_.Log(kChangedMessage);
  }

  CleanerState& s_;
  ActNow now_;
  EntryJob& job_;
  bool changed_ = false;
};

// While an entry is finished, a stop puts back what it set aside.
class Finishing {
 public:
  Finishing(CleanerState& s, Entry& e) : s_(s) { s_.finishing = &e; }
  ~Finishing() { s_.finishing = nullptr; }
  Finishing(const Finishing&) = delete;
  Finishing& operator=(const Finishing&) = delete;

 private:
  CleanerState& s_;
};

// Between two archives the key is looked at, as the one-job loop does
// before it reads the next entry: true when it was Esc.
bool EscWaiting(CleanerState& s) {
  if (!s.keyboard->KeyPressed()) return false;
  s.last_key = s.keyboard->ReadKey();
  return s.last_key == kEscKey;
}

class Entries : public InOrderSteps {
 public:
  Entries(CleanerState& s, int slots)
      : s_(s), slots_(static_cast<std::size_t>(slots)), claims_(slots) {}

  void set_run(InOrderRun* run) { run_ = run; }

  std::unique_ptr<JobWork> Next() override;
  bool Finish(JobWork& w) override;

  void Abandon(JobWork& w) override {
    EntryJob& e = static_cast<EntryJob&>(w);
    (void)s_.disk->Erase({}, e.fresh());
    std::string failed;
    (void)s_.disk->EmptyDir(s_.here.path, Slot(e.effects().slot()), &failed);
  }

 private:
  // How the job ended, the run ended by it where it stopped.
  void EndAsTheJobDid(EntryJob& e);
  // The zip program failed: the jobs after it are abandoned, and its tree
  // moves to where a run one at a time leaves it, "lower/0" and on.
  void KeepFailedTree(EntryJob& e);

  CleanerState& s_;
  std::size_t slots_;
  std::size_t count_ = 0;
  SpaceClaims claims_;
  InOrderRun* run_ = nullptr;
  bool ended_ = false;
};

std::unique_ptr<JobWork> Entries::Next() {
  if (ended_) return nullptr;
  const int slot = static_cast<int>(count_ % slots_);
  auto job = std::make_unique<EntryJob>(s_, slot, &claims_);
  // The work list is read ahead of the entries being finished: a line that
  // cannot be read stops the run only when its entry's turn comes.
  ThrowOnHaltInThisThread(true);
  try {
    Text path = ReadLine(s_.work_list);
    if (path.empty()) {
      ended_ = true;
      ThrowOnHaltInThisThread(false);
      return nullptr;
    }
    auto time = static_cast<std::uint16_t>(ReadNumberLine(s_.work_list) & 0xFFFF);
    auto date = static_cast<std::uint16_t>(ReadNumberLine(s_.work_list) & 0xFFFF);
    job->SetEntry(path, time, date);
    // Held from its hand-out until the job is finished or abandoned.
    HoldEntryDirectory(s_, path.str(), &job->dir_use());
  } catch (const ProgramHalted& h) {
    job->SetListError(h);
    ended_ = true;
  }
  ThrowOnHaltInThisThread(false);
  ++count_;
  return job;
}

bool Entries::Finish(JobWork& w) {
  EntryJob& e = static_cast<EntryJob&>(w);
  if (e.stop().kind == EntryStop::kListError) RunTimeError(e.stop().code, e.stop().where);
  {
    Finishing finishing(s_, e.entry());
    Finisher finisher(s_, e);
    ShowProgress(s_, s_.tally.finished + 1, e.entry().archive_path);
    Replay(e.effects().transcript(), *s_.screen, finisher);
    s_.screen->TextAttr(e.effects().job_screen().text_attr());
    EndAsTheJobDid(e);
    CountEntry(s_.tally, e.entry().outcome);
  }
  return !EscWaiting(s_);
}

void Entries::EndAsTheJobDid(EntryJob& e) {
  const EntryStop& stop = e.stop();
  switch (stop.kind) {
    case EntryStop::kNotStarted:
    case EntryStop::kDone:
    case EntryStop::kListError:
      return;
    case EntryStop::kZipFailed:
      KeepFailedTree(e);
      ShowArchiverFailure(s_, e.entry(), stop.result);
    case EntryStop::kRunTimeError:
      RunTimeError(stop.code, stop.where);
    case EntryStop::kStopped:
      Stop(s_, stop.code);
    case EntryStop::kSignal:
      HaltBySignal(stop.signal);
    case EntryStop::kException:
      EndByException(e.failure(), e.entry());
  }
}

void Entries::KeepFailedTree(EntryJob& e) {
  run_->StopInFlight();
  const int own_slot = e.effects().slot();
  const std::string own = Slot(own_slot);
  for (std::size_t slot = 0; slot < slots_; ++slot) {
    if (static_cast<int>(slot) == own_slot) continue;
    std::string failed;
    (void)s_.disk->EmptyDir(s_.here.path, Slot(static_cast<int>(slot)), &failed);
    TryRemoveDir(s_.here, Slot(static_cast<int>(slot)));
  }
  for (int level = 0;; ++level) {
    const std::string from = Cat(own, "/", std::to_string(level));
    const std::string to = Cat(kScratch, "/", std::to_string(level));
    if (s_.disk->Rename(s_.here.path, from, to) != kDosOk) break;
  }
  TryRemoveDir(s_.here, own);
}

// A stop while jobs are in flight abandons them first. Hooks run as
// ordinary code on the main thread.
void AbandonOnHalt(void* run) { static_cast<InOrderRun*>(run)->StopInFlight(); }

}  // namespace

void RunEntriesInJobs(CleanerState& s) {
  if (EscWaiting(s)) EndRun(s);
  // A scratch tree for each entry in flight.
  const int slots = static_cast<int>(InOrderRun::InFlightMost(s.settings.jobs));
  for (int slot = 0; slot < slots; ++slot) {
    MakeDir(s.here, Slot(slot));
    MakeDir(s.here, Cat(Slot(slot), "/0"));
  }
  Entries entries(s, slots);
  InOrderRun run(s.settings.jobs, entries);
  entries.set_run(&run);
  AddHaltHook(AbandonOnHalt, &run);
  run.Run();
  RemoveHaltHook(AbandonOnHalt, &run);
  for (int slot = 0; slot < slots; ++slot) {
    std::string failed;
    if (int rc = s.disk->EmptyDir(s.here.path, Slot(slot), &failed))
      RunTimeError(rc, Cat("erase ", failed));
    RemoveDir(s.here, Slot(slot));
  }
  EndRun(s);
}
