#include "cleaner/state.h"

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
  return Cat(settings.start_dir, "/", path);
}

std::string WorkListPath(const RunSettings& settings) {
  return Cat(settings.start_dir, "/", kWorkListName);
}

std::string ScratchLevel(const Entry& e, int level) {
  return Cat(e.scratch, "/", std::to_string(level));
}

void ChangeDir(CleanerState& s, std::string_view dir) {
  std::string to = EnteredDirectory(kHostStyle, s.here.path, dir);
  if (int rc = s.runner->ChangeDir(to)) RunTimeError(rc, Cat("change directory ", dir));
  s.here.path = std::move(to);
}
