/*
 * Looks for a line end sixteen bytes at a time, then byte by byte in a shorter rest.
 */
#include "core/text_lines.h"

const char* FindLineEnd(const char* p, const char* e) {
  for (; e - p >= 16; p += 16) {
    const std::uint32_t hit = ByteMask16(p, 10) | ByteMask16(p, 13) | ByteMask16(p, 26);
    // The lowest set bit is the earliest match.
    if (hit != 0) return p + __builtin_ctz(hit);
  }
  for (; p < e; ++p)
    if (*p == 13 || *p == 10 || *p == 26) return p;
  return e;
}
