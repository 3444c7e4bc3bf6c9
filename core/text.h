// Texts as the programs know them: at most 255 one-byte characters in code
// page 437, positions counted from 1, and the small helpers over them.
#ifndef TROVEX_CORE_TEXT_H_
#define TROVEX_CORE_TEXT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/cp437.h"

inline constexpr std::size_t kMaxText = 255;

// A length-prefixed string of at most 255 bytes. Anything longer is cut at
// 255, the way a string[255] takes an over-long value. Copies move only the
// bytes in use, so passing texts by value stays cheap.
class Text {
 public:
  Text() = default;
  Text(std::string_view s) { Assign(s); }             // NOLINT: texts come from literals
  Text(const char* s) : Text(std::string_view(s)) {}  // NOLINT
  Text(const Text& o) { Assign(o.view()); }
  Text& operator=(const Text& o) {
    if (this != &o) Assign(o.view());
    return *this;
  }
  Text& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  Text& operator=(const char* s) { return *this = std::string_view(s); }

  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_.data(); }
  std::string_view view() const { return {buf_.data(), len_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT

  // 1-based, as the rules count.
  char at(std::size_t pos) const { return buf_[pos - 1]; }
  char front() const { return buf_[0]; }
  char back() const { return buf_[len_ - 1]; }

  Text& operator+=(std::string_view s) {
    std::size_t n = std::min(s.size(), kMaxText - len_);
    if (n != 0) std::memcpy(buf_.data() + len_, s.data(), n);  // s.data() may be null
    len_ = static_cast<std::uint8_t>(len_ + n);
    return *this;
  }
  Text& operator+=(char c) {
    if (len_ < kMaxText) buf_[len_++] = c;
    return *this;
  }
  friend Text operator+(Text a, std::string_view b) { return a += b; }
  friend Text operator+(Text a, const Text& b) { return a += b.view(); }
  friend Text operator+(Text a, const char* b) { return a += std::string_view(b); }
  friend Text operator+(std::string_view a, const Text& b) { return Text(a) += b.view(); }
  friend Text operator+(const char* a, const Text& b) { return Text(a) += b.view(); }
  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }

 private:
  void Assign(std::string_view s) {
    len_ = static_cast<std::uint8_t>(std::min(s.size(), kMaxText));
    // s may be a view of this very text (t = t.view().substr(1)), or an
    // empty view whose data() is null.
    if (len_ != 0) std::memmove(buf_.data(), s.data(), len_);
  }
  std::uint8_t len_ = 0;
  std::array<char, kMaxText> buf_;
};

// The helpers. Counts and positions are 0-255 as in the rules; none of them
// changes its arguments or keeps state.
Text RightStr(std::size_t n, const Text& text);
Text LeftStr(std::size_t n, const Text& text);
Text LowerStr(Text text);
Text StripChar(char mode, char c, Text text);
std::size_t LastPos(char c, const Text& text);
Text OverlayStr(std::size_t p, const Text& piece, const Text& text);
std::size_t WordPosFrom(std::size_t origin, std::size_t n, const Text& text);
std::size_t WordPos(std::size_t n, const Text& text);
Text CopyWords(std::size_t first, std::size_t count, const Text& text);

// A number in decimal, without leading zeros or blanks.
Text Decimal(long long n);

#endif  // TROVEX_CORE_TEXT_H_
