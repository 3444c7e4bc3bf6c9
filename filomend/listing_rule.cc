#include "filomend/listing_rule.h"

#include <cstring>

#include "core/byte_mask.h"
#include "core/text_lines.h"

namespace {

std::uint32_t Word4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// What replaces the four-byte ending at `p`, or null when it stays.
const char* NewEnding(const char* p) {
  const std::uint32_t w = Word4(p);
  if (w == Word4(".ARC") || w == Word4(".PAK")) return ".ZIP";
  if (w == Word4(".arc") || w == Word4(".pak")) return ".zip";
  return nullptr;
}

void KeepTail(FirstWordScan& s, const char* p, std::size_t n) {
  if (n >= 4) {
    std::memcpy(s.tail, p + n - 4, 4);
  } else if (n > 0) {
    std::memmove(s.tail, s.tail + n, 4 - n);
    std::memcpy(s.tail + 4 - n, p, n);
  }
}

void Decide(FirstWordScan& s) {
  s.to = s.word_end - s.word_start >= 4 ? NewEnding(s.tail) : nullptr;
}

// Bit i: byte i of the 32 at `p` is a blank.
std::uint32_t Blanks32(const char* p) { return ByteMask16(p, ' ') | ByteMask16(p + 16, ' ') << 16; }

// The rule over the first 32 bytes at `line`: 1 changed, 0 unchanged, -1
// when they do not settle it. Without branches on the bytes where it can
// be: whether a name ends in .ARC is as good as random, and a wrong guess
// costs more than the work.
int UpgradeFirst32(char* line, std::size_t length) {
  const std::uint32_t in_line = length >= 32 ? ~0u : (1u << length) - 1;
  const std::uint32_t blanks = Blanks32(line) & in_line;
  const std::uint32_t others = ~blanks & in_line;
  if (others == 0) return length <= 32 ? 0 : -1;
  const unsigned lead = static_cast<unsigned>(__builtin_ctz(others));
  const std::uint32_t after = blanks & ~((1u << lead) - 1);
  if (after == 0 && length > 32) return -1;
  // The word ends at the first blank after it, or with the line.
  const std::size_t end = after != 0 ? static_cast<unsigned>(__builtin_ctz(after)) : length;
  const bool long_enough = end - lead >= 4;
  char* ending = line + (end >= 4 ? end - 4 : 0);
  const std::uint32_t w = Word4(ending);
  const bool upper = w == Word4(".ARC") || w == Word4(".PAK");
  const bool lower = w == Word4(".arc") || w == Word4(".pak");
  // After a blank, a second word must follow for the ending to change.
  const bool second = after == 0 || (std::uint64_t{others} >> (end + 1)) != 0;
  if (!second && length > 32 && long_enough && (upper || lower)) return -1;
  const bool changes = long_enough & (upper | lower) & second;
  const std::uint32_t to = changes ? (upper ? Word4(".ZIP") : Word4(".zip")) : w;
  std::memcpy(ending, &to, 4);
  return changes ? 1 : 0;
}

}  // namespace

bool ScanPiece(FirstWordScan& s, std::string_view piece) {
  const char* p = piece.data();
  const char* e = p + piece.size();
  const char* q = p;
  const std::uint64_t base = s.seen;
  s.seen += piece.size();
  switch (s.state) {
    case FirstWordScan::kLead:
      while (q < e && *q == ' ') ++q;
      if (q == e) return false;
      s.word_start = base + static_cast<std::uint64_t>(q - p);
      s.state = FirstWordScan::kWord;
      [[fallthrough]];
    case FirstWordScan::kWord: {
      const auto* blank = static_cast<const char*>(
          q == e ? nullptr : std::memchr(q, ' ', static_cast<std::size_t>(e - q)));
      KeepTail(s, q, static_cast<std::size_t>((blank ? blank : e) - q));
      if (blank == nullptr) return false;
      s.word_end = base + static_cast<std::uint64_t>(blank - p);
      Decide(s);
      if (s.to == nullptr) {
        s.state = FirstWordScan::kDone;
        return true;
      }
      s.state = FirstWordScan::kGap;
      q = blank;
      [[fallthrough]];
    }
    case FirstWordScan::kGap:
      while (q < e && *q == ' ') ++q;
      if (q == e) return false;
      s.state = FirstWordScan::kDone;  // a second word: the ending changes
      return true;
    case FirstWordScan::kDone:
      return true;
  }
  return true;
}

bool ScanEnd(FirstWordScan& s) {
  switch (s.state) {
    case FirstWordScan::kWord:
      s.word_end = s.seen;
      Decide(s);
      break;
    case FirstWordScan::kLead:  // no word at all
    case FirstWordScan::kGap:   // only blanks after it: they belong to the word
      s.to = nullptr;
      break;
    case FirstWordScan::kDone:
      break;
  }
  s.state = FirstWordScan::kDone;
  return s.to != nullptr;
}

bool FirstWordToZip(std::string_view line, std::size_t* ext_pos, std::string_view* new_ext) {
  FirstWordScan s;
  if (!ScanPiece(s, line)) ScanEnd(s);
  if (s.to == nullptr) return false;
  if (ext_pos) *ext_pos = static_cast<std::size_t>(s.word_end - 4);
  if (new_ext) *new_ext = s.to;
  return true;
}

bool UpgradeLongLine(std::string& line) {
  std::size_t pos;
  std::string_view to;
  if (!FirstWordToZip(line, &pos, &to)) return false;
  line.replace(pos, 4, to);
  return true;
}

bool UpgradeLineInPlace(char* line, std::size_t length, const char* limit) {
  if (limit - line >= 32) {
    const int settled = UpgradeFirst32(line, length);
    if (settled >= 0) return settled == 1;
  }
  std::size_t pos;
  std::string_view to;
  if (!FirstWordToZip(std::string_view(line, length), &pos, &to)) return false;
  std::memcpy(line + pos, to.data(), 4);
  return true;
}

std::size_t UpgradeCrLfLines(char* p, std::size_t n, std::int64_t* changed) {
  const char* limit = p + n;
  std::int64_t count = 0;
  const std::size_t took = ForEachCrLfLine(p, n, [&count, limit](char* line, std::size_t length) {
    count += UpgradeLineInPlace(line, length, limit);
  });
  *changed += count;
  return took;
}

std::size_t UpgradeCrLfLinesWithin(char* p, std::size_t n, std::int64_t* changed) {
  const char* limit = p + n;
  std::int64_t count = 0;
  // The whole blocks first, then the lines of the last part one by one.
  char* at = p + ForEachCrLfLine(p, n, [&count, limit](char* line, std::size_t length) {
               count += UpgradeLineInPlace(line, length, limit);
             });
  while (at < limit) {
    const char* end = FindLineEnd(at, limit);
    if (limit - end < 2 || end[0] != 13 || end[1] != 10) break;
    count += UpgradeLineInPlace(at, static_cast<std::size_t>(end - at), limit);
    at += end - at + 2;
  }
  *changed += count;
  return static_cast<std::size_t>(at - p);
}
