// Standard error for the stop notes (host/stop_note.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/stop_note.h"

namespace {

bool SameFile(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool StandardErrorWantsNotes() {
  struct stat st;
  if (fstat(STDERR_FILENO, &st) != 0) return false;  // closed
  return isatty(STDOUT_FILENO) != 1 && !SameFile(STDOUT_FILENO, STDERR_FILENO);
}

void WriteToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to say it: the exit code still tells
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}
