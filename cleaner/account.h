// The run's account of itself: what each entry came to, the closing
// summary, the progress line, and what an archiver said when it failed.
#ifndef TROVEX_CLEANER_ACCOUNT_H_
#define TROVEX_CLEANER_ACCOUNT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cleaner/state.h"
#include "core/screen.h"

// A finished entry's outcome added to the run's tally.
void CountEntry(RunTally& t, const EntryOutcome& o);

// 4113220 as "4,113,220".
std::string Grouped(std::uint64_t n);
// The time between two clock readings: "2.4 s", "3 min 5 s", "1 h 2 min".
std::string Elapsed(const DosDateTime& from, const DosDateTime& to);

// The closing summary line: what a run did, or what a dry run would do.
std::string SummaryLine(const RunTally& t, std::string_view elapsed, bool dry_run);
// The run-log line when Esc ends a run.
std::string EscLine(const RunTally& t);

// The entry about to be worked on, the `k`th of the list, as progress.
void ShowProgress(CleanerState& s, int k, std::string_view name);
// The summary on the screen and in the open run log, and the Esc line when
// the last key ended the run.
void WriteAccount(CleanerState& s);

// The console lines written through a screen while this is its output,
// each passed on to the output it had: the last of them, each cut short
// at kMostLineBytes.
class ConsoleLines : public ScreenOutput {
 public:
  explicit ConsoleLines(Screen* screen);  // null: records only
  ~ConsoleLines() override;
  ConsoleLines(const ConsoleLines&) = delete;
  ConsoleLines& operator=(const ConsoleLines&) = delete;

  void CellsChanged(const Screen& s, int row, int left, int right) override;
  void Scrolled(const Screen& s, int top, int bottom, int left, int right) override;
  void Cleared(const Screen& s) override;
  void ConsoleText(const Screen& s, std::string_view cp437) override;
  void ConsoleLineEnd(const Screen& s) override;
  void WindowLine(const Screen& s, std::string_view cp437) override;
  void CursorChanged(const Screen& s) override;
  void AnimationStep(const Screen& s) override;
  void Flush(const Screen& s) override;
  void Progress(const Screen& s, std::string_view cp437, bool as_line) override;
  void KeepConsoleText(const Screen& s) override;

  // The lines, the last one even when left open.
  std::vector<std::string> Lines() const;

  static constexpr std::size_t kMostLines = 200, kMostLineBytes = 1000;

 private:
  Screen* screen_;
  ScreenOutput* inner_;
  std::vector<std::string> lines_;
  std::string open_;
};

// A child's output bytes as the console shows them, line by line.
std::vector<std::string> ConsoleLinesOf(std::string_view bytes);

#endif  // TROVEX_CLEANER_ACCOUNT_H_
