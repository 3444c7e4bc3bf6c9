// One job at a time: the cycle's effects act at once, on the run's screen,
// logs, archivers and disk.
#ifndef TROVEX_CLEANER_ONE_JOB_H_
#define TROVEX_CLEANER_ONE_JOB_H_

#include <exception>

#include "cleaner/cycle.h"

class ActNow : public CycleEffects {
 public:
  explicit ActNow(CleanerState& s) : s_(s) {}

  Screen& screen() override { return *s_.screen; }
  void Log(std::string_view line) override;
  void BadFile(std::string_view line) override;
  ChildResult RunArchiver(std::string_view program, std::string_view tail, bool comment) override;
  bool RoomToUnpack(std::string_view dir, std::uint64_t need, std::uint64_t* free) override;
  bool SetAside(Entry& e) override;
  void PutBack(Entry& e) override;
  // The zip program makes the base name + ".ZIP" afresh. Where that names
  // another file (x.ZIP beside x.zip), or the archive's own name, which an
  // upload may take while the old one is aside, it makes a name of ours.
  std::string PackBase(const Entry& e) override;
  // Renamed to the archive's name.
  bool Place(Entry& e, const std::string& made) override;
  void Drop(Entry& e) override;
  [[noreturn]] void ZipFailed(Entry& e, ChildResult result) override;

 private:
  CleanerState& s_;
};

// The cycle for the run's own entry, `s.entry`, its directory held.
void ConvertCurrentEntry(CleanerState& s);

// An exception that no rule of the run expects, met while `e` was worked
// on, ends the run as a run-time error at the archive's name: 8 for memory
// that could not be had, and DOS's 11 (invalid format) for anything else,
// with what the exception says. The halt hooks put back what is aside.
[[noreturn]] void EndByException(std::exception_ptr failure, const Entry& e);

#endif  // TROVEX_CLEANER_ONE_JOB_H_
