// The rewrite pass over a listing's bytes, with read and write buffers
// small enough that lines, line ends, marks and the endings to change fall
// across their edges, and a change is put right after its bytes went out.
#include "filomend/lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "filomend/listing_rule.h"
#include "testing/fake_disk.h"

namespace {

// The count starts at -1, which no pass can return, so a file that failed to open cannot be taken
// for a listing without changes.
struct Rewritten {
  std::string bytes;
  std::int64_t changed = -1;
};

Rewritten RewriteThrough(const std::string& listing, std::size_t in_buf, std::size_t out_buf,
                         int threads = 1) {
  FakeDisk disk;
  disk.AddFile("/in", listing);
  const DiskDir root{&disk, "/"};
  TextFile in, out;
  Rewritten r;
  if (TryReset(in, root, "in") != 0 || TryRewrite(out, root, "out") != 0) return r;
  in.buf.resize(in_buf);
  out.buf.resize(out_buf);
  r.changed = UpgradeListingText(in, out, threads);
  if (TryClose(out) != 0 || TryClose(in) != 0) return r;
  r.bytes = disk.Read("/out");
  return r;
}

// The rules written out plainly: lines end at CR, CR LF or LF, the text at
// the first 26; every line goes out with CR LF and the rule applied; what
// follows the mark is kept unless it is only padding.
Rewritten Model(const std::string& listing) {
  Rewritten r{"", 0};
  const std::size_t mark = listing.find('\x1a');
  const std::string text = listing.substr(0, mark);
  std::size_t pos = 0;
  // The test comes after the body so that an empty listing still gives one empty line, as in
  // UpgradeListingText.
  do {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    r.changed += UpgradeLongLine(line);
    r.bytes += line + "\r\n";
    pos = end;
    // Only a CR with an LF right after it counts as two bytes. In "A\r\nB" the line ends at 1 and
    // the next starts at 3; a CR at the very end of the text compares unequal and is stepped over
    // alone.
    if (pos < text.size()) pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;
  } while (pos < text.size());
  // The length is spelled out because the set holds a zero byte, at which a plain C string would
  // stop.
  if (mark != std::string::npos &&
      listing.find_first_not_of(std::string("\x1a\r\n \0", 6), mark) != std::string::npos)
    r.bytes += listing.substr(mark);
  return r;
}

// Pairs of read and write buffer sizes. UpgradeLineInPlace takes its 32-byte path only with that
// many bytes left in the buffer, so the small sizes keep to the scan and the larger ones can reach
// both.
const std::size_t kBuffers[][2] = {{1, 1},
                                   {2, 3},
                                   {3, 1},
                                   {7, 8},
                                   {16, 5},
                                   {63, 64},
                                   {64, 7},
                                   {65, 100},
                                   {200, 1},
                                   {4096, 4096},
                                   {256 * 1024, 256 * 1024}};

TEST(ListingRewrite, Cases) {
  struct Case {
    const char* name;
    std::string in, out;
    int changed;
  };
  // Longer than most of the buffers, so the second word, or the lack of one, is seen only after
  // the ending has gone out.
  const std::string blanks(1000, ' ');
  // The text after the mark in "mark and more" is a separate literal because a B directly after
  // \x1a would be read as another hex digit. The line of 5000 d's is too long for the 4096-byte
  // buffer but fits the largest one whole.
  const Case cases[] = {
      {"CR LF lines", "A.ARC x\r\nB.TXT y\r\n", "A.ZIP x\r\nB.TXT y\r\n", 1},
      {"lone LF and CR", "A.ARC x\nB.PAK y\rC.arc\r\n", "A.ZIP x\r\nB.ZIP y\r\nC.zip\r\n", 3},
      {"no last line end", "A.ARC x\r\nB.PAK", "A.ZIP x\r\nB.ZIP\r\n", 2},
      {"empty", "", "\r\n", 0},
      {"only a mark", "\x1a", "\r\n", 0},
      {"mark and padding", "A.ARC x\r\n\x1a\x1a\r\n  " + std::string(1, '\0'), "A.ZIP x\r\n", 1},
      {"mark and more",
       "A.ARC x\r\n\x1a"
       "B.ARC y\r\n",
       "A.ZIP x\r\n\x1a"
       "B.ARC y\r\n",
       1},
      {"mark in a line", "A.ARC\x1a rest", "A.ZIP\r\n\x1a rest", 1},
      {"decided far into the line", "BIG.ARC" + blanks + "x\r\nN.PAK y\r\n",
       "BIG.ZIP" + blanks + "x\r\nN.ZIP y\r\n", 2},
      {"only blanks after the word", "BIG.ARC" + blanks + "\r\nN.PAK y\r\n",
       "BIG.ARC" + blanks + "\r\nN.ZIP y\r\n", 1},
      {"a long first word", std::string(1000, 'W') + ".pak\r\n",
       std::string(1000, 'W') + ".zip\r\n", 1},
      {"a long line", "A.ARC " + std::string(5000, 'd') + "\r\n",
       "A.ZIP " + std::string(5000, 'd') + "\r\n", 1},
      {"blank lines", "\r\n\r\n   \r\n", "\r\n\r\n   \r\n", 0},
  };
  for (const Case& c : cases) {
    for (const auto& b : kBuffers) {
      const Rewritten r = RewriteThrough(c.in, b[0], b[1]);
      EXPECT_EQ(r.bytes, c.out) << c.name << ", buffers " << b[0] << " and " << b[1];
      EXPECT_EQ(r.changed, c.changed) << c.name << ", buffers " << b[0] << " and " << b[1];
    }
  }
}

TEST(ListingRewrite, RandomListingsAsTheRulesSay) {
  std::mt19937 rng(3);
  // Single CR and LF pieces can meet to form a CR LF, and names can join into longer words. The 70
  // blanks overrun every buffer of up to 65 bytes.
  const std::string pieces[] = {"A.ARC",    "b.pak", " ",
                                "   ",      "\r\n",  "\r",
                                "\n",       "x",     "\t",
                                ".Arc",     "\x1a",  std::string(70, ' '),
                                "FOO.PAK ", "y z",   std::string(1, '\0')};
  for (int i = 0; i < 400; ++i) {
    std::string listing;
    const int n = static_cast<int>(rng() % 40);
    for (int k = 0; k < n; ++k) listing += pieces[rng() % std::size(pieces)];
    const Rewritten want = Model(listing);
    // One pair is drawn for each listing, from the same seeded generator, so a failure repeats
    // with the same buffers.
    const auto& b = kBuffers[rng() % std::size(kBuffers)];
    const Rewritten r = RewriteThrough(listing, b[0], b[1]);
    ASSERT_EQ(r.bytes, want.bytes)
        << "listing [" << listing << "], buffers " << b[0] << ", " << b[1];
    ASSERT_EQ(r.changed, want.changed) << "listing [" << listing << "]";
  }
}

// Buffers big enough to be shared out among threads: mostly CR LF lines,
// with now and then a line that ends otherwise (which stops a thread's
// part short), a last line without its end, or a mark, wherever they fall
// among the parts. The result is the rules', whatever the thread count.
TEST(ListingRewrite, SharedOutAmongThreadsAsTheRulesSay) {
  std::mt19937 rng(7);
  const std::string names[] = {"A.ARC", "bb.pak", "C.ZIP", "  D.PAK", "E.arc", "F.Arc", "G.TXT"};
  const std::string odd[] = {"\n", "\r", "\x1a", "\r\r\n"};
  for (int round = 0; round < 24; ++round) {
    std::string listing;
    while (listing.size() < 600 * 1024) {
      listing += names[rng() % std::size(names)];
      listing += rng() % 4 == 0 ? "" : " 12345 a description";
      listing += rng() % 3000 == 0 ? odd[rng() % std::size(odd)] : "\r\n";
    }
    if (round % 3 == 0) listing += "LAST.ARC";
    const Rewritten want = Model(listing);
    const std::size_t in_buf = round % 2 == 0 ? 256 * 1024 : 100 * 1024 + round;
    for (int threads : {1, 2, 4}) {
      const Rewritten r = RewriteThrough(listing, in_buf, 4096, threads);
      ASSERT_EQ(r.bytes, want.bytes) << "round " << round << ", " << threads << " threads";
      ASSERT_EQ(r.changed, want.changed) << "round " << round << ", " << threads << " threads";
    }
  }
}

// Lines longer than the read buffer go out piece by piece on the writer
// thread, and their first word and ending are put right once the pieces
// are out: however the word, the line end or a mark falls across them.
TEST(ListingRewrite, LinesLongerThanTheBufferAsTheRulesSay) {
  const std::string big(700 * 1024, 'd'), blanks(600 * 1024, ' ');
  const std::string cases[] = {
      "X.ARC " + big + "\r\nB.PAK y\r\n",
      std::string(700 * 1024, 'W') + ".pak\nNEXT.ARC\r\n",
      "A.ARC" + blanks + "\r\nC.PAK z\r\n",
      "A.ARC" + blanks + "x\r" + big + "\n",
      "ONE.ARC " + big + big,
      "M.ARC " + big + "\x1a" + "rest\r\n",
      "S.TXT y\r\n" + std::string(100 * 1024, 'q') + ".ARC " + big + "\r\n",
  };
  for (const std::string& listing : cases) {
    const Rewritten want = Model(listing);
    for (const std::size_t in_buf : {256 * 1024, 100 * 1024 + 3}) {
      for (int threads : {1, 4}) {
        const Rewritten r = RewriteThrough(listing, in_buf, 4096, threads);
        ASSERT_EQ(r.bytes, want.bytes) << listing.substr(0, 12) << ", " << in_buf;
        ASSERT_EQ(r.changed, want.changed) << listing.substr(0, 12) << ", " << in_buf;
      }
    }
  }
}

// Listings whose lines end in a lone LF or CR, wholly or in stretches
// among CR LF lines, with big buffers: each line is copied with CR LF, and
// the CR LF lines after them are taken in place again.
TEST(ListingRewrite, UnixAndOldMacLineEndsAsTheRulesSay) {
  const auto lines = [](int count, const std::string& end, int every = 1,
                        const std::string& other = "\r\n") {
    const std::string names[] = {"A.ARC", "bb.pak", "C.ZIP", "  D.PAK x", "E.arc y z"};
    std::string text;
    for (int i = 0; i < count; ++i)
      text += names[i % std::size(names)] + " 123 some words" + (i % every == 0 ? end : other);
    return text;
  };
  const struct {
    const char* name;
    std::string listing;
  } cases[] = {
      {"LF", lines(12000, "\n")},
      {"CR", lines(12000, "\r")},
      {"stretches", lines(4500, "\n") + lines(4500, "\r\n") + lines(4500, "\n")},
      {"every other line", lines(12000, "\n", 2)},
      {"a mark among them", lines(8000, "\n") + "\x1a" + lines(100, "\n")},
      {"no last line end", lines(12000, "\n") + "LAST.ARC"},
  };
  for (const auto& c : cases) {
    const Rewritten want = Model(c.listing);
    for (const std::size_t in_buf : {256 * 1024, 100 * 1024 + 3}) {
      for (int threads : {1, 4}) {
        const Rewritten r = RewriteThrough(c.listing, in_buf, 64 * 1024, threads);
        ASSERT_EQ(r.bytes, want.bytes) << c.name << ", " << in_buf << ", " << threads;
        ASSERT_EQ(r.changed, want.changed) << c.name << ", " << in_buf << ", " << threads;
      }
    }
  }
}

}  // namespace
