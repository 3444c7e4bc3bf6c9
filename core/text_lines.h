// Where the lines of a DOS text file end, found many bytes at a time: a
// line ends at CR, CR LF or a lone LF, and the text at byte 26. Most
// listings are all CR LF lines; those can be taken as they stand, the rest
// one line at a time.
#ifndef TROVEX_CORE_TEXT_LINES_H_
#define TROVEX_CORE_TEXT_LINES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_mask.h"

// The first CR, LF or end-of-text mark in [p, e), or e.
const char* FindLineEnd(const char* p, const char* e);

namespace text_lines {

// Bit i of each mask: byte i of the 64 holds LF, CR or 26.
struct BlockMasks {
  std::uint64_t lf, cr, eot;
};

// `with_eot`: whether the bytes may hold a 26 at all (eot stays 0 if not).
inline BlockMasks MasksOf(const char* p, bool with_eot) {
  BlockMasks m{0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    const int shift = 16 * i;
    m.lf |= std::uint64_t{ByteMask16(p + shift, 10)} << shift;
    m.cr |= std::uint64_t{ByteMask16(p + shift, 13)} << shift;
    if (with_eot) m.eot |= std::uint64_t{ByteMask16(p + shift, 26)} << shift;
  }
  return m;
}

}  // namespace text_lines

// Calls line(start, length) for each line at the front of [p, p + n) that
// ends in CR LF and holds no other CR, LF or end-of-text mark, the length
// without the CR LF, and stops before the first line that is not such a
// line or does not end in the range (the end of the range is looked at only
// in whole blocks of 64 bytes). Returns how many bytes the lines took.
template <typename LineFn>
std::size_t ForEachCrLfLine(char* p, std::size_t n, LineFn&& line) {
  if (n < 64) return 0;
  char* start = p;          // of the line under way
  std::uint64_t carry = 0;  // the CR that ended the block before
  // Marks are seldom there: one look for them a stretch ahead, the stretch
  // growing as the lines go on. A text whose lines end otherwise is taken
  // a line at a time, and one look at all of it each time would make its
  // rewrite take the square of its length.
  bool with_eot = false;
  std::size_t looked = 0, stretch = 256;
  for (std::size_t at = 0; at + 64 <= n; at += 64) {
    if (at == looked) {
      const std::size_t to = n - at < stretch ? n : at + stretch;
      with_eot = std::memchr(p + at, 26, to - at) != nullptr;
      looked = to;
      stretch = std::min<std::size_t>(stretch * 2, 64 * 1024);
    }
    const text_lines::BlockMasks m = text_lines::MasksOf(p + at, with_eot);
    // Every LF has a CR just before it and every CR an LF just after it; a
    // CR at the block's last byte is judged with the next block.
    std::uint64_t wrong = (((m.cr << 1) | carry) ^ m.lf) | m.eot;
    std::uint64_t ends = m.lf;
    if (wrong != 0) ends &= (std::uint64_t{1} << __builtin_ctzll(wrong)) - 1;
    carry = m.cr >> 63;
    while (ends != 0) {
      char* lf = p + at + static_cast<unsigned>(__builtin_ctzll(ends));
      ends &= ends - 1;
      line(start, static_cast<std::size_t>(lf - 1 - start));
      start = lf + 1;
    }
    if (wrong != 0) break;
  }
  return static_cast<std::size_t>(start - p);
}

#endif  // TROVEX_CORE_TEXT_LINES_H_
