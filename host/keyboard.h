// The keyboard as DOS reports it (see core/keys.h for the codes).
#ifndef TROVEX_HOST_KEYBOARD_H_
#define TROVEX_HOST_KEYBOARD_H_

#include <memory>

#include "core/keys.h"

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

// On a terminal standard input, with the program in the terminal's
// foreground: the terminal goes to non-canonical, no-echo mode for the run
// and back to its own mode on every way out (keys typed ahead stay waiting).
// Otherwise no key is ever waiting.
std::unique_ptr<Keyboard> MakeHostKeyboard();

#endif  // TROVEX_HOST_KEYBOARD_H_
