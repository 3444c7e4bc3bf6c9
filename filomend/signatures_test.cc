/*
 * Checks the signature table against heads built by hand: every archive or program kind must match
 * its own row, and listings that resemble one must match none. ArcHead and LzhHead assemble
 * headers field by field, so a case can spoil one field and leave the rest well formed. The first
 * two tests share kHeads, one for what each head matches, the other for coverage of the table and
 * the head's length. Cases name rows by index, so reordering the table or inserting into it means
 * renumbering them.
 */
#include "filomend/signatures.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using std::string_literals::operator""s;

// An ARC member header (29 bytes) for `name` with method `method`.
std::string ArcHead(char method, const std::string& name) {
  std::string field = name;
  // Pads with NULs or cuts to 13 bytes: "GAME.EXE" gets five NULs, while the 13 characters of
  // "GAMEFILE.EXE1" fill the field and leave no NUL.
  field.resize(13, '\0');
  // 1 + 1 + 13 + 14 = 29 bytes.
  return "\x1a"s + method + field + std::string(14, '\x01');
}

// An LZH level-`level` header: size, checksum, method, sizes and time,
// attribute, level.
std::string LzhHead(const std::string& method, char level) {
  // The method lies at offset 2 and the level at 2 + 5 + 12 + 1 = 20, given a five-character
  // method.
  return "\x22\x5e"s + method + std::string(12, '\x10') + '\x20' + level + "\x05NAME";
}

struct HeadCase {
  const char* what;
  std::string head;
  int row;  // the table's row that must match; -1: a listing
};

// One case at least for every row, then heads a listing may have that
// look like them.
const HeadCase kHeads[] = {
    {"zip member", "PK\x03\x04\x14\x00\x00\x00\x08\x00"s, 0},
    {"empty zip", "PK\x05\x06"s + std::string(18, '\0'), 1},
    {"spanned zip", "PK\x07\x08PK\x03\x04"s, 2},
    {"ARC, crunched", ArcHead(8, "GAME.EXE"), 3},
    {"PAK, crushed", ArcHead(10, "readme.doc"), 3},
    {"ARC, stored old style", ArcHead(1, "A"), 3},
    {"ARC, an extra record", ArcHead(20, "INFO"), 3},
    {"LZH -lh5-", LzhHead("-lh5-", 1), 4},
    {"LZH -lh0- level 0", LzhHead("-lh0-", 0), 4},
    {"LZH -lzs-", LzhHead("-lzs-", 0), 5},
    {"ARJ", "\x60\xea\x22\x00\x1e\x07\x01\x02"s, 6},
    {"gzip", "\x1f\x8b\x08\x00\x00\x00\x00\x00"s, 7},
    {"ELF program",
     "\x7f"
     "ELF\x02\x01\x01\x00"s,
     8},

    {"nothing", "", -1},
    {"plain listing", "GAMES.ARC  a game\r\n", -1},
    {"listing naming PKZIP", "PKZIP.ZIP  the zip program\r\n", -1},
    {"PK then a blank", "PK 3 4 shareware\r\n", -1},
    {"zip magic cut short", "PK\x03"s, -1},
    {"end mark then a line end", "\x1a\r\n", -1},
    {"end marks only", "\x1a\x1a\x1a\x1a", -1},
    {"end mark, LF (method 10) and text", "\x1a\nA.ARC later text here ......\r\n", -1},
    {"end mark, a blank and text", "\x1a FOO.ARC  described after the mark\r\n", -1},
    {"ARC header cut short", ArcHead(8, "GAME.EXE").substr(0, 28), -1},
    {"ARC end of archive", ArcHead(0, "GAME.EXE"), -1},
    {"ARC method 12", ArcHead(12, "GAME.EXE"), -1},
    {"ARC name without its NUL", ArcHead(8, "GAMEFILE.EXE1"), -1},
    {"ARC empty name", ArcHead(8, ""), -1},
    {"ARC name with a blank", ArcHead(8, "GAME X"), -1},
    {"LZH method in a line", "A -lh5- packed file list of the month\r\n", -1},
    {"LZH-like, no level byte", "ab-lh5-", -1},
    {"LZH method, capital", LzhHead("-lhX-", 0), -1},
    {"a grave accent and omega",
     "`\xea"
     "DEMO.ARC  a demo\r\n",
     -1},
    {"ELF in a name", "ELFQUEST.ARC  a game\r\n", -1},
    {"DEL alone",
     "\x7f"
     "EL\r\n",
     -1},
    {"gzip cut short", "\x1f", -1},
};

TEST(NoListingSignatures, EachHeadItsRow) {
  const auto table = NoListingSignatures();
  for (const HeadCase& c : kHeads) {
    const Signature* s = NoListingMatch(c.head);
    if (c.row < 0) {
      // The message is evaluated only on failure, when s is not null.
      EXPECT_EQ(s, nullptr) << c.what << ": taken as " << s->kind;
      EXPECT_EQ(NoListingKind(c.head), "") << c.what;
      continue;
    }
    // ASSERT leaves the test here, since the lines below need a row.
    ASSERT_NE(s, nullptr) << c.what;
    // The difference is a row index only because the match points into the table itself; a pointer
    // to a copy would break this.
    EXPECT_EQ(s - table.data(), c.row) << c.what << ": " << s->kind;
    EXPECT_EQ(NoListingKind(c.head), table[static_cast<std::size_t>(c.row)].kind) << c.what;
  }
}

TEST(NoListingSignatures, EveryRowHasACaseAndFitsTheHead) {
  const auto table = NoListingSignatures();
  for (std::size_t row = 0; row < table.size(); ++row) {
    bool found = false;
    // Compared as int, so that -1 equals no row.
    for (const HeadCase& c : kHeads) found = found || c.row == static_cast<int>(row);
    EXPECT_TRUE(found) << "row " << row << " (" << table[row].kind << ") has no case";
    EXPECT_LE(table[row].offset + table[row].magic.size(), kSignatureHead) << "row " << row;
  }
  // The heads above fit in what the check reads.
  for (const HeadCase& c : kHeads) {
    if (c.row >= 0) {
      // Cut as a caller's read would be; the longest matching head now is ARC's 29 bytes.
      EXPECT_NE(NoListingMatch(c.head.substr(0, kSignatureHead)), nullptr) << c.what;
    }
  }
}

TEST(NoListingSignatures, KindsAsMessagesNameThem) {
  EXPECT_EQ(NoListingKind("PK\x03\x04"s), "a zip archive");
  EXPECT_EQ(NoListingKind(ArcHead(8, "X.TXT")), "an ARC or PAK archive");
  // Split because E is a hex digit and would join the \x7f escape.
  EXPECT_EQ(NoListingKind("\x7f"
                          "ELF"s),
            "an ELF program");
  EXPECT_EQ(NoListingKind("\x1f\x8b"s), "a gzip file");
}

}  // namespace
