/*
 * Gathers text as UTF-8 in one buffer that is emptied only by handing it to the writer. A flag
 * remembers console text still lacking its line end, so that a window line or the finish closes it
 * first.
 */
#include "core/plain_output.h"

#include "core/cp437.h"

void PlainOutput::ConsoleText(const Screen&, std::string_view cp437) {
  // Empty text must not mark a line as open, or Finish would add a blank one.
  if (cp437.empty()) return;
  for (char c : cp437) cp437::AppendUtf8(out_, static_cast<unsigned char>(c));
  mid_line_ = true;
}

void PlainOutput::ConsoleLineEnd(const Screen& s) {
  out_ += '\n';
  mid_line_ = false;
  if (!s.output_held() || out_.size() >= kHeldOutputSendAt) Send();
}

void PlainOutput::WindowLine(const Screen&, std::string_view cp437) {
  if (mid_line_) out_ += '\n';
  for (char c : cp437) cp437::AppendUtf8(out_, static_cast<unsigned char>(c));
  out_ += '\n';
  mid_line_ = false;
}

void PlainOutput::Progress(const Screen& s, std::string_view cp437, bool as_line) {
  if (as_line) WindowLine(s, cp437);
}

void PlainOutput::Flush(const Screen&) { Send(); }

void PlainOutput::Finish() {
  if (mid_line_) out_ += '\n';
  mid_line_ = false;
  Send();
}

void PlainOutput::Send() {
  if (out_.empty()) return;
  write_(out_);
  out_.clear();
}
