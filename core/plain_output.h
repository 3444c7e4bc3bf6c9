// The screen model where standard output is no terminal: plain lines.
#ifndef TROVEX_CORE_PLAIN_OUTPUT_H_
#define TROVEX_CORE_PLAIN_OUTPUT_H_

#include <string>
#include <string_view>

#include "core/renderer.h"
#include "core/screen.h"

// Not a terminal: console text as plain UTF-8 lines, and every text a
// window shows (titles, window lines) as a line of its own, so that a
// batch run's output holds every message. No control sequences.
class PlainOutput : public ScreenOutput {
 public:
  explicit PlainOutput(ByteWriter write) : write_(std::move(write)) {}
  void CellsChanged(const Screen&, int, int, int) override {}
  void Scrolled(const Screen&, int, int, int, int) override {}
  // Text left without a line end does not run on into what follows a clear.
  void Cleared(const Screen&) override { Finish(); }
  void ConsoleText(const Screen& s, std::string_view cp437) override;
  void ConsoleLineEnd(const Screen& s) override;
  void WindowLine(const Screen& s, std::string_view cp437) override;
  void CursorChanged(const Screen&) override {}
  void AnimationStep(const Screen&) override {}
  void Flush(const Screen& s) override;
  // Only when asked for, as a line of its own.
  void Progress(const Screen& s, std::string_view cp437, bool as_line) override;
  // Ends a line left open by console text without a line end, and sends all.
  void Finish();

 private:
  void Send();
  ByteWriter write_;
  std::string out_;
  bool mid_line_ = false;
};

#endif  // TROVEX_CORE_PLAIN_OUTPUT_H_
