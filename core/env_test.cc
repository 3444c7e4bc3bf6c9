/*
 * Checks the search for the interpreter's environment block and the lookup of variables in it,
 * against DOS memory laid out by hand and then against the image built from a process environment.
 * Tables of cases drive the larger tests, and each case gets a fresh, zero-filled MemoryImage, so
 * nothing carries over from one to the next. Where it matters what a lookup touched, and not just
 * what it returned, the image is read through a wrapper that records the accesses. The host tests
 * run the whole chain in order: build the image, locate the block, look up the name.
 */
#include "core/env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

// Forwards to an image and notes every read, so tests can say which
// memory a lookup touched. Gives up loudly instead of looping for ever.
class WatchedMemory : public DosMemory {
 public:
  // Keeps a reference, so the image must outlive this object.
  explicit WatchedMemory(const MemoryImage& image) : image_(image) {}
  std::uint8_t Byte(std::uint16_t seg, std::uint16_t off) const override {
    Note(seg, off);
    return image_.Byte(seg, off);
  }
  // Counts as two reads. The second offset wraps as the image's own does: a word at FFFFh takes
  // its high byte from offset 0.
  std::uint16_t Word(std::uint16_t seg, std::uint16_t off) const override {
    Note(seg, off);
    Note(seg, static_cast<std::uint16_t>(off + 1));
    return image_.Word(seg, off);
  }
  // Mutable because the DosMemory readers are const and still have to record what they do.
  mutable std::size_t reads = 0;
  mutable std::vector<std::uint16_t> segments;  // each segment read, once
  // Taken over all segments together, so it says something only when a single segment was read.
  mutable std::size_t highest_offset = 0;

 private:
  void Note(std::uint16_t seg, std::uint16_t off) const {
    // A lookup over a full segment reads a byte three times at most: as the start of an entry, in
    // the name comparison, and while skipping the rest. Four times 64 Ki reads therefore leaves
    // room for an honest scan and stops one that goes round.
    if (++reads > 4 * 0x10000) throw std::runtime_error("lookup does not stop");
    if (std::find(segments.begin(), segments.end(), seg) == segments.end()) segments.push_back(seg);
    highest_offset = std::max<std::size_t>(highest_offset, off);
  }
  const MemoryImage& image_;
};

// Signature at 0, owner at 1, size at 3: the words sit on odd offsets, right behind the one-byte
// signature.
void PutMcb(MemoryImage& m, std::uint16_t mcb, char signature, std::uint16_t owner,
            std::uint16_t paragraphs) {
  m.SetByte(mcb, 0, static_cast<std::uint8_t>(signature));
  m.SetWord(mcb, 1, owner);
  m.SetWord(mcb, 3, paragraphs);
}

// ---- Locating -------------------------------------------------------------

// An interpreter at `psp` with its MCB, its environment word, and an MCB
// for the block that follows its own.
struct LocateCase {
  const char* name;
  // 0 leaves the interpreter out altogether: no MCB and no environment word are written.
  std::uint16_t psp;
  char own_signature;
  std::uint16_t own_owner;
  // Without the MCB itself, so the next MCB lies at psp + own_paragraphs: 0200h + 10h = 0210h, and
  // its block at 0211h. With psp FF00h and 0110h paragraphs the sum wraps to 0010h, the block to
  // 0011h.
  std::uint16_t own_paragraphs;
  // When not 0, the test also puts an MCB of 20h paragraphs right before this segment, which is
  // where the wanted size of 512 comes from.
  std::uint16_t env_word;
  char next_signature;  // MCB right after the interpreter's block; 0: none
  std::uint16_t next_owner;
  // Becomes the size in bytes, times 16 in 16 bits: 40h gives 400h, but 1000h gives 10000h, which
  // is stored as 0.
  std::uint16_t next_paragraphs;
  MasterEnvironment want;
};

// clang-format off
const LocateCase kLocateCases[] = {
    {"environment word used, its MCB read for the size", 0x0200, 'M', 0x0200, 0x0010, 0x0300, 0,
     0, 0, {0x0300, 0x20 * 16}},
    {"interpreter MCB with the last-block signature", 0x0200, 'Z', 0x0200, 0x0010, 0x0300, 0, 0,
     0, {0, 0}},
    {"interpreter MCB owned by another program", 0x0200, 'M', 0x0999, 0x0010, 0x0300, 0, 0, 0,
     {0, 0}},
    {"interpreter MCB with no signature", 0x0200, 0, 0x0200, 0x0010, 0x0300, 0, 0, 0, {0, 0}},
    {"environment word 0, next block the interpreter's", 0x0200, 'M', 0x0200, 0x0010, 0, 'M',
     0x0200, 0x0040, {0x0211, 0x40 * 16}},
    {"environment word 0, next block another program's", 0x0200, 'M', 0x0200, 0x0010, 0, 'M',
     0x0300, 0x0040, {0, 0}},
    {"environment word 0, next block the last one", 0x0200, 'M', 0x0200, 0x0010, 0, 'Z', 0x0200,
     0x0040, {0, 0}},
    {"environment word 0, nothing after the interpreter", 0x0200, 'M', 0x0200, 0x0010, 0, 0, 0, 0,
     {0, 0}},
    {"size of a 64 KiB block wraps in 16 bits", 0x0200, 'M', 0x0200, 0x0010, 0, 'M', 0x0200,
     0x1000, {0x0211, 0}},
    {"next block's segment wraps in 16 bits", 0xFF00, 'M', 0xFF00, 0x0110, 0, 'M', 0xFF00, 0x0002,
     {0x0011, 0x20}},
    {"no interpreter: vector segment 0", 0x0000, 0, 0, 0, 0, 0, 0, 0, {0, 0}},
};
// clang-format on

TEST(LocateMasterEnv, Cases) {
  for (const LocateCase& c : kLocateCases) {
    SCOPED_TRACE(c.name);
    MemoryImage m;
    m.SetWord(0, 0x00B8, 0x0123);  // the vector's offset: never the answer
    m.SetWord(0, 0x00BA, c.psp);
    // For psp 0 the lookup computes FFFFh as the MCB's segment and finds a zero there instead of a
    // signature, so nothing needs laying out.
    if (c.psp != 0) {
      PutMcb(m, static_cast<std::uint16_t>(c.psp - 1), c.own_signature, c.own_owner,
             c.own_paragraphs);
      m.SetWord(c.psp, 0x2C, c.env_word);
      if (c.env_word != 0) PutMcb(m, static_cast<std::uint16_t>(c.env_word - 1), 'M', c.psp, 0x20);
    }
    if (c.next_signature != 0)
      PutMcb(m, static_cast<std::uint16_t>(c.psp + c.own_paragraphs), c.next_signature,
             c.next_owner, c.next_paragraphs);

    MasterEnvironment env{0x1234, 0x5678};  // left over from an earlier attempt
    LocateMasterEnv(m, env);
    EXPECT_EQ(env.segment, c.want.segment);
    EXPECT_EQ(env.size, c.want.size);
  }
}

// The MCB's signature and owner are tested only when the environment word is 0. Here both are
// wrong for the interpreter, yet the block is accepted and its size read from that MCB: 3 * 16 =
// 30h.
TEST(LocateMasterEnv, RecordedBlockIsTakenWithoutTestingItsMcb) {
  MemoryImage m;
  m.SetWord(0, 0x00BA, 0x0200);
  PutMcb(m, 0x01FF, 'M', 0x0200, 0x0010);
  m.SetWord(0x0200, 0x2C, 0x0500);
  PutMcb(m, 0x04FF, 'Z', 0x0777, 0x0003);
  MasterEnvironment env;
  LocateMasterEnv(m, env);
  EXPECT_EQ(env.segment, 0x0500);
  EXPECT_EQ(env.size, 0x30);
}

// ---- Lookup ---------------------------------------------------------------

constexpr std::uint16_t kBlock = 0x0800;

struct LookupCase {
  const char* name;
  std::string block;  // the entries, NUL-ended, and the closing empty entry
  const char* wanted;
  std::string want;
};

// The s suffix keeps the zero bytes inside the literal. PATH=D:\DOS is 11 bytes and its zero the
// twelfth, so SPAT starts at offset 12.
const std::string kDosBlock = "PATH=D:\\DOS\0SPAT=D:\\ARC\0\0"s;
// Longer than the 255 characters a Text holds, to show where values are cut.
const std::string k300(300, 'v');

// An entry matches when it begins with the name and its "=", which tells SPAT from both SPA and
// SPATH. Only a-z in the wanted name is upper-cased, never the block: an entry stored in lower
// case cannot be found, and 84h does not turn into 8Eh.
const LookupCase kLookupCases[] = {
    {"upper-case name", kDosBlock, "SPAT", "D:\\ARC"},
    {"lower-case name", kDosBlock, "spat", "D:\\ARC"},
    {"mixed-case name", kDosBlock, "sPaT", "D:\\ARC"},
    {"name ending in =", kDosBlock, "SPAT=", "D:\\ARC"},
    {"first entry", kDosBlock, "PATH", "D:\\DOS"},
    {"missing name", kDosBlock, "COMSPEC", ""},
    {"empty name", kDosBlock, "", ""},
    {"name that is only =", "=X\0\0"s, "=", "X"},
    {"SPATH is not SPAT", "SPATH=X\0\0"s, "SPAT", ""},
    {"SPA is not SPAT", "SPAT=X\0\0"s, "SPA", ""},
    {"empty value", "SPAT=\0PATH=C:\\\0\0"s, "SPAT", ""},
    {"first of two entries wins", "SPAT=A\0SPAT=B\0\0"s, "SPAT", "A"},
    {"lower-case entry never matches", "spat=A\0\0"s, "SPAT", ""},
    {"lower-case entry, lower-case name", "spat=A\0\0"s, "spat", ""},
    {"entry shorter than the name", "SP\0SPAT=X\0\0"s, "SPAT", "X"},
    {"entry that differs halfway", "SPAX=1\0SPAT=2\0\0"s, "SPAT", "2"},
    {"entry without =", "SPAT\0X=1\0\0"s, "SPAT", ""},
    {"value holding =", "SPAT==X\0\0"s, "SPAT", "=X"},
    {"value of 300 characters", "SPAT=" + k300 + "\0\0"s, "SPAT", k300.substr(0, 255)},
    {"value of 255 characters", "SPAT=" + k300.substr(0, 255) + "\0\0"s, "SPAT",
     k300.substr(0, 255)},
    {"bytes above 127 in the value", "SPAT=\x80\xFF\xB0\0\0"s, "SPAT", "\x80\xFF\xB0"},
    {"code-page letters are not upper-cased", "\x8E=big\0\x84=small\0\0"s, "\x84", "small"},
    {"empty block", "\0SPAT=X\0\0"s, "SPAT", ""},
    {"entry after the end marker", "PATH=X\0\0SPAT=Y\0\0"s, "SPAT", ""},
};

TEST(GetMasterEnv, Cases) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE(c.name);
    MemoryImage m;
    m.SetBytes(kBlock, 0, c.block);
    // The size of 100h sets no bound. The lookup goes by zero bytes and the segment's end, so the
    // 300-character value, 305 bytes with its name, is still read up to the 255th character.
    EXPECT_EQ(GetMasterEnv(m, {kBlock, 0x100}, c.wanted).str(), c.want);
  }
}

TEST(GetMasterEnv, NameHoldingAZeroByteStopsAtTheEntryEnd) {
  // The zero in the name must not match the zero that ends "SP".
  MemoryImage m;
  m.SetBytes(kBlock, 0, "SP\0AT=X\0\0"s);
  // S and P match, then the entry's zero stops the comparison. The search goes on at offset 3 with
  // "AT=X", which fails at its first letter.
  EXPECT_EQ(GetMasterEnv(m, {kBlock, 0x100}, Text("SP\0AT"s)).str(), "");
}

TEST(GetMasterEnv, SegmentZeroReadsNothing) {
  MemoryImage m;
  // A matching entry lies at 0000:0000, so a lookup that went ahead with segment 0 would return
  // "X".
  m.SetBytes(0, 0, "SPAT=X\0\0"s);
  WatchedMemory watched(m);
  EXPECT_EQ(GetMasterEnv(watched, {0, 0x100}, "SPAT").str(), "");
  EXPECT_EQ(watched.reads, 0u);
}

TEST(GetMasterEnv, StopsAtTheEndMarker) {
  MemoryImage m;
  const std::string block = "PATH=X\0TMP=Y\0\0"s;
  m.SetBytes(kBlock, 0, block);
  // Starts right behind the closing empty entry, where a scan that missed the marker would find
  // it.
  m.SetBytes(kBlock, static_cast<std::uint16_t>(block.size()), "SPAT=Z\0\0"s);
  WatchedMemory watched(m);
  EXPECT_EQ(GetMasterEnv(watched, {kBlock, 0x100}, "SPAT").str(), "");
  EXPECT_EQ(watched.segments, std::vector<std::uint16_t>{kBlock});
  // The entries take 7 and 6 bytes and the marker 1, 14 in all, so the marker at offset 13 is the
  // last byte read.
  EXPECT_EQ(watched.highest_offset, block.size() - 1);
}

// Blocks that run to the very end of their segment: the lookup keeps inside
// the 64 KiB and gives up there instead of wrapping to offset 0.
struct SegmentEndCase {
  const char* name;
  std::string tail;  // ends at offset FFFFh
  const char* wanted;
  std::string want;
};

// In the third case the "=" is at FFFFh and the entry at FFFBh, so its value would start at FFFBh
// + 5 = 10000h. That offset must give the empty text, not the byte at offset 0.
const SegmentEndCase kSegmentEndCases[] = {
    {"no end marker anywhere", "", "SPAT", ""},
    {"value running into the segment end", "\0SPAT=ABC"s, "SPAT", "ABC"},
    {"name ending at the segment end", "\0SPAT="s, "SPAT", ""},
    {"name cut by the segment end", "\0SPA"s, "SPAT", ""},
    {"entry ending exactly at FFFFh", "\0SPAT=Q\0"s, "SPAT", "Q"},
};

TEST(GetMasterEnv, KeepsInsideTheSegment) {
  for (const SegmentEndCase& c : kSegmentEndCases) {
    SCOPED_TRACE(c.name);
    MemoryImage m;
    // One long entry up to the tail, and a tempting SPAT right after the
    // segment, where a wrap-around or a read beyond would find it.
    const std::string filler = "X=" + std::string(0x10000 - 2 - c.tail.size(), 'f');
    // Filler and tail make exactly 10000h bytes; one more would wrap and overwrite offset 0.
    m.SetBytes(kBlock, 0, filler + c.tail);
    // 1000h paragraphs are 64 KiB, so this is the byte that follows kBlock:FFFF in memory.
    m.SetBytes(kBlock + 0x1000, 0, "SPAT=beyond\0\0"s);
    // With an empty tail the segment has no zero byte at all, and a scan that wrapped would circle
    // until the read limit throws.
    WatchedMemory watched(m);
    EXPECT_EQ(GetMasterEnv(watched, {kBlock, 0}, c.wanted).str(), c.want);
    EXPECT_EQ(watched.segments, std::vector<std::uint16_t>{kBlock});
  }
}

TEST(FindEnvEntry, GivesTheEntryOffsetAndCompletesTheName) {
  MemoryImage m;
  m.SetBytes(kBlock, 0, kDosBlock);
  std::string name = "spat";
  EXPECT_EQ(FindEnvEntry(name, m, kBlock), 12);
  // The completed name matters to the caller: GetMasterEnv adds its length to the entry's offset
  // to reach the value.
  EXPECT_EQ(name, "SPAT=");
  name = "path=";
  EXPECT_EQ(FindEnvEntry(name, m, kBlock), 0);
  EXPECT_EQ(name, "PATH=");
  name = "TEMP";
  EXPECT_EQ(FindEnvEntry(name, m, kBlock), -1);
}

TEST(FindEnvEntry, NameOf255CharactersStillGetsItsEquals) {
  // Without the "=" this name would match the longer entry's start.
  const std::string name255(255, 'N');
  MemoryImage m;
  m.SetBytes(kBlock, 0, name255 + "X=long\0"s + name255 + "=exact\0\0"s);
  // A Text is full at 255 characters, so the "=" goes into the std::string copy as the 256th. If
  // it were lost, the first entry would match and the result would be "X=long".
  EXPECT_EQ(GetMasterEnv(m, {kBlock, 0x300}, Text(name255)).str(), "exact");
}

TEST(CopyEnvValue, StopsAtZeroAt255AndAtTheSegmentEnd) {
  MemoryImage m;
  m.SetBytes(kBlock, 0, "AB\0CD"s);
  EXPECT_EQ(CopyEnvValue(m, kBlock, 0).str(), "AB");
  // Offset 2 is the zero itself, as for a variable with an empty value.
  EXPECT_EQ(CopyEnvValue(m, kBlock, 2).str(), "");
  // Also overwrites the zero at offset 2, so the length limit is what ends this copy.
  m.SetBytes(kBlock, 0, std::string(400, 'w'));
  EXPECT_EQ(CopyEnvValue(m, kBlock, 0).size(), 255u);
  m.SetBytes(kBlock, 0xFFFE, "YZ");
  m.SetBytes(kBlock + 0x1000, 0, "beyond");
  // No zero follows Z within the segment; the copy ends because the offset reaches 10000h.
  EXPECT_EQ(CopyEnvValue(m, kBlock, 0xFFFE).str(), "YZ");
  EXPECT_EQ(CopyEnvValue(m, kBlock, 0x10000).str(), "");
}

// ---- The host stand-in ----------------------------------------------------

// An environ-style array over a list of entries.
class FakeEnviron {
 public:
  // The pointers are taken from the strings in entries_, after the move and with no change to the
  // vector later. A copy of this object would still point into the original's strings.
  explicit FakeEnviron(std::vector<std::string> entries) : entries_(std::move(entries)) {
    for (std::string& e : entries_) pointers_.push_back(e.data());
    // The null that ends the array, where BuildHostMemory stops.
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

Text HostLookup(std::vector<std::string> entries, const char* name) {
  FakeEnviron envp(std::move(entries));
  MemoryImage m;
  BuildHostMemory(m, envp.get());
  MasterEnvironment env;
  LocateMasterEnv(m, env);
  // EXPECT and not ASSERT, since ASSERT returns without a value and so works only in void
  // functions.
  EXPECT_EQ(env.segment, kHostEnvironmentSegment);
  return GetMasterEnv(m, env, name);
}

struct HostCase {
  const char* name;
  std::vector<std::string> environment;
  const char* wanted;
  std::string want;
};

const HostCase kHostCases[] = {
    {"SPAT set", {"HOME=/root", "SPAT=/srv/arc", "TERM=xterm"}, "SPAT", "/srv/arc"},
    {"SPAT unset", {"HOME=/root", "TERM=xterm"}, "SPAT", ""},
    {"SPAT empty", {"SPAT=", "HOME=/root"}, "SPAT", ""},
    {"SPATH only", {"SPATH=/srv/arc"}, "SPAT", ""},
    {"value of 300 characters", {"SPAT=" + k300}, "SPAT", k300.substr(0, 255)},
    {"lower-case name in the environment", {"spat=/srv/arc"}, "SPAT", ""},
    {"first of two wins, as getenv has it", {"SPAT=/a", "SPAT=/b"}, "SPAT", "/a"},
    {"empty environment", {}, "SPAT", ""},
    {"empty entry does not end the block", {"A=1", "", "SPAT=/srv/arc"}, "SPAT", "/srv/arc"},
    {"entry without = is left out", {"JUNK", "SPAT=/srv/arc"}, "SPAT", "/srv/arc"},
    {"value with blanks and UTF-8",
     {"SPAT=/srv/my arcs/\xC3\xA4"},
     "SPAT",
     "/srv/my arcs/\xC3\xA4"},
};

TEST(HostMemory, RoundTrip) {
  for (const HostCase& c : kHostCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostLookup(c.environment, c.wanted).str(), c.want);
  }
}

// The first entry uses 40006 bytes. The second would need 40005 more and two zeros, 80013 in all
// against a limit of 65520, so it is skipped; the short one after it still goes in.
TEST(HostMemory, EntriesThatDoNotFitAreLeftOutWhole) {
  const std::string big1 = "BIG1=" + std::string(40000, '1');
  const std::string big2 = "BIG2=" + std::string(40000, '2');
  FakeEnviron envp({big1, big2, "SPAT=/srv/arc"});
  MemoryImage m;
  BuildHostMemory(m, envp.get());
  MasterEnvironment env;
  LocateMasterEnv(m, env);
  ASSERT_EQ(env.segment, kHostEnvironmentSegment);
  EXPECT_EQ(GetMasterEnv(m, env, "BIG1").str(), std::string(255, '1'));
  EXPECT_EQ(GetMasterEnv(m, env, "BIG2").str(), "");  // not a cut copy
  EXPECT_EQ(GetMasterEnv(m, env, "SPAT").str(), "/srv/arc");
  // The holding block covers the entries and the closing empty entry.
  const std::size_t used = big1.size() + 1 + 13 + 1 + 1;
  // Whole paragraphs, rounded up: 40021 bytes used give 2502 paragraphs, 40032 bytes.
  EXPECT_EQ(env.size, (used + 15) / 16 * 16);
}

TEST(HostMemory, BlockIsFilledToItsLimit) {
  // Entries that fill the block exactly fit; one byte more does not.
  const std::size_t room = kHostEnvironmentLimit - 2;  // its zero, the closing entry
  // 65518 characters with the name, which with the two zeros comes to the limit of 65520.
  const std::string exact = "FILL=" + std::string(room - 5, 'x');
  EXPECT_EQ(HostLookup({exact, "SPAT=/a"}, "FILL").str(), std::string(255, 'x'));
  // The entry that is one byte too long leaves the block empty, so the short one finds room.
  EXPECT_EQ(HostLookup({exact + "y", "SPAT=/a"}, "SPAT").str(), "/a");
  // Here the block is full, and the short entry is the one left out.
  EXPECT_EQ(HostLookup({exact, "SPAT=/a"}, "SPAT").str(), "");
}

}  // namespace
