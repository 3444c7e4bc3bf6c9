// A stop that did not do the job (exit code 1 or 2) says why on standard
// error as well, where standard output is no terminal: a batch run's
// `>/dev/null` keeps the message. Where standard error is the same file as
// standard output (cron's own mail, `2>&1`), the message is there already
// and is not written twice.
#ifndef TROVEX_HOST_STOP_NOTE_H_
#define TROVEX_HOST_STOP_NOTE_H_

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// Where the notes go: UTF-8 bytes, whole lines.
using StopNoteSink = std::function<void(std::string_view utf8)>;

// The program's main calls it once, before any stop: notes go to standard
// error when it is no terminal's output and no copy of standard output.
// Until then (and in tests) notes go nowhere.
void SendStopNotesToStandardError();
// Tests: the notes go to `sink` (empty: nowhere). Returns the one it replaces.
StopNoteSink SetStopNoteSink(StopNoteSink sink);

// Writes each of `lines` (code page 437, as the screen shows them) as a
// UTF-8 line "PROGRAM: LINE", the line without its leading and trailing
// blanks; empty lines are left out.
void NoteStop(std::string_view program, const std::vector<std::string>& lines);
void NoteStop(std::string_view program, std::initializer_list<std::string_view> lines);

// The platform's part (host/<platform>/): whether standard error should
// get the notes, and the writing of them.
bool StandardErrorWantsNotes();
void WriteToStandardError(std::string_view bytes);

#endif  // TROVEX_HOST_STOP_NOTE_H_
