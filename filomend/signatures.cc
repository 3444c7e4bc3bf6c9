#include "filomend/signatures.h"

#include <iterator>

namespace {

using std::string_view_literals::operator""sv;

// An ARC or PAK header: byte 26, the method (1 to 11 ARC's and PAK's,
// 20 and up their extra records), then a file name of up to 12 characters
// ended by a NUL in a 13-byte field, and the sizes, date and CRC: 29 bytes
// in all. A listing may begin with the end-of-text mark too, but not with
// all of that.
bool ArcHeader(std::string_view head) {
  if (head.size() < 29) return false;
  const auto method = static_cast<unsigned char>(head[1]);
  if (method == 0 || (method > 11 && method < 20)) return false;
  const std::string_view name = head.substr(2, 13);
  const std::size_t end = name.find('\0');
  if (end == 0 || end == std::string_view::npos) return false;
  for (char c : name.substr(0, end))
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return false;
  return true;
}

// An LZH header: the method ("-lh5-", "-lzs-": a digit or small letter
// in it), and at byte 20 the header's level, 0 to 3, where a line of text
// has a printable character.
bool LzhHeader(std::string_view head) {
  const char c = head[5];
  if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return head.size() > 20 && static_cast<unsigned char>(head[20]) <= 3;
}

// An ARJ main header's size follows its two bytes: 1 to 2600, which two
// printable characters never make (their second one alone is 32 * 256).
bool ArjHeader(std::string_view head) {
  if (head.size() < 4) return false;
  const unsigned size = static_cast<unsigned char>(head[2]) | static_cast<unsigned char>(head[3])
                                                                  << 8;
  return size >= 1 && size <= 2600;
}

const Signature kSignatures[] = {
    {"a zip archive", 0, "PK\x03\x04"sv},
    {"a zip archive", 0, "PK\x05\x06"sv},  // an empty one
    {"a zip archive", 0, "PK\x07\x08"sv},  // the first part of a spanned one
    {"an ARC or PAK archive", 0, "\x1a"sv, ArcHeader},
    {"an LZH archive", 2, "-lh?-"sv, LzhHeader},
    {"an LZH archive", 2, "-lz?-"sv, LzhHeader},
    {"an ARJ archive", 0, "\x60\xea"sv, ArjHeader},
    {"a gzip file", 0, "\x1f\x8b"sv},
    {"an ELF program", 0,
     "\x7f"
     "ELF"sv},
};

bool MagicAt(std::string_view head, const Signature& s) {
  if (head.size() < s.offset + s.magic.size()) return false;
  for (std::size_t i = 0; i < s.magic.size(); ++i)
    if (s.magic[i] != '?' && head[s.offset + i] != s.magic[i]) return false;
  return true;
}

}  // namespace

std::span<const Signature> NoListingSignatures() { return kSignatures; }

const Signature* NoListingMatch(std::string_view head) {
  for (const Signature& s : kSignatures)
    if (MagicAt(head, s) && (s.also == nullptr || s.also(head))) return &s;
  return nullptr;
}

std::string_view NoListingKind(std::string_view head) {
  const Signature* s = NoListingMatch(head);
  return s != nullptr ? s->kind : std::string_view();
}
