// Keys read from a descriptor that a terminal feeds, decoded as
// core/keys.h says.
#ifndef TROVEX_HOST_POSIX_TERMINAL_KEYBOARD_H_
#define TROVEX_HOST_POSIX_TERMINAL_KEYBOARD_H_

#include "core/keys.h"
#include "host/keyboard.h"

class TerminalKeyboard : public Keyboard, private KeyBytes {
 public:
  explicit TerminalKeyboard(int fd, int sequence_wait_ms = 100)
      : fd_(fd), decoder_(this, sequence_wait_ms) {}
  bool HasKeyboard() override { return true; }
  bool KeyPressed() override;
  int ReadKey() override { return decoder_.ReadKey(); }
  void WaitForKey() override;

 private:
  int NextByte(int timeout_ms) override;
  int fd_;
  bool ended_ = false;
  KeyDecoder decoder_;
};

#endif  // TROVEX_HOST_POSIX_TERMINAL_KEYBOARD_H_
