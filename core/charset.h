// How a terminal shows code page 437's glyphs: as UTF-8 where its locale
// is UTF-8; else with the terminal's own line-drawing set for the boxes
// (terminfo's acsc, entered and left by smacs and rmacs) and the locale's
// own characters for the rest; else in plain ASCII ("+-|" for the boxes).
#ifndef TROVEX_CORE_CHARSET_H_
#define TROVEX_CORE_CHARSET_H_

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct Glyph {
  char bytes[4] = {' '};
  std::uint8_t size = 1;
  bool alternate = false;  // drawn in the terminal's line-drawing set
};

struct TerminalCharset {
  std::array<Glyph, 256> glyphs;  // by code page 437 byte
  // The sequences that enter and leave the line-drawing set; empty when no
  // glyph needs it.
  std::string enter_alternate, leave_alternate;
};

// Every glyph as its UTF-8 form.
const TerminalCharset& Utf8Charset();

// The locale's own bytes for a Unicode character, empty where it has none.
using LocalEncoder = std::function<std::string(char32_t)>;

// For a terminal whose locale is not UTF-8. Box and block glyphs use the
// line-drawing set where `acsc` (terminfo's pairs of VT100 graphic and the
// terminal's character) and both sequences are given, else the nearest
// ASCII; every other glyph is the locale's own character where `local`
// gives one byte for it, else ASCII ('?' where nothing is near).
TerminalCharset LocalCharset(std::string_view acsc, std::string_view enter, std::string_view leave,
                             const LocalEncoder& local);

// The nearest ASCII for a glyph that no local character shows: box lines
// as '-', '|' and '+', blocks and shades as '#', a few symbols by their
// look; 0 where nothing is near.
char NearestAscii(char32_t glyph);

#endif  // TROVEX_CORE_CHARSET_H_
