// ARC and PAK member lists, read from the member headers, and what the
// readers share.
#include <algorithm>
#include <cstring>

#include "cleaner/members.h"

namespace {

// Lists an archive's members without unpacking them. ReadEmbeddedMembers picks the reader by the
// first byte; ReadArcMembers then hops from header to header, skipping the packed data, until the
// end mark. Both fill the caller's table and, on failure, put the reason in `why`.
constexpr unsigned char kMark = 0x1a;
constexpr std::size_t kNameField = 13;
// Method 1 (ARC's oldest stored form) has no unpacked size in its header.
constexpr std::size_t kHeader = 29, kOldHeader = 25;
constexpr int kOldStored = 1;
// Methods 20 to 29 are ARC 6's information records (comments), no members.
constexpr int kFirstInfo = 20, kLastInfo = 29;

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}

}  // namespace

// On false the table may still hold the members read before the fault. Data that stops without an
// end mark counts as damaged.
bool ReadArcMembers(ArchiveBytes& file, MemberTable* table, std::string* why) {
  table->format = ArchiveFormat::kArc;
  table->members.clear();
  table->unpacked_size = 0;
  const std::uint64_t file_size = file.Size();
  for (std::uint64_t at = 0;;) {
    unsigned char h[kHeader];
    std::size_t got = 0;
    if (!file.ReadAt(at, h, sizeof h, &got, why)) return false;
    if (got < 2 || h[0] != kMark) {
      *why = at == 0 ? "no ARC or PAK archive"
                     : "damaged: no member header at byte " + std::to_string(at);
      return false;
    }
    const int method = h[1];
    if (method == 0) return true;
    const std::size_t header = method == kOldStored ? kOldHeader : kHeader;
    // Checked only now because the end mark is just two bytes long, so a short read there is no
    // damage.
    if (got < header) {
      *why = "damaged: cut short in a member header";
      return false;
    }
    const auto* name = reinterpret_cast<const char*>(h + 2);
    const std::size_t name_size = strnlen(name, kNameField);
    if (name_size == kNameField) {
      *why = "damaged: a member name without its end";
      return false;
    }
    const std::uint32_t packed = Get32(h + 15);
    // Testing `packed` first keeps the subtraction from wrapping below zero. In a 100-byte file
    // with a 29-byte header at 0, 71 packed bytes fit and 72 do not.
    if (packed > file_size || at + header > file_size - packed) {
      *why = "damaged: member " + ShownName(std::string_view(name, name_size)) + " is cut short";
      return false;
    }
    if (method < kFirstInfo || method > kLastInfo) {
      Member m;
      m.name.assign(name, name_size);
      m.date = Get16(h + 19);
      m.time = Get16(h + 21);
      m.crc = Get16(h + 23);
      // For method 1, bytes 25 to 28 are already the member's data; being stored, its packed size
      // is its size.
      m.size = method == kOldStored ? packed : Get32(h + 25);
      table->unpacked_size += m.size;
      table->members.push_back(std::move(m));
    }
    // Information records are stepped over here too, though not listed.
    at += header + packed;
  }
}

bool ReadEmbeddedMembers(ArchiveBytes& file, MemberTable* table, std::string* why) {
  unsigned char first = 0;
  std::size_t got = 0;
  if (!file.ReadAt(0, &first, 1, &got, why)) return false;
  if (got == 1 && first == kMark) return ReadArcMembers(file, table, why);
  // Not ARC's: a zip under an embedded archive's name is read as one.
  if (ReadZipMembers(file, table, why)) return true;
  *why = "damaged, or no ARC or PAK archive";
  return false;
}

std::string ShownName(std::string_view raw) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 128 up don't turn negative and pass for control characters. Byte
  // 0x1a comes out as \x1a.
  for (unsigned char c : raw) {
    if (c < 32 || c == 127) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
