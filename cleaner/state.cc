/*
 * Shared helpers for the cleaner's other code: ending the run, building paths from the settings,
 * holding archive directories and changing directory. HoldEntryDirectory asks HeldDirs::Enter for
 * a hold and gets an EntryDirUse, whose destructor or reassignment calls Leave to take the count
 * back. ChangeDir moves the runner and s.here.path together, since directory holds are looked up
 * from that path.
 */
#include "cleaner/state.h"

#include <utility>

#include "cleaner/lines.h"
#include "cleaner/pathstyle.h"
#include "core/screen.h"
#include "host/child.h"
#include "host/halt.h"
#include "host/stop_note.h"

void Stop(CleanerState&, int code) { Halt(code); }

void RefuseTooLong(CleanerState& s, std::string_view what, std::size_t limit) {
  const std::string line =
      Cat(" ", what, " is longer than ", Decimal(static_cast<long long>(limit)),
          " characters.. nothing was done");
  s.screen->TextColor(kYellow);
  s.screen->WriteLn(line);
  NormalCursor(*s.screen);
  NoteStop("cleaner", {line});
  Stop(s, 1);
}

std::string FromStart(const RunSettings& settings, std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  // At the root start_dir is empty, so "a.zip" gives "/a.zip".
  return Cat(settings.start_dir, "/", path);
}

std::string WorkListPath(const RunSettings& settings) {
  return Cat(settings.start_dir, "/", kWorkListName);
}

std::string ScratchLevel(const Entry& e, int level) {
  return Cat(e.scratch, "/", std::to_string(level));
}

EntryDirUse& EntryDirUse::operator=(EntryDirUse&& other) noexcept {
  if (this != &other) {
    if (dirs_ != nullptr) dirs_->Leave(dir_);
    // Nulling other.dirs_ keeps the moved-from object's destructor from counting the same entry
    // down twice.
    dirs_ = std::exchange(other.dirs_, nullptr);
    dir_ = std::move(other.dir_);
  }
  return *this;
}

EntryDirUse::~EntryDirUse() {
  if (dirs_ != nullptr) dirs_->Leave(dir_);
}

int HeldDirs::Enter(const DiskDir& at, const std::string& dir, EntryDirUse* use) {
  auto it = dirs_.find(dir);
  if (it == dirs_.end()) {
    // Another directory's turn: those no entry works in any more go.
    std::erase_if(dirs_, [](const auto& d) { return d.second.entries == 0; });
    std::unique_ptr<HeldDir> held;
    // A failure returns before anything is added, so `*use` stays as it was.
    if (int rc = at.disk->HoldDir(at.path, dir, HoldAs::kNamed, &held)) return rc;
    it = dirs_.emplace(dir, Use{std::move(held), 0}).first;
  }
  // Counted before `*use` is assigned: if `*use` already held this directory, its old count is
  // given up in the assignment, and 1 goes to 2 and back to 1, not through 0.
  ++it->second.entries;
  *use = EntryDirUse(this, dir);
  return kDosOk;
}

void HeldDirs::Leave(const std::string& dir) {
  auto it = dirs_.find(dir);
  if (it != dirs_.end() && it->second.entries > 0) --it->second.entries;
}

std::string StartShown(const RunSettings& settings) {
  return settings.start_dir.empty() ? std::string("/") : settings.start_dir;
}

void HoldEntryDirectory(CleanerState& s, std::string_view path, EntryDirUse* use) {
  // Looked up where the cycle looks up the archive's own name.
  const std::string dir = ArchiveDirectory(kHostStyle, path);
  if (dir.empty()) return;
  if (int rc = s.entry_dirs.Enter(s.here, dir, use)) RunTimeError(rc, Where("open directory", dir));
}

void ChangeDir(CleanerState& s, std::string_view dir) {
  std::string to = EnteredDirectory(kHostStyle, s.here.path, dir);
  if (int rc = s.runner->ChangeDir(to)) RunTimeError(rc, Cat("change directory ", dir));
  s.here.path = std::move(to);
}
