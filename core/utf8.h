// UTF-8, both ways: the encoding of a code point, and a decoder fed a byte
// at a time, for text that arrives in pieces (a child's output, a
// terminal's keys). Usable at compile time.
#ifndef TROVEX_CORE_UTF8_H_
#define TROVEX_CORE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

// Writes the UTF-8 form of `cp` (below 0x110000) to `out`, which has room
// for 4 bytes; returns how many it wrote.
constexpr std::size_t Encode(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

// Takes bytes one at a time and says what they made.
class Decoder {
 public:
  enum Result {
    kMore,    // the byte began or went on with a character
    kDone,    // a character is complete: code_point()
    kBad,     // the byte begins no character (a lone continuation byte, 0xF8-0xFF)
    kBroken,  // the character under way broke off before this byte, which is
              // not taken: feed it again
  };

  constexpr Result Feed(unsigned char b) {
    if (need_ > 0) {
      if ((b & 0xC0) != 0x80) {
        need_ = 0;
        return kBroken;
      }
      cp_ = (cp_ << 6) | (b & 0x3F);
      return --need_ == 0 ? kDone : kMore;
    }
    if (b < 0x80) {
      cp_ = b;
      return kDone;
    }
    if ((b & 0xE0) == 0xC0) {
      cp_ = b & 0x1F;
      need_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp_ = b & 0x0F;
      need_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp_ = b & 0x07;
      need_ = 3;
    } else {
      return kBad;
    }
    return kMore;
  }

  constexpr char32_t code_point() const { return cp_; }
  // A character is under way.
  constexpr bool pending() const { return need_ > 0; }
  // Forgets a character under way.
  constexpr void Reset() { need_ = 0; }

 private:
  char32_t cp_ = 0;
  int need_ = 0;
};

// Whole texts, for tests and messages. What is no UTF-8 decodes as U+FFFD.
inline std::u32string Decode(std::string_view bytes) {
  std::u32string out;
  Decoder d;
  for (std::size_t i = 0; i < bytes.size();) {
    switch (d.Feed(static_cast<unsigned char>(bytes[i]))) {
      case Decoder::kMore:
        ++i;
        break;
      case Decoder::kDone:
        out += d.code_point();
        ++i;
        break;
      case Decoder::kBad:
        out += U'\uFFFD';
        ++i;
        break;
      case Decoder::kBroken:
        out += U'\uFFFD';
        break;
    }
  }
  if (d.pending()) out += U'\uFFFD';
  return out;
}

inline std::string Encode(std::u32string_view text) {
  std::string out;
  char buf[4];
  for (char32_t cp : text) out.append(buf, Encode(cp, buf));
  return out;
}

}  // namespace utf8

#endif  // TROVEX_CORE_UTF8_H_
