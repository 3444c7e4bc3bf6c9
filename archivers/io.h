// Reading and writing through plain read() and write(), with every failure
// turned into a Problem, and a buffered output file.
#ifndef TROVEX_ARCHIVERS_IO_H_
#define TROVEX_ARCHIVERS_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/problem.h"

namespace archiver {

// Writes all `size` bytes; `what` names the file in a message.
bool WriteAll(int fd, const void* data, std::size_t size, std::string_view what, Problem* p);

// Reads from `fd` until `size` bytes are in or the file ends; how many
// came in `*got` (fewer than `size` only at the end).
bool ReadFull(int fd, void* into, std::size_t size, std::size_t* got, std::string_view what,
              Problem* p);

// An output file written in large pieces. The descriptor is the caller's.
class OutFile {
 public:
  OutFile(int fd, std::string what);
  bool Put(const void* data, std::size_t size, Problem* p);
  bool Put(std::string_view bytes, Problem* p) { return Put(bytes.data(), bytes.size(), p); }
  bool Flush(Problem* p);
  // Bytes put so far. The file is written from its start: an offset is
  // also a place in the file.
  std::uint64_t offset() const { return offset_; }
  // Puts `size` bytes over what was put from `at` on (all of them put before).
  bool PutAt(std::uint64_t at, const void* data, std::size_t size, Problem* p);
  bool PutAt(std::uint64_t at, std::string_view bytes, Problem* p) {
    return PutAt(at, bytes.data(), bytes.size(), p);
  }
  // Takes back everything put from `at` on; what is put next goes there.
  bool Rewind(std::uint64_t at, Problem* p);

 private:
  int fd_;
  std::string what_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_IO_H_
