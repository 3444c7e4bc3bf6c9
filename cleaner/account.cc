/*
 * Tallies how each archive of a run ended and words that tally as the closing summary, shown on
 * the screen and written to the run log. CountEntry adds up one outcome at a time; WriteAccount
 * later reads the totals along with the start time, the clock and the last key. Separately,
 * ConsoleLines sits between a Screen and its output, recording finished and open console lines
 * while forwarding every call, and ConsoleLinesOf uses it without a forwarding target to turn raw
 * bytes into lines.
 */
#include "cleaner/account.h"

#include "cleaner/lines.h"
#include "core/console_feed.h"
#include "core/keys.h"

// The bad flag is counted apart from the kind, so a rebuilt archive can also be bad. Sizes and
// embedded counts are added for rebuilt entries only, which keeps the before and after totals
// comparable.
void CountEntry(RunTally& t, const EntryOutcome& o) {
  ++t.finished;
  if (o.bad) ++t.bad;
  switch (o.kind) {
    case EntryOutcome::kNone:
      break;
    case EntryOutcome::kRebuilt:
      ++(o.loose ? t.loose : t.rebuilt);
      t.embedded += o.embedded;
      t.before += o.before;
      t.after += o.after;
      break;
    case EntryOutcome::kKept:
      // A bad archive kept as it was is counted once, as bad.
      if (!o.bad) ++t.kept;
      break;
  }
}

std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 4113220 at i = 1 (six
    // left) and i = 4 (three left).
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

namespace {

// Days since 1 March of year 0 (the civil calendar), for differences.
std::int64_t DayNumber(int year, int month, int day) {
  // Counting the year from March puts the leap day last, so the month term needs no leap-year
  // case: March gives 0, April 155 / 5 = 31, May 308 / 5 = 61.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t m = month <= 2 ? month + 9 : month - 3;
  return 365 * y + y / 4 - y / 100 + y / 400 + (153 * m + 2) / 5 + day - 1;
}

std::int64_t Hundredths(const DosDateTime& t) {
  const std::int64_t seconds =
      DayNumber(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  return seconds * 100 + t.hundredths;
}

std::string Plural(int n, std::string_view one, std::string_view many) {
  return Cat(std::to_string(n), " ", n == 1 ? one : many);
}

}  // namespace

std::string Elapsed(const DosDateTime& from, const DosDateTime& to) {
  std::int64_t h = Hundredths(to) - Hundredths(from);
  if (h < 0) h = 0;  // the clock was set back
  const std::int64_t s = h / 100;
  // Tenths are cut, not rounded: 240 hundredths give "2.4 s", and 5999 give "59.9 s", never "60.0
  // s".
  if (s < 60) return Cat(std::to_string(s), ".", std::to_string(h % 100 / 10), " s");
  if (s < 3600) return Cat(std::to_string(s / 60), " min ", std::to_string(s % 60), " s");
  return Cat(std::to_string(s / 3600), " h ", std::to_string(s % 3600 / 60), " min");
}

std::string SummaryLine(const RunTally& t, std::string_view elapsed, bool dry_run) {
  const std::string counts =
      Cat(Plural(t.rebuilt, "archive", "archives"), dry_run ? " would be rebuilt, " : " rebuilt, ",
          Plural(t.embedded, "embedded archive", "embedded archives"),
          dry_run ? " would be converted, " : " converted, ",
          // Only a run that took loose archives says how many it converted.
          t.loose > 0 ? Cat(Plural(t.loose, "loose archive", "loose archives"), " converted, ")
                      : std::string(),
          std::to_string(t.bad), " bad, ", std::to_string(t.kept), " kept");
  // A dry run shows only the size before, as it has no new size to report.
  if (dry_run)
    return Cat("dry run summary: ", counts, "; ", Grouped(t.before), " bytes to rebuild; ",
               elapsed);
  return Cat("summary: ", counts, "; ", Grouped(t.before), " bytes before, ", Grouped(t.after),
             " after; ", elapsed);
}

std::string EscLine(const RunTally& t) {
  return Cat("ended by Esc after ", std::to_string(t.finished), " of ", std::to_string(t.listed),
             " archives");
}

void ShowProgress(CleanerState& s, int k, std::string_view name) {
  s.screen->ShowProgress(
      Cat("[", std::to_string(k), "/", std::to_string(s.tally.listed), "] ", name),
      s.settings.progress);
}

void WriteAccount(CleanerState& s) {
  const std::string summary =
      SummaryLine(s.tally, Elapsed(s.started, s.clock->Now()), s.settings.dry_run);
  Screen& scr = *s.screen;
  scr.TextColor(kWhite);
  // Ends a line left open, so that the summary starts in column 1.
  if (scr.WhereX() != 1) scr.WriteLn();
  if (s.last_key == kEscKey) {
    scr.WriteLn(EscLine(s.tally));
    WriteLine(s.run_log, EscLine(s.tally));
  }
  scr.WriteLn(summary);
  WriteLine(s.run_log, summary);
}

// The screen's present output is saved before this object takes its place. The screen must outlive
// the object, and nested ones must end in reverse order, since each puts back what it found.
ConsoleLines::ConsoleLines(Screen* screen)
    : screen_(screen), inner_(screen ? screen->output() : nullptr) {
  if (screen_) screen_->set_output(this);
}

ConsoleLines::~ConsoleLines() {
  if (screen_) screen_->set_output(inner_);
}

void ConsoleLines::CellsChanged(const Screen& s, int row, int left, int right) {
  if (inner_) inner_->CellsChanged(s, row, left, right);
}
void ConsoleLines::Scrolled(const Screen& s, int top, int bottom, int left, int right) {
  if (inner_) inner_->Scrolled(s, top, bottom, left, right);
}
void ConsoleLines::Cleared(const Screen& s) {
  if (inner_) inner_->Cleared(s);
}
void ConsoleLines::ConsoleText(const Screen& s, std::string_view cp437) {
  // Only the recorded copy is cut at the limit; the full text is still passed on.
  if (open_.size() < kMostLineBytes) open_ += cp437.substr(0, kMostLineBytes - open_.size());
  if (inner_) inner_->ConsoleText(s, cp437);
}
void ConsoleLines::ConsoleLineEnd(const Screen& s) {
  // What a talkative program said last is what tells why it failed.
  if (lines_.size() >= kMostLines) lines_.erase(lines_.begin(), lines_.begin() + kMostLines / 2);
  // The moved-from string has no guaranteed content, so it is cleared before the next line begins.
  // At 200 lines the oldest 100 go first, leaving 101 after this push.
  lines_.push_back(std::move(open_));
  open_.clear();
  if (inner_) inner_->ConsoleLineEnd(s);
}
void ConsoleLines::WindowLine(const Screen& s, std::string_view cp437) {
  if (inner_) inner_->WindowLine(s, cp437);
}
void ConsoleLines::CursorChanged(const Screen& s) {
  if (inner_) inner_->CursorChanged(s);
}
void ConsoleLines::AnimationStep(const Screen& s) {
  if (inner_) inner_->AnimationStep(s);
}
void ConsoleLines::Flush(const Screen& s) {
  if (inner_) inner_->Flush(s);
}
void ConsoleLines::Progress(const Screen& s, std::string_view cp437, bool as_line) {
  if (inner_) inner_->Progress(s, cp437, as_line);
}
void ConsoleLines::KeepConsoleText(const Screen& s) {
  if (inner_) inner_->KeepConsoleText(s);
}

std::vector<std::string> ConsoleLines::Lines() const {
  std::vector<std::string> out = lines_;
  // An open line without text is left out, so empty input gives no lines.
  if (!open_.empty()) out.push_back(open_);
  return out;
}

std::vector<std::string> ConsoleLinesOf(std::string_view bytes) {
  // Declared before the screen that points to it, so it is destroyed after it.
  ConsoleLines lines(nullptr);
  Screen screen(&lines);
  ConsoleFeed feed(&screen);
  feed.Put(bytes);
  feed.Finish();
  return lines.Lines();
}
