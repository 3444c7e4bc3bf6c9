/*
 * Holds the listing rule's forms to one another and to worked results. SampleLines feeds the first
 * three tests: the text form is compared with UpgradeLongLine, the piecewise scan with
 * FirstWordToZip, and the in-place form with UpgradeLongLine. Those tests prove agreement only, so
 * a change made alike to both forms being compared passes them. The last test has its expected
 * bytes, length and count written out.
 */
#include "filomend/listing_rule.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filomend/filomend.h"

namespace {

// Lines the rule must get right, and random ones made of the pieces that
// matter to it, some longer than the 32 bytes looked at in one go.
std::vector<std::string> SampleLines() {
  std::vector<std::string> lines = {
      "FOO.ARC   12345  An old archive",
      "foo.pak text after",
      "Foo.Arc mixed case",
      "   FOO.ARC described later",
      ";FOO.ARC",
      "FOO.ARC   ",
      "FOO.ARC\t123",
      ".ARC",
      "FOO.ARC.ARC x",
      "ARC",
      "",
      "     ",
      "FOO.ARC",
      "X.pak\x01\x02 bin",
      std::string(40, ' ') + "A.ARC x",
      std::string(29, 'W') + ".PAK x",
      std::string(28, 'W') + ".PAK" + std::string(40, ' '),
      std::string(28, 'W') + ".PAK" + std::string(40, ' ') + "x",
      "A.ARC" + std::string(27, ' ') + "x",
      "A.ARC" + std::string(26, ' ') + "x",
  };
  // The fixed seed gives the same lines on every call, so a failure can be repeated.
  std::mt19937 rng(11);
  const std::string pieces[] = {
      " ",  "  ", std::string(20, ' '), "A", "b.", ".ARC", ".PAK", ".arc", ".pak", ".Zip",
      "\t", "x",  "WWWWWWWWWWWWWWWW"};
  for (int i = 0; i < 3000; ++i) {
    std::string line;
    // Zero to nine pieces, so empty lines turn up here too.
    const int n = static_cast<int>(rng() % 10);
    for (int k = 0; k < n; ++k) line += pieces[rng() % std::size(pieces)];
    lines.push_back(line);
  }
  return lines;
}

TEST(ListingRule, WholeLineAgreesWithTheTextHelpers) {
  for (const std::string& line : SampleLines()) {
    if (line.size() > 255) continue;
    FilomendState st;
    st.line = line;
    const bool changed = UpgradeLine(st);
    std::string long_form = line;
    // The brackets show the blanks that decide the outcome: [FOO.ARC] changes, [FOO.ARC   ] does
    // not.
    ASSERT_EQ(UpgradeLongLine(long_form), changed) << "[" << line << "]";
    ASSERT_EQ(long_form, st.line.str()) << "[" << line << "]";
  }
}

// However the line is cut into pieces, the scan decides as the whole line
// does, and finds the ending where it stands.
TEST(ListingRule, PiecesAgreeWithTheWholeLine) {
  std::mt19937 rng(5);
  for (const std::string& line : SampleLines()) {
    std::size_t pos = 0;
    std::string_view to;
    const bool changes = FirstWordToZip(line, &pos, &to);
    for (int round = 0; round < 8; ++round) {
      FirstWordScan scan;
      bool decided = false;
      for (std::size_t at = 0; at < line.size() && !decided;) {
        const std::size_t n = std::min<std::size_t>(line.size() - at, 1 + rng() % 9);
        decided = ScanPiece(scan, std::string_view(line).substr(at, n));
        at += n;
      }
      // A word that runs to the line's end, as in "FOO.ARC", is still open here, and an empty line
      // never entered the loop.
      if (!decided) ScanEnd(scan);
      ASSERT_EQ(scan.to != nullptr, changes) << "[" << line << "] round " << round;
      if (changes) {
        // For "   FOO.ARC described later" the word ends at 10, so its ending stands at 6.
        EXPECT_EQ(scan.word_end - 4, pos) << "[" << line << "]";
        EXPECT_EQ(std::string_view(scan.to), to) << "[" << line << "]";
      }
    }
  }
}

// In a buffer, with what follows the line readable or not: the same change,
// and nothing outside the ending touched.
TEST(ListingRule, InPlaceAgreesWithTheWholeLine) {
  // Bytes past the line must not count as its second word: after "FOO.ARC   " a readable CR would
  // otherwise pass for one and wrongly change the ending.
  const std::string afters[] = {"", "\r\n", "\r\nNEXT.ARC x\r\n" + std::string(40, 'y'),
                                std::string(64, ' ')};
  for (const std::string& line : SampleLines()) {
    std::string want = line;
    const bool changes = UpgradeLongLine(want);
    for (const std::string& after : afters) {
      // The readable part grows by 7 from none, so 64 blanks are tried with 0, 7 and so on up to
      // 63.
      for (std::size_t readable = 0; readable <= after.size(); readable += 7) {
        std::string buffer = line + after;
        const bool changed =
            UpgradeLineInPlace(buffer.data(), line.size(), buffer.data() + line.size() + readable);
        ASSERT_EQ(changed, changes) << "[" << line << "] readable " << readable;
        ASSERT_EQ(buffer, want + after) << "[" << line << "] readable " << readable;
      }
    }
  }
}

TEST(ListingRule, WholeCrLfLinesAtTheFront) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t took;  // the whole CR LF lines taken
    std::string after;
    std::int64_t changed;
  };
  // At 70 bytes this alone fills more than a block of 64; without it, the last case has 9 bytes
  // and none are taken.
  const std::string pad(70, 'p');
  // Taking stops at the start of the first line that does not qualify, so "B.PAK y" before a lone
  // LF keeps its ending, as does the CR LF line after it. In the case across blocks, CR is byte 63
  // and LF byte 64: 65 bytes and then 7 make 72.
  const Case cases[] = {
      {"two lines and a part", "A.ARC x\r\nB.TXT y\r\n" + pad, 18, "A.ZIP x\r\nB.TXT y\r\n" + pad,
       1},
      {"a lone LF stops them", "A.ARC x\r\nB.PAK y\nC.ARC z\r\n" + pad, 9,
       "A.ZIP x\r\nB.PAK y\nC.ARC z\r\n" + pad, 1},
      {"a lone CR stops them", "A.ARC x\r\nB.PAK\ry\r\n" + pad, 9, "A.ZIP x\r\nB.PAK\ry\r\n" + pad,
       1},
      {"a mark stops them", "A.ARC x\r\nB.PAK \x1a y\r\n" + pad, 9,
       "A.ZIP x\r\nB.PAK \x1a y\r\n" + pad, 1},
      {"a CR LF across blocks of 64", std::string(63, 'q') + "\r\n" + "A.pak\r\n" + pad, 72,
       std::string(63, 'q') + "\r\n" + "A.zip\r\n" + pad, 1},
      {"a CR at a block's end, no LF", std::string(63, 'q') + "\r" + "A.pak\r\n" + pad, 0,
       std::string(63, 'q') + "\r" + "A.pak\r\n" + pad, 0},
      {"an LF first", "\n" + pad, 0, "\n" + pad, 0},
      {"shorter than a block", "A.ARC x\r\n", 0, "A.ARC x\r\n", 0},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    std::int64_t changed = 0;
    EXPECT_EQ(UpgradeCrLfLines(bytes.data(), bytes.size(), &changed), c.took) << c.name;
    EXPECT_EQ(bytes, c.after) << c.name;
    EXPECT_EQ(changed, c.changed) << c.name;
  }
}

}  // namespace
