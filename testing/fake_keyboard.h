// A keyboard that gives the keys queued in `keys`, then none.
#ifndef TROVEX_TESTING_FAKE_KEYBOARD_H_
#define TROVEX_TESTING_FAKE_KEYBOARD_H_

#include <deque>

#include "host/keyboard.h"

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

#endif  // TROVEX_TESTING_FAKE_KEYBOARD_H_
