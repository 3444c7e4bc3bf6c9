// Keys as DOS reports them, decoded from the bytes a terminal sends: one
// code per key, an extended key (arrows, function keys) as 0 followed by
// its scan code.
#ifndef TROVEX_CORE_KEYS_H_
#define TROVEX_CORE_KEYS_H_

#include <deque>

inline constexpr int kEscKey = 27;

// Where a decoder's bytes come from.
class KeyBytes {
 public:
  virtual ~KeyBytes() = default;
  // The next byte, waiting at most `timeout_ms` (-1: as long as it takes);
  // -1 when none came in time or the input has ended.
  virtual int NextByte(int timeout_ms) = 0;
};

// The bytes of a terminal's keys as DOS codes: a lone Esc is 27; an escape
// sequence (ESC [ ... or ESC O ...), or Esc with another key (Alt), is an
// extended key: 0, then the DOS scan code (72 up, 80 down, 75 left, 77
// right, 71 Home, 79 End, 73 PgUp, 81 PgDn, 82 Ins, 83 Del, 59-68 F1-F10,
// 133-134 F11-F12, Alt+letter or digit as on the PC; 0 for a sequence it
// does not know). The whole sequence is taken, so it never reads as Esc.
// Enter is 13, Backspace 8, a UTF-8 character its code page 437 byte ('?'
// when the page lacks it). `sequence_wait_ms` is how long the rest of a
// sequence may take to arrive.
class KeyDecoder {
 public:
  KeyDecoder(KeyBytes* bytes, int sequence_wait_ms) : bytes_(bytes), wait_ms_(sequence_wait_ms) {}
  // Codes or bytes taken already and not yet read as keys.
  bool HasPending() const { return !codes_.empty() || !unread_.empty(); }
  // The next code, waiting for a key if none is there; 0 once the input
  // has ended.
  int ReadKey();

 private:
  int Next(int timeout_ms);
  int ReadSequence(int introducer);
  int ReadUtf8(int lead);
  KeyBytes* bytes_;
  int wait_ms_;
  std::deque<int> unread_;  // bytes taken from the source, not yet keys
  std::deque<int> codes_;   // the second code of an extended key
};

#endif  // TROVEX_CORE_KEYS_H_
