/*
 * Sends code points through Encode and back through Decode, then checks malformed input and all
 * four encoded lengths.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cp437.h"

namespace {

TEST(Utf8, EveryGlyphOfTheCodePageComesBack) {
  for (int b = 0; b < 256; ++b) {
    char buf[4];
    // The length is passed on because buf has no terminator and a glyph may encode to fewer than 4
    // bytes.
    const std::size_t n = utf8::Encode(cp437::kGlyph[b], buf);
    EXPECT_EQ(utf8::Decode(std::string(buf, n)), std::u32string(1, cp437::kGlyph[b])) << b;
  }
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u32string text;
};

TEST(Utf8, DecodingTakesWhatIsNoUtf8AsOneReplacementEach) {
  // Some literals are split because a following "a" or "b" would be read as a further hex digit.
  // In C3 C3 A9 the second C3 breaks off the first and is fed again, giving U+FFFD, then é.
  const DecodeCase cases[] = {
      {"plain", "ab", U"ab"},
      {"two, three and four bytes", "\xc3\xa9\xe2\x95\x94\xf0\x9f\x98\x80", U"é╔😀"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       U"a\uFFFDb"},
      {"a sequence broken off by a plain byte",
       "\xe2\x95"
       "a",
       U"\uFFFDa"},
      {"a sequence broken off by another", "\xc3\xc3\xa9", U"\uFFFDé"},
      {"no lead byte above F7", "\xf8", U"\uFFFD"},
      {"cut short at the end", "a\xe2", U"a\uFFFD"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(utf8::Decode(c.bytes), c.text) << c.name;
}

TEST(Utf8, EncodingAllLengths) {
  EXPECT_EQ(utf8::Encode(U"aé╔😀"), "a\xc3\xa9\xe2\x95\x94\xf0\x9f\x98\x80");
}

}  // namespace
