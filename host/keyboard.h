// The keyboard as DOS reports it: one code per key, an extended key (arrows,
// function keys) as 0 followed by its scan code.
#ifndef TROVEX_COMMON_KEYBOARD_H_
#define TROVEX_COMMON_KEYBOARD_H_

#include <deque>
#include <memory>

inline constexpr int kEscKey = 27;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool HasKeyboard() = 0;
  // A key is waiting; never waits itself.
  virtual bool KeyPressed() = 0;
  // The next code, waiting for a key if none is there. Without a keyboard,
  // or once the input has ended, 0.
  virtual int ReadKey() = 0;
  // Waits for a key and leaves it unread, so that it stays for whoever
  // reads next (the shell, once the program has ended). Without a keyboard
  // it returns at once.
  virtual void WaitForKey() = 0;
};

// Keys read from a descriptor that a terminal feeds, the way it sends them:
// a lone Esc is 27; an escape sequence (ESC [ ... or ESC O ...), or Esc
// with another key (Alt), is an extended key: 0, then the DOS scan code
// (72 up, 80 down, 75 left, 77 right, 71 Home, 79 End, 73 PgUp, 81 PgDn,
// 82 Ins, 83 Del, 59-68 F1-F10, 133-134 F11-F12, Alt+letter or digit as on
// the PC; 0 for a sequence it does not know). The whole sequence is taken,
// so it never reads as Esc. Enter is 13, Backspace 8, a UTF-8 character
// its code page 437 byte ('?' when the page lacks it). `sequence_wait_ms`
// is how long the rest of a sequence may take to arrive.
class TerminalKeyboard : public Keyboard {
 public:
  explicit TerminalKeyboard(int fd, int sequence_wait_ms = 100)
      : fd_(fd), wait_ms_(sequence_wait_ms) {}
  bool HasKeyboard() override { return true; }
  bool KeyPressed() override;
  int ReadKey() override;
  void WaitForKey() override;

 private:
  int NextByte(int timeout_ms);  // -1: none in time, or the input ended
  int ReadSequence(int introducer);
  int ReadUtf8(int lead);
  int fd_;
  int wait_ms_;
  bool ended_ = false;
  std::deque<int> unread_;  // bytes taken from the descriptor, not yet keys
  std::deque<int> codes_;   // the second code of an extended key
};

// On a terminal standard input, with the program in the terminal's
// foreground: the terminal goes to non-canonical, no-echo mode for the run
// and back to its own mode on every way out (keys typed ahead stay waiting).
// Otherwise no key is ever waiting.
std::unique_ptr<Keyboard> MakeHostKeyboard();

// Test double: the keys queued in `keys`, then none.
class FakeKeyboard : public Keyboard {
 public:
  bool HasKeyboard() override { return has_keyboard; }
  bool KeyPressed() override { return !keys.empty(); }
  int ReadKey() override {
    if (keys.empty()) return 0;
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  void WaitForKey() override { ++waits; }
  bool has_keyboard = true;
  std::deque<int> keys;
  int waits = 0;
};

#endif  // TROVEX_COMMON_KEYBOARD_H_
