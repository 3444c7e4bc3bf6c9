/*
 * Turns a Mark into a fixed 14-byte record and back, and keeps that record on an open file as an
 * extended attribute. PutMark encodes and writes; GetMark reads and lets DecodeMark judge the
 * bytes. Both coders share one layout, so they must change together.
 */
#include "archivers/marks.h"

#include <sys/xattr.h>

#include <cerrno>

namespace archiver {
namespace {

constexpr const char* kName = "user.trovex.zip";
constexpr unsigned char kDosMade = 1, kText = 2, kOwnEntry = 4, kHasTime = 8;

}  // namespace

void EncodeMark(const Mark& m, unsigned char (&out)[kMarkSize]) {
  out[0] = 'T';
  out[1] = 'Z';
  out[2] = static_cast<unsigned char>((m.dos_made ? kDosMade : 0) | (m.text ? kText : 0) |
                                      (m.own_entry ? kOwnEntry : 0) | (m.has_time ? kHasTime : 0));
  out[3] = m.host;
  out[4] = m.attributes;
  out[5] = 0;
  const auto t = static_cast<std::uint64_t>(static_cast<std::int64_t>(m.mtime));
  // Lowest byte first whatever the machine's order: 258 gives 2, 1, then six zeros.
  for (int k = 0; k < 8; ++k) out[6 + k] = static_cast<unsigned char>(t >> (8 * k));
}

bool DecodeMark(const unsigned char* data, std::size_t size, Mark* m) {
  // The size is tested first, so a short buffer is never indexed; on failure `*m` stays untouched.
  if (size != kMarkSize || data[0] != 'T' || data[1] != 'Z' || (data[2] & ~15u) != 0 ||
      data[5] != 0)
    return false;
  std::uint64_t t = 0;
  for (int k = 0; k < 8; ++k) t |= static_cast<std::uint64_t>(data[6 + k]) << (8 * k);
  m->dos_made = (data[2] & kDosMade) != 0;
  m->text = (data[2] & kText) != 0;
  m->own_entry = (data[2] & kOwnEntry) != 0;
  m->has_time = (data[2] & kHasTime) != 0;
  m->host = data[3];
  m->attributes = data[4];
  m->mtime = static_cast<std::time_t>(static_cast<std::int64_t>(t));
  return true;
}

void PutMark(int fd, const Mark& m) {
  unsigned char bytes[kMarkSize];
  EncodeMark(m, bytes);
  (void)fsetxattr(fd, kName, bytes, sizeof bytes, 0);
}

bool GetMark(int fd, Mark* m) {
  // The spare byte lets a 15-byte attribute be read whole and then fail the size check.
  unsigned char bytes[kMarkSize + 1];
  const ssize_t n = fgetxattr(fd, kName, bytes, sizeof bytes);
  return n > 0 && DecodeMark(bytes, static_cast<std::size_t>(n), m);
}

}  // namespace archiver
