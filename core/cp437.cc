/*
 * Turns code page 437 bytes into UTF-8 by table lookup, one character for each byte.
 */
#include "core/cp437.h"

namespace cp437 {

void AppendUtf8(std::string& out, unsigned char byte) {
  char buf[4];
  out.append(buf, utf8::Encode(kGlyph[byte], buf));
}

std::string ToUtf8(std::string_view bytes) {
  std::string out;
  // A floor only: glyphs beyond ASCII take two or three bytes.
  out.reserve(bytes.size());
  for (char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

}  // namespace cp437
