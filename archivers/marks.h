// What a zip member carried that a POSIX file cannot hold, kept on the
// unpacked file for the packer: a DOS-made member's DOS attributes (hidden,
// system, archive), its text flag and the host that made it; for a folder,
// whether the archive had an entry of its own for it, and the date to pack
// it with (a folder's own time changes as files come and go in it). The
// unpacker puts it on the file as the extended attribute user.trovex.zip
// where the file system takes one; it never goes into an archive as data.
#ifndef TROVEX_ARCHIVERS_MARKS_H_
#define TROVEX_ARCHIVERS_MARKS_H_

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace archiver {

struct Mark {
  bool dos_made = false;        // host, attributes and text are the member's
  std::uint8_t host = 0;        // 0 DOS, or another host that stores DOS attributes
  std::uint8_t attributes = 0;  // DOS's, as stored (read-only 0x01 ... archive 0x20)
  bool text = false;            // internal attributes bit 0
  bool own_entry = true;        // a folder: the archive had an entry for it
  bool has_time = false;        // a folder: pack it with `mtime`
  std::time_t mtime = 0;
};

// Puts `m` on the open file `fd`; quietly nothing where the file system
// takes no extended attributes (the packer's rule by mode applies then).
void PutMark(int fd, const Mark& m);
// The mark on `fd`, false when there is none or it does not read as one.
bool GetMark(int fd, Mark* m);

// The mark's bytes, and back: fixed fields, checked on reading.
constexpr std::size_t kMarkSize = 14;
void EncodeMark(const Mark& m, unsigned char (&out)[kMarkSize]);
bool DecodeMark(const unsigned char* data, std::size_t size, Mark* m);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_MARKS_H_
