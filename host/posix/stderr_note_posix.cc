#include <unistd.h>

#include <cerrno>

#include "host/stderr_note.h"

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void WriteToStandardError(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A closed or full standard error loses the note, not the run.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}
