/*
 * Checks the Text type and its helpers, mostly with tables of named cases that are run in a loop
 * and compared with the expected value. The cases gather at the edges of the rules: empty texts,
 * position 1, position 255, the cut at 255 characters, counts of zero and counts larger than the
 * text can serve. Bytes above 127 appear as well, since they are negative where char is signed and
 * must still be matched and kept as they are.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

namespace {

const std::string k255(255, 'a');
// The z stands at position 255, the last a text can hold.
const std::string kZAt255 = std::string(254, 'a') + "z";
// 1 + 253 + 1 characters, so the second word starts at position 255.
const std::string kWordAt255 = "A" + std::string(253, ' ') + "B";

// ---- The Text type --------------------------------------------------------

TEST(Text, CutAt255) {
  struct Case {
    const char* name;
    Text made;
    std::string want;
  };
  Text full(k255);
  Text filled(std::string(250, 'a'));
  // Only five of the seven letters fit after 250, so b to f are kept and g and h are dropped.
  filled += "bcdefgh";
  Text by_char(k255);
  by_char += 'z';
  // Joining cuts at the end, not at the front: "xyz" before a full text keeps all three letters
  // and loses the last three a's, which leaves 3 + 252 characters.
  const Case cases[] = {
      {"constructed from 300 characters", Text(std::string(300, 'a')), k255},
      {"assigned 256 characters", Text() = std::string(256, 'a'), k255},
      {"appended past the end", filled, std::string(250, 'a') + "bcdef"},
      {"character appended to a full text", by_char, k255},
      {"full text + text", full + Text("xyz"), k255},
      {"text + full text", Text("xyz") + full, "xyz" + k255.substr(3)},
      {"literal + full text", "xyz" + full, "xyz" + k255.substr(3)},
      {"exactly 255 kept", Text(k255), k255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.made.size(), c.want.size());
    EXPECT_EQ(c.made.str(), c.want);
  }
}

TEST(Text, HoldsEveryByte) {
  std::string all;
  // Stops at 254 because the 256 byte values do not all fit in one text. Byte 0 is among them, so
  // this also shows that the length comes from the count and not from a terminator.
  for (int b = 0; b < 255; ++b) all += static_cast<char>(b);
  Text t(all);
  EXPECT_EQ(t.str(), all);
  EXPECT_EQ(t.at(1), '\0');
  // Without the cast the byte 254 would compare as -2 where char is signed.
  EXPECT_EQ(static_cast<unsigned char>(t.at(255)), 254);
}

TEST(Text, FromAnEmptyView) {
  // A default view has a null data pointer, so making and extending a text from it must copy
  // nothing.
  Text t{std::string_view{}};
  t += std::string_view{};
  EXPECT_TRUE(t.empty());
}

TEST(Text, AssignedFromItsOwnBytes) {
  Text t("ABCDEF");
  // The view points into the text's own buffer, two bytes after the place it is copied to, so
  // source and target overlap.
  t = t.view().substr(2);
  EXPECT_EQ(t.str(), "CDEF");
  t = t.view();
  EXPECT_EQ(t.str(), "CDEF");
  // The appended bytes are read from positions 1-4 and written to 5-8, so they are not overwritten
  // while being copied.
  t += t.view();
  EXPECT_EQ(t.str(), "CDEFCDEF");
}

// ---- RightStr, LeftStr ----------------------------------------------------

struct TakeCase {
  const char* name;
  std::size_t n;
  Text text;
  std::string want;
};

TEST(RightStr, Cases) {
  // A count equal to the length and one above it give the same whole text by different paths, so
  // both are listed; zero must give the empty text.
  const TakeCase cases[] = {
      {"extension", 4, "FOO.ARC", ".ARC"},
      {"more than the length", 10, "ABC", "ABC"},
      {"exactly the length", 3, "ABC", "ABC"},
      {"zero", 0, "ABC", ""},
      {"of the empty text", 1, "", ""},
      {"255 of a full text", 255, Text(k255), k255},
      {"one", 1, "ABC", "C"},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RightStr(c.n, c.text).str(), c.want);
  }
}

TEST(LeftStr, Cases) {
  const TakeCase cases[] = {
      {"base name", 3, "FOO.ARC", "FOO"},    {"more than the length", 9, "AB", "AB"},
      {"exactly the length", 2, "AB", "AB"}, {"zero", 0, "AB", ""},
      {"of the empty text", 1, "", ""},      {"one", 1, "AB", "A"},
  };
  for (const TakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LeftStr(c.n, c.text).str(), c.want);
  }
}

// ---- LowerStr -------------------------------------------------------------

TEST(LowerStr, Cases) {
  struct Case {
    const char* name;
    Text text;
    std::string want;
  };
  // The characters @ and [ stand right beside A and Z, and ` and { right beside a and z, so a
  // range that is off by one changes one of them. Only A to Z are mapped: letters of the code page
  // above 127 come back unchanged.
  const Case cases[] = {
      {"file name", "FOO.ZIP", "foo.zip"},
      {"already lower", "foo.zip", "foo.zip"},
      {"A and Z, and their neighbours @ and [", "@AZ[", "@az["},
      {"digits and punctuation", "0123456789 .,:\\-_`{", "0123456789 .,:\\-_`{"},
      {"code-page letters above 127", "\x8E\x99\x9A\x80\xFF", "\x8E\x99\x9A\x80\xFF"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LowerStr(c.text).str(), c.want);
  }
}

// ---- StripChar ------------------------------------------------------------

TEST(StripChar, Cases) {
  struct Case {
    const char* name;
    char mode;
    char c;
    Text text;
    std::string want;
  };
  // Each mode is tried in both cases, on a text of nothing but the character and on the empty
  // text, where the loops must stop at an empty view. With "0070" the modes differ clearly: L
  // gives "70", R gives "007" and A gives "7". A mode outside the four returns the text as it was.
  const Case cases[] = {
      {"A removes every blank", 'A', ' ', " D:\\MY  FILES\\A B.ZIP ", "D:\\MYFILES\\AB.ZIP"},
      {"a works as A", 'a', ' ', " D:\\MY  FILES\\A B.ZIP ", "D:\\MYFILES\\AB.ZIP"},
      {"A with only blanks in a row", 'A', ' ', "A    B", "AB"},
      {"L keeps the trailing blank", 'L', ' ', "  AB ", "AB "},
      {"l works as L", 'l', ' ', "  AB ", "AB "},
      {"R keeps the leading blanks", 'R', ' ', "  AB ", "  AB"},
      {"r works as R", 'r', ' ', "  AB ", "  AB"},
      {"B removes both ends", 'B', ' ', "  AB ", "AB"},
      {"b works as B", 'b', ' ', "  AB ", "AB"},
      {"B keeps inner blanks", 'B', ' ', " A B ", "A B"},
      {"L with another character", 'L', '0', "0070", "70"},
      {"R with another character", 'R', '0', "0070", "007"},
      {"A with another character", 'A', '0', "0070", "7"},
      {"L on c only", 'L', ' ', "   ", ""},
      {"R on c only", 'R', ' ', "   ", ""},
      {"B on c only", 'B', ' ', "   ", ""},
      {"A on c only", 'A', ' ', "   ", ""},
      {"L on empty", 'L', ' ', "", ""},
      {"R on empty", 'R', ' ', "", ""},
      {"B on empty", 'B', ' ', "", ""},
      {"A on empty", 'A', ' ', "", ""},
      {"unknown mode X", 'X', ' ', " A B ", " A B "},
      {"unknown mode x", 'x', ' ', " A B ", " A B "},
      {"unknown mode digit", '1', ' ', " A B ", " A B "},
      {"unknown mode blank", ' ', ' ', " A B ", " A B "},
      {"unknown mode above 127", '\x8E', ' ', " A B ", " A B "},
      {"no c present", 'A', ' ', "AB", "AB"},
      {"byte above 127 as c", 'A', '\xB0', "\xB0X\xB0", "X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(StripChar(c.mode, c.c, c.text).str(), c.want);
  }
}

// ---- LastPos --------------------------------------------------------------

TEST(LastPos, Cases) {
  struct Case {
    const char* name;
    char c;
    Text text;
    std::size_t want;
  };
  // In the path the backslashes stand at 3 and 7, and the later one wins. The literal with byte B0
  // is split in two because a hex escape takes every hex digit that follows, and the b would
  // become part of it.
  const Case cases[] = {
      {"last backslash of a path", '\\', "D:\\ARC\\FILE.ZIP", 7},
      {"none", '\\', "FILE.ZIP", 0},
      {"empty text", '\\', "", 0},
      {"at the first position", 'F', "FILE", 1},
      {"at the last position", 'E', "FILE", 4},
      {"at position 255", 'z', Text(kZAt255), 255},
      {"byte above 127", '\xB0',
       "a\xB0"
       "b",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LastPos(c.c, c.text), c.want);
  }
}

// ---- OverlayStr -----------------------------------------------------------

TEST(OverlayStr, Cases) {
  struct Case {
    const char* name;
    std::size_t p;
    Text piece;
    Text text;
    std::string want;
  };
  // A piece that ends exactly at 255 is kept whole, but one that would reach 256 takes the other
  // rule. That rule does not fill a gap: on the short text "ABC" at 250 the five characters it
  // keeps follow the C directly, with no blanks between. The empty piece at 5 still pads "AB" to
  // four characters.
  const Case cases[] = {
      {"inside", 5, "XY", "ABCDEFG", "ABCDXYG"},
      {"reaching past the end", 6, "XYZ", "ABCDEFG", "ABCDEXYZ"},
      {"gap filled with blanks", 4, "XY", "AB", "AB XY"},
      {"right after the end", 3, "XY", "AB", "ABXY"},
      {"at the start", 1, "XY", "ABCD", "XYCD"},
      {"longer than the text", 1, "WXYZ", "AB", "WXYZ"},
      {"on the empty text", 3, "XY", "", "  XY"},
      {"empty piece inside", 2, "", "ABCD", "ABCD"},
      {"empty piece padded up to p - 1", 5, "", "AB", "AB  "},
      {"empty piece on the empty text", 1, "", "", ""},
      {"ending exactly at 255", 254, "XY", Text(k255), k255.substr(0, 253) + "XY"},
      {"reaching 256: text head, piece cut to 255 - p", 250, "0123456789", Text(k255),
       k255.substr(0, 249) + "01234"},
      {"at 255 with two characters", 255, "XY", Text(k255), k255.substr(0, 254)},
      {"beyond 255 on a short text", 250, "0123456789", "ABC", "ABC01234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OverlayStr(c.p, c.piece, c.text).str(), c.want);
  }
}

// ---- WordPos, WordPosFrom -------------------------------------------------

TEST(WordPos, Cases) {
  struct Case {
    const char* name;
    std::size_t n;
    Text text;
    std::size_t want;
  };
  // Three blanks, then FOO.ARC at 4-10, a blank at 11 and 12 at 12-13.
  const Text listing = "   FOO.ARC 12";
  // In "A   B    C" the words start at 1, 5 and 10, so runs of blanks count as one gap. The tab
  // case finds its second word at 5, because "A\tB" is a single word.
  const Case cases[] = {
      {"first word after leading blanks", 1, listing, 4},
      {"second word", 2, listing, 12},
      {"no third word", 3, listing, 0},
      {"n = 0", 0, listing, 0},
      {"empty text", 1, "", 0},
      {"blanks only", 1, "    ", 0},
      {"word at position 1", 1, "A B", 1},
      {"runs of blanks between words", 3, "A   B    C", 10},
      {"tab is part of a word", 2, "A\tB C", 5},
      {"word at the last position", 2, "A B", 3},
      {"word at position 255", 2, Text(kWordAt255), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WordPos(c.n, c.text), c.want);
  }
}

TEST(WordPosFrom, Cases) {
  struct Case {
    const char* name;
    std::size_t origin;
    std::size_t n;
    Text text;
    std::size_t want;
  };
  // In "ABCD EF" the blank is at 5 and the second word at 6-7. An origin of 3 counts "CD" as the
  // first word, so the second is EF at 6; from 8, one past the end, nothing is found.
  const Case cases[] = {
      {"origin inside a word starts a word", 3, 1, "ABCD EF", 3},
      {"second from inside a word", 3, 2, "ABCD EF", 6},
      {"origin on a blank", 5, 1, "ABCD EF", 6},
      {"origin at the last position", 7, 1, "ABCD EF", 7},
      {"origin past the end", 8, 1, "ABCD EF", 0},
      {"too few words after origin", 6, 2, "ABCD EF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WordPosFrom(c.origin, c.n, c.text), c.want);
  }
}

// ---- CopyWords ------------------------------------------------------------

TEST(CopyWords, Cases) {
  struct Case {
    const char* name;
    std::size_t first;
    std::size_t count;
    Text text;
    std::string want;
  };
  // Trailing blanks depend on what follows: "FOO.ARC" loses them when another word comes after it
  // and keeps them when it is the last. With count 254 the search for word 255 fails, so the whole
  // text returns with its final blank. A tab is never dropped, even right before a blank.
  const Case cases[] = {
      {"first word before more words", 1, 1, "FOO.ARC   12345 Some file", "FOO.ARC"},
      {"the only word", 1, 1, "FOO.ARC", "FOO.ARC"},
      {"last word keeps trailing blanks", 1, 1, "FOO.ARC  ", "FOO.ARC  "},
      {"two words from the second", 2, 2, "P Q R S", "Q R"},
      {"more words asked than there are", 2, 5, "P Q R S", "Q R S"},
      {"blanks between words kept", 1, 2, "A   B   C", "A   B"},
      {"leading blanks dropped", 1, 1, "   FOO.ARC 12", "FOO.ARC"},
      {"blanks only", 1, 1, "    ", ""},
      {"empty text", 1, 1, "", ""},
      {"first = 0", 0, 1, "P Q", ""},
      {"fewer words than first", 3, 1, "P Q", ""},
      {"tab does not separate words", 1, 1, "FOO.ARC\t123", "FOO.ARC\t123"},
      {"tab then blank", 1, 1, "FOO.ARC\t 123", "FOO.ARC\t"},
      {"count 254", 1, 254, "P Q R S ", "P Q R S "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CopyWords(c.first, c.count, c.text).str(), c.want);
  }
}

// ---- Decimal --------------------------------------------------------------

TEST(Decimal, Cases) {
  struct Case {
    long long n;
    std::string want;
  };
  // Zero must give one digit and not an empty text, and a negative number keeps its sign.
  const Case cases[] = {{0, "0"}, {7, "7"}, {1992, "1992"}, {-5, "-5"}, {65535, "65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Decimal(c.n).str(), c.want);
  }
}

}  // namespace
