// A child program's output on the console, as the screen shows it: UTF-8
// turned into code page 437 ('?' where the page lacks a character or the
// bytes are no UTF-8), lines ended by the console's own line end, a
// carriage return back to the row's start, tabs as blanks, other control
// characters (bells, escape sequences) dropped.
#ifndef TROVEX_CORE_CONSOLE_FEED_H_
#define TROVEX_CORE_CONSOLE_FEED_H_

#include <string>
#include <string_view>

#include "core/screen.h"
#include "core/utf8.h"

class ConsoleFeed {
 public:
  // A null screen takes everything and shows nothing.
  explicit ConsoleFeed(Screen* screen) : screen_(screen) {}

  // The bytes of one read; they go to the terminal at once, not a write a
  // line. A character may be split between two reads.
  void Put(std::string_view bytes);
  // The output has ended: a character left unfinished shows as '?'.
  void Finish();

 private:
  void PutByte(unsigned char c);
  void PutCodePoint(char32_t cp);
  void FlushText();

  Screen* screen_;
  std::string pending_;
  utf8::Decoder decoder_;
  bool after_cr_ = false;
};

#endif  // TROVEX_CORE_CONSOLE_FEED_H_
