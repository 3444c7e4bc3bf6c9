/*
 * Joins a stop's lines into one prefixed UTF-8 text and hands it to the shared sink in a single
 * call, or does nothing while no sink is set.
 */
#include "host/stop_note.h"

#include "core/cp437.h"

namespace {

// Set on the main thread before any stop; read by the stops.
StopNoteSink g_sink;

void Note(std::string_view program, std::string_view line, std::string& out) {
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string_view::npos) return;
  // A non-blank exists here, so the backward search finds one too: "  box  " gives 2 and 4, hence
  // substr(2, 3).
  line = line.substr(first, line.find_last_not_of(' ') - first + 1);
  out += program;
  out += ": ";
  out += cp437::ToUtf8(line);
  out += '\n';
}

}  // namespace

void SendStopNotesToStandardError() {
  if (StandardErrorWantsNotes()) g_sink = WriteToStandardError;
}

StopNoteSink SetStopNoteSink(StopNoteSink sink) {
  StopNoteSink was = std::move(g_sink);
  // A moved-from std::function holds an unspecified value, so g_sink must be assigned anew.
  g_sink = std::move(sink);
  return was;
}

void NoteStop(std::string_view program, const std::vector<std::string>& lines) {
  if (!g_sink) return;
  std::string out;
  for (const std::string& line : lines) Note(program, line, out);
  if (!out.empty()) g_sink(out);
}

void NoteStop(std::string_view program, std::initializer_list<std::string_view> lines) {
  if (!g_sink) return;
  std::string out;
  for (std::string_view line : lines) Note(program, line, out);
  if (!out.empty()) g_sink(out);
}
