// cleaner -j N: the entries of the work list worked on N at a time, each in
// a scratch tree of its own, and finished strictly in list order, so that
// the screen, the logs and the archives are those of a run one at a time.
//
// A job does everything of its archive's cycle that touches only its own
// scratch tree and its rebuilt archive, which it makes beside the old one
// under a name of the cleaner's (FreshBaseName + ".ZIP"): the old archive
// stays as it is while the job works. What it would show and log is kept in
// its transcript, with the places of the steps that touch the old archive
// (set aside, put back, the rebuilt one put in its place, the old one
// dropped). The main thread finishes the oldest entry when its job has
// ended: it gives out the transcript and does those steps as it meets them,
// and then whatever stopped the job (the zip program's failure, a run-time
// error, a stop by a signal, an exception) stops the run, as it would have
// there. A stop abandons the entries after it: their rebuilt archives and
// scratch trees go, their old archives were never touched.
#ifndef TROVEX_CLEANER_JOBS_H_
#define TROVEX_CLEANER_JOBS_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cleaner/state.h"
#include "host/child.h"

// What the jobs in flight have claimed of the disk: each unpack's check of
// the free space counts the others' claims as taken.
class SpaceClaims {
 public:
  explicit SpaceClaims(int jobs) : held_(static_cast<std::size_t>(jobs), 0) {}
  // Whether `need` bytes fit in `free` once the others' claims are taken
  // from it; if so, `job` claims them (on top of what it holds).
  bool Claim(int job, std::uint64_t need, std::uint64_t* free);
  // `job` gives back all it claimed.
  void Release(int job);

 private:
  std::mutex mutex_;
  std::uint64_t total_ = 0;
  std::vector<std::uint64_t> held_;
};

// Names of a job's scratch tree `scratch` as a run one at a time has them
// ("lower/j2/0/X.ARC" is "lower/0/X.ARC"), in what it shows.
std::string AsOneJob(const std::string& scratch, std::string text);

// How a job's work ended, as data: the main thread ends the run by it in
// the job's turn.
struct EntryStop {
  enum Kind {
    kNotStarted,    // the run stopped before it began
    kDone,          // its archive's text and steps are all there is
    kListError,     // its work-list lines could not be read: run-time error
    kZipFailed,     // the failure screen, with `result`
    kRunTimeError,  // run-time error `code` at `where`
    kStopped,       // an orderly stop with exit code `code`
    kSignal,        // a stop by `signal`, which reached an archiver
    kException,     // an exception no rule expects (the job keeps it)
  };
  Kind kind = kNotStarted;
  int code = 0;
  std::string where;
  int signal = 0;
  ChildResult result;
};

// The entries of the work list worked on `s.settings.jobs` at a time; ends
// as the entry loop does (EndRun, the failure screen, a run-time error).
[[noreturn]] void RunEntriesInJobs(CleanerState& s);

#endif  // TROVEX_CLEANER_JOBS_H_
