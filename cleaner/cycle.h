// The conversion cycle's view of the world. Everything the cycle does
// outside its own scratch tree goes through one seam, CycleEffects: the
// screen text, the run-log and bad-file-log lines, the archiver runs, the
// free-space check, and the steps on the old archive (set aside, put back,
// the rebuilt one put in its place, the old one dropped). One job at a
// time they act at once (cleaner/one_job.h); a job among many keeps them
// for its turn (cleaner/jobs.h).
#ifndef TROVEX_CLEANER_CYCLE_H_
#define TROVEX_CLEANER_CYCLE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cleaner/state.h"
#include "core/screen.h"
#include "host/child.h"
#include "host/files.h"

class CycleEffects {
 public:
  virtual ~CycleEffects() = default;

  // Where the cycle's text goes, in the colour of the moment.
  virtual Screen& screen() = 0;
  // A run-log line.
  virtual void Log(std::string_view line) = 0;
  // A line of the bad-file log, appended as its own open, write and close.
  virtual void BadFile(std::string_view line) = 0;
  // Starts an archiver program and waits for it; with `comment`, its
  // handle 0 reads the comment file.
  virtual ChildResult RunArchiver(std::string_view program, std::string_view tail,
                                  bool comment) = 0;
  // Whether `need` bytes fit on the disk of `dir`, whose free space is put
  // in `*free`; a disk that does not tell is taken to have room.
  virtual bool RoomToUnpack(std::string_view dir, std::uint64_t need, std::uint64_t* free) = 0;

  // The checked erase of the cycle: the archive goes aside (SetAside).
  // False when the archive is no longer the file that was read: it stays.
  virtual bool SetAside(Entry& e) = 0;
  // It comes back unchanged, and a partial rebuilt one goes.
  virtual void PutBack(Entry& e) = 0;
  // The base name the zip program is to make the rebuilt archive under
  // (it adds ".ZIP"), relative to the start directory.
  virtual std::string PackBase(const Entry& e) = 0;
  // The rebuilt archive `made`, checked and given the old one's owners,
  // permissions and date, takes its place. False when an upload took the
  // name meanwhile: it stays, and the rebuilt one goes.
  virtual bool Place(Entry& e, const std::string& made) = 0;
  // The rebuilt archive is in place and dated: the old one goes.
  virtual void Drop(Entry& e) = 0;
  // The zip program failed: the run ends with the failure screen.
  [[noreturn]] virtual void ZipFailed(Entry& e, ChildResult result) = 0;

  // What the last archiver program wrote, as the console shows it.
  const std::vector<std::string>& last_output() const { return last_output_; }

 protected:
  std::vector<std::string> last_output_;
};

// One entry's cycle: what it reads, the entry it works on, where it
// stands, and its way to the world.
struct Cycle {
  const RunSettings& settings;
  Entry& entry;
  CycleEffects& out;
  const DiskDir& here;

  Screen& screen() const { return out.screen(); }
  Disk& disk() const { return *here.disk; }
};

// Writes a line to the screen and the same line to the run log.
void ScreenAndLog(Cycle& c, std::string_view line);
// Empties scratch level `level` of the entry's tree, then sets the text
// colour to light cyan.
void EmptyLevel(Cycle& c, int level);
// The same for the zip's own level.
void EmptyScratch(Cycle& c);
// The line shown before a rebuilt archive is dated.
void ShowResettingDate(Screen& screen, std::string_view file);

#endif  // TROVEX_CLEANER_CYCLE_H_
