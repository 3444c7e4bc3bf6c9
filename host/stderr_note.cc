#include "host/stderr_note.h"

#include <string>

void AlsoToStandardError(std::string_view utf8_line) {
  if (StandardOutputIsTerminal()) return;
  // One write, so that the line is not torn by another writer's.
  WriteToStandardError(std::string(utf8_line) + "\n");
}
