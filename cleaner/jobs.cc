#include "cleaner/jobs.h"

#include "cleaner/job_pool.h"
#include "cleaner/lines.h"
#include "host/dirsearch.h"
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

void RecordStep(CleanerState& s, JobStep step) { s.job->transcript.Step(step); }

namespace {

// Thrown through a job's cycle where the one-job cycle would end the
// program; caught where the job's work ends.
struct ZipFailed {
  ChildResult result;
};

}  // namespace

void JobZipFailed(ChildResult result) { throw ZipFailed{result}; }

bool RoomToUnpack(CleanerState& s, std::string_view dir, std::uint64_t need, std::uint64_t* free) {
  if (s.disk->FreeSpace(s.here.path, dir, free) != kDosOk) return true;
  if (s.job == nullptr) return need <= *free;
  return s.job->claims->Claim(s.job->slot, need, free);
}

std::string AsOneJob(const CleanerState& s, std::string text) {
  if (s.job == nullptr) return text;
  const std::string own = Cat(s.scratch, "/"), one = Cat(kScratch, "/");
  for (std::size_t at = text.find(own); at != std::string::npos;
       at = text.find(own, at + one.size()))
    text.replace(at, own.size(), one);
  return text;
}

void Log(CleanerState& s, std::string_view line) {
  if (s.job != nullptr) {
    s.job->transcript.RunLog(line);
  } else {
    WriteLine(s.run_log, line);
  }
}

void AddToBadFileLog(CleanerState& s, std::string_view line) {
  if (s.job != nullptr) {
    s.job->transcript.BadFile(line);
    return;
  }
  TextFile f;
  AppendOrCreate(f, s.here, Cat(s.archiver_dir, kBadFileLogName));
  WriteLine(f, line);
  Close(f);
}

ChildResult RunArchiver(CleanerState& s, std::string_view program, std::string_view tail,
                        bool comment) {
  const std::string file = comment ? Cat(s.archiver_dir, kCommentName) : std::string();
  if (s.job == nullptr) {
    if (!comment) return s.runner->Run(program, tail);
    if (int rc = s.runner->RedirectInput(file)) RunTimeError(rc, Cat("open ", file));
    ChildResult r = s.runner->Run(program, tail);
    if (int rc = s.runner->RestoreInput()) RunTimeError(rc, Cat("close ", file));
    return r;
  }
  std::string out;
  int input_error = 0;
  ChildStart start;
  start.program = program;
  start.tail = tail;
  start.input = file;
  start.output = &out;
  start.cancel = s.job->stopping;
  start.input_error = &input_error;
  ChildResult r = s.runner->RunApart(start);
  if (input_error != 0) RunTimeError(input_error, Cat("open ", file));
  s.job->transcript.ChildOutput(s.screen->text_attr(), AsOneJob(s, std::move(out)));
  return r;
}

namespace {

// How a job's work ended.
enum class Ended {
  kDone,          // its archive's text and steps are all there is
  kZipFailed,     // the failure screen, with `result`
  kRunTimeError,  // run-time error `code` at `where`
  kStopped,       // an orderly stop with `code`
  kSignal,        // a stop by signal `code` that reached an archiver
  kNotStarted,    // the run stopped before it began
};

std::string Slot(int slot) { return Cat(kScratch, "/j", std::to_string(slot)); }

class EntryJob : public JobWork {
 public:
  EntryJob(CleanerState& run, int slot, SpaceClaims* claims) {
    job_.slot = slot;
    job_.claims = claims;
    CleanerState& s = state_;
    static_cast<Platform&>(s) = static_cast<const Platform&>(run);
    s.screen = &job_.screen;
    s.keyboard = nullptr;  // only the run looks at the keyboard
    s.here = run.here;
    s.archiver_dir = run.archiver_dir;
    s.start_dir = run.start_dir;
    s.dir_argument = run.dir_argument;
    s.comment_in_use = run.comment_in_use;
    s.pak_command = run.pak_command;
    s.unarchiver_name = run.unarchiver_name;
    s.zip_command = run.zip_command;
    for (int i = 0; i < 4; ++i) s.comment_lines[i] = run.comment_lines[i];
    s.jobs = run.jobs;
    s.scratch = Slot(slot);
    s.job = &job_;
    // The colour the screen has when the job is handed out: its text starts
    // in it, as it would have after the entries before it.
    job_.screen.TextAttr(run.screen->text_attr());
  }

  // The entry as read from the work list.
  void SetEntry(const Text& path, std::uint16_t time, std::uint16_t date) {
    state_.archive_path = path;
    state_.time_word = time;
    state_.date_word = date;
    job_.fresh = FromStart(state_, Cat(FreshBaseName(path.str()), ".ZIP"));
  }
  // A work-list line that could not be read: the run stops at this entry.
  void SetListError(const ProgramHalted& h) {
    ended_ = Ended::kRunTimeError;
    code_ = h.code;
    message_ = h.message;
    list_error_ = true;
  }

  void Work(const std::atomic<bool>& stopping) override {
    if (list_error_) return;
    if (stopping) {
      ended_ = Ended::kNotStarted;
      return;
    }
    job_.stopping = &stopping;
    try {
      ConvertEntry(state_);
      ended_ = Ended::kDone;
    } catch (const ZipFailed& f) {
      ended_ = Ended::kZipFailed;
      result_ = f.result;
    } catch (const ProgramHalted& h) {
      ended_ = h.signal != 0       ? Ended::kSignal
               : h.message.empty() ? Ended::kStopped
                                   : Ended::kRunTimeError;
      code_ = h.signal != 0 ? h.signal : h.code;
      message_ = h.message;
    } catch (const std::bad_alloc&) {
      ended_ = Ended::kRunTimeError;
      code_ = kNotEnoughMemory;
      message_ = Cat("Runtime error 8 at ", state_.archive_path.str(), ".\n");
    }
    job_.claims->Release(job_.slot);
  }

  bool list_error() const { return list_error_; }
  CleanerState& state() { return state_; }
  CleanerJob& job() { return job_; }
  Ended ended() const { return ended_; }
  ChildResult result() const { return result_; }
  int code() const { return code_; }
  // The place the run-time error names, out of its line.
  std::string where() {
    const std::string head = Cat("Runtime error ", std::to_string(code_), " at ");
    std::string w = message_;
    if (w.compare(0, head.size(), head) == 0) w.erase(0, head.size());
    if (!w.empty() && w.back() == '\n') w.pop_back();
    if (!w.empty() && w.back() == '.') w.pop_back();
    return AsOneJob(state_, w);
  }

 private:
  CleanerState state_;
  CleanerJob job_;
  Ended ended_ = Ended::kNotStarted;
  ChildResult result_;
  int code_ = 0;
  std::string message_;
  bool list_error_ = false;
};

// The run's side of a finished entry: its log lines go to the open logs,
// its steps act on the archive area.
class Finisher : public TranscriptSink {
 public:
  Finisher(CleanerState& run, EntryJob& entry) : s_(run), entry_(entry) {}
  void RunLogLine(std::string_view line) override { WriteLine(s_.run_log, line); }
  void BadFileLine(std::string_view line) override { AddToBadFileLog(s_, line); }
  void DoStep(int step) override {
    switch (step) {
      case kStepSetAside:
        SetArchiveAside(s_);
        // What the job made goes with any stop before it is in place.
        s_.aside.made = entry_.job().fresh;
        break;
      case kStepPutBack:
        PutArchiveBack(s_);
        break;
      case kStepPlace: {
        if (int rc = s_.disk->Rename(s_.here.path, entry_.job().fresh, s_.current_name.str()))
          RunTimeError(rc, Cat("rename ", entry_.job().fresh));
        s_.aside.made.clear();
        break;
      }
      case kStepDrop:
        DropKeptArchive(s_);
        break;
    }
  }

 private:
  CleanerState& s_;
  EntryJob& entry_;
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
      : s_(s), slots_(static_cast<std::size_t>(slots)), claims_(slots), fresh_(slots_) {
    for (auto& f : fresh_) f = nullptr;
  }

  void set_run(InOrderRun* run) { run_ = run; }

  std::unique_ptr<JobWork> Next() override {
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
    } catch (const ProgramHalted& h) {
      job->SetListError(h);
      ended_ = true;
    }
    ThrowOnHaltInThisThread(false);
    ++count_;
    fresh_[static_cast<std::size_t>(slot)] = job->job().fresh.c_str();
    return job;
  }

  bool Finish(JobWork& w) override {
    EntryJob& e = static_cast<EntryJob&>(w);
    Forget(e);
    if (e.list_error()) RunTimeError(e.code(), e.where());
    s_.archive_path = e.state().archive_path;
    s_.time_word = e.state().time_word;
    s_.date_word = e.state().date_word;
    s_.current_name = e.state().current_name;
    s_.archive_dir = e.state().archive_dir;
    s_.archive_file = e.state().archive_file;
    s_.zip_base = e.state().zip_base;
    Finisher finisher(s_, e);
    Replay(e.job().transcript, *s_.screen, finisher);
    s_.screen->TextAttr(e.job().screen.text_attr());
    switch (e.ended()) {
      case Ended::kDone:
      case Ended::kNotStarted:
        break;
      case Ended::kZipFailed:
        KeepFailedTree(e);
        ShowArchiverFailure(s_, e.result());
      case Ended::kRunTimeError:
        RunTimeError(e.code(), e.where());
      case Ended::kStopped:
        Stop(s_, e.code());
      case Ended::kSignal:
        HaltBySignal(e.code());
    }
    if (EscWaiting(s_)) {
      escaped_ = true;
      return false;
    }
    return true;
  }

  void Abandon(JobWork& w) override {
    EntryJob& e = static_cast<EntryJob&>(w);
    Forget(e);
    (void)s_.disk->Erase({}, e.job().fresh);
    std::string failed;
    (void)s_.disk->EmptyDir(s_.here.path, Slot(e.job().slot), &failed);
  }

  // In a fatal signal's handler: the rebuilt archives of the jobs in
  // flight go, by names kept where no allocation is needed.
  void UnlinkInFlight() {
    for (auto& f : fresh_)
      if (const char* p = f.load()) (void)s_.disk->Erase({}, p);
  }

 private:
  void Forget(EntryJob& e) { fresh_[static_cast<std::size_t>(e.job().slot)] = nullptr; }

  // The zip program failed: the jobs after it are abandoned, and its tree
  // moves to where a run one at a time leaves it, "lower/0" and on.
  void KeepFailedTree(EntryJob& e) {
    run_->StopInFlight();
    const std::string own = Slot(e.job().slot);
    for (std::size_t slot = 0; slot < slots_; ++slot) {
      if (static_cast<int>(slot) == e.job().slot) continue;
      std::string failed;
      (void)s_.disk->EmptyDir(s_.here.path, Slot(static_cast<int>(slot)), &failed);
      TryRemoveDir(s_.here, Slot(static_cast<int>(slot)));
    }
    for (int level = 0;; ++level) {
      const std::string from = Cat(own, "/", std::to_string(level));
      if (s_.disk->Rename(s_.here.path, from, ScratchLevel(s_, level)) != kDosOk) break;
    }
    TryRemoveDir(s_.here, own);
  }

  CleanerState& s_;
  std::size_t slots_;
  std::size_t count_ = 0;
  SpaceClaims claims_;
  std::vector<std::atomic<const char*>> fresh_;
  InOrderRun* run_ = nullptr;
  bool ended_ = false, escaped_ = false;
};

struct InFlight {
  InOrderRun* run;
  Entries* entries;
};

// A stop while jobs are in flight abandons them first; in a fatal signal's
// handler only what is safe there.
void AbandonOnHalt(void* ctx) {
  auto* f = static_cast<InFlight*>(ctx);
  if (InFatalSignal()) {
    f->entries->UnlinkInFlight();
    return;
  }
  f->run->StopInFlight();
}

}  // namespace

void RunEntriesInJobs(CleanerState& s, int jobs) {
  if (EscWaiting(s)) EndRun(s);
  // A scratch tree for each entry in flight.
  const int slots = static_cast<int>(InOrderRun::InFlightMost(jobs));
  for (int slot = 0; slot < slots; ++slot) {
    MakeDir(s.here, Slot(slot));
    MakeDir(s.here, Cat(Slot(slot), "/0"));
  }
  Entries entries(s, slots);
  InOrderRun run(jobs, entries);
  entries.set_run(&run);
  InFlight in_flight{&run, &entries};
  AddHaltHook(AbandonOnHalt, &in_flight);
  run.Run();
  RemoveHaltHook(AbandonOnHalt, &in_flight);
  for (int slot = 0; slot < slots; ++slot) {
    std::string failed;
    if (int rc = s.disk->EmptyDir(s.here.path, Slot(slot), &failed))
      RunTimeError(rc, Cat("erase ", failed));
    RemoveDir(s.here, Slot(slot));
  }
  EndRun(s);
}
