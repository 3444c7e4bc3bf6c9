// Messages of a stop that did not do the job, on standard error too, so
// that a run whose output goes elsewhere (cron's ">/dev/null") keeps them.
#ifndef TROVEX_HOST_STDERR_NOTE_H_
#define TROVEX_HOST_STDERR_NOTE_H_

#include <string_view>

// `utf8_line` and a line end on standard error, when standard output is
// not a terminal (a terminal shows the message already, and standard
// error is most often that same terminal).
void AlsoToStandardError(std::string_view utf8_line);

// The host's part (host/<platform>/stderr_note_*.cc).
bool StandardOutputIsTerminal();
// `bytes` on standard error as they stand, whatever standard output is.
void WriteToStandardError(std::string_view bytes);

#endif  // TROVEX_HOST_STDERR_NOTE_H_
