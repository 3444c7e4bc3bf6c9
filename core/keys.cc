/*
 * Reads terminal bytes one at a time through Next and sorts them by the first: ReadKey settles
 * plain keys itself and hands escape sequences to ReadSequence and bytes from 80h up to ReadUtf8.
 * A byte that turns out to belong to the next key goes back to the front of unread_. The scan code
 * of an extended key waits in codes_ for the following ReadKey call.
 */
#include "core/keys.h"

#include <string>

#include "core/cp437.h"
#include "core/utf8.h"

namespace {

constexpr int kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79, kPgUp = 73,
              kPgDn = 81, kIns = 82, kDel = 83, kF1 = 59, kF6 = 64, kF11 = 133, kF12 = 134,
              kCentre = 76, kShiftTab = 15;

// Alt with a letter or digit, as the PC's keyboard reports it.
int AltScan(int c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  // Scan codes run on along a keyboard row, so a letter's code is its row's first plus its place:
  // S is 30 + 1 = 31.
  static constexpr int kFirst[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  for (int r = 0; r < 3; ++r) {
    std::size_t p = kRows[r].find(static_cast<char>(c));
    if (p != std::string_view::npos) return kFirst[r] + static_cast<int>(p);
  }
  if (c >= '1' && c <= '9') return 120 + (c - '1');
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

int LetterKey(int final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'E':
      return kCentre;
    case 'Z':
      return kShiftTab;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kF1 + (final - 'P');
    default:
      return 0;
  }
}

// ESC [ n ~ keys, by their first number.
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      // The numbers skip 16 and 22: 15 is F5 (63), 17 is F6 (64), 21 is F10 (68).
      if (n >= 11 && n <= 15) return kF1 + (n - 11);
      if (n >= 17 && n <= 21) return kF6 + (n - 17);
      return 0;
  }
}

}  // namespace

int KeyDecoder::ReadSequence(int introducer) {
  int b = Next(wait_ms_);
  if (introducer == 'O') {
    // Nothing followed in time, so this was Alt+O, scan code 24, and not the start of a sequence.
    if (b < 0) return AltScan('O');
    // Old terminals put a modifier digit before the final byte.
    while (b >= '0' && b <= ';') b = Next(wait_ms_);
    return b < 0 ? 0 : LetterKey(b);
  }
  if (b < 0) return 0;
  if (b == '[') {  // the Linux console's F1-F5: ESC [ [ A-E
    b = Next(wait_ms_);
    return b >= 'A' && b <= 'E' ? kF1 + (b - 'A') : 0;
  }
  std::string params;
  while (b >= 0x20 && b <= 0x3F) {
    // Further bytes are still read, only not kept, so that a long sequence is consumed whole.
    if (params.size() < 16) params += static_cast<char>(b);
    b = Next(wait_ms_);
  }
  if (b < 0) return 0;
  if (b < 0x40 || b > 0x7E) {
    // Not a sequence after all: the byte is a key of its own.
    unread_.push_front(b);
    return 0;
  }
  // Parameters are dropped here: ESC [ 1 ; 5 C gives 77, the same as Right alone.
  if (b != '~') return LetterKey(b);
  int n = 0;
  for (char c : params) {
    // Stops at the first separator: "3;5" counts as 3, which is Del.
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // Keeps n from overflowing; no key has a number this high.
    if (n > 1000) break;
  }
  return TildeKey(n);
}

int KeyDecoder::ReadUtf8(int lead) {
  utf8::Decoder d;
  for (utf8::Decoder::Result r = d.Feed(static_cast<unsigned char>(lead));;) {
    if (r == utf8::Decoder::kBad) return '?';
    if (r == utf8::Decoder::kDone) {
      int byte = cp437::FromUnicode(d.code_point());
      return byte < 0 ? '?' : byte;
    }
    int b = Next(wait_ms_);
    if (b < 0) return '?';
    r = d.Feed(static_cast<unsigned char>(b));
    if (r == utf8::Decoder::kBroken) {
      unread_.push_front(b);  // a key of its own
      return '?';
    }
  }
}

int KeyDecoder::ReadKey() {
  // Must come before any read, or the second half of an extended key would be taken for a later
  // key.
  if (!codes_.empty()) {
    int c = codes_.front();
    codes_.pop_front();
    return c;
  }
  int b = Next(-1);
  if (b < 0) return 0;
  if (b == kEscKey) {
    int next = Next(wait_ms_);
    if (next < 0) return kEscKey;
    if (next == kEscKey) {
      // Esc twice: the second may start a sequence of its own.
      unread_.push_front(next);
      return kEscKey;
    }
    // Up, ESC [ A, returns 0 now and 72 on the next call.
    codes_.push_back(next == '[' || next == 'O' ? ReadSequence(next) : AltScan(next));
    return 0;
  }
  if (b == '\n' || b == '\r') return 13;
  if (b == 127) return 8;
  if (b >= 0x80) return ReadUtf8(b);
  return b;
}

// Bytes put back come first and cost no wait.
int KeyDecoder::Next(int timeout_ms) {
  if (!unread_.empty()) {
    int b = unread_.front();
    unread_.pop_front();
    return b;
  }
  return bytes_->NextByte(timeout_ms);
}
