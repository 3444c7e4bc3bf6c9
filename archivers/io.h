// Reading and writing whole buffers through plain read() and write(), with
// every failure turned into a Problem, and a buffered output file.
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

// Reads `fd` to its end into `out` (replacing what it held).
bool ReadAll(int fd, std::vector<unsigned char>* out, std::string_view what, Problem* p);

// An output file written in large pieces. The descriptor is the caller's.
class OutFile {
 public:
  OutFile(int fd, std::string what);
  bool Put(const void* data, std::size_t size, Problem* p);
  bool Put(std::string_view bytes, Problem* p) { return Put(bytes.data(), bytes.size(), p); }
  bool Flush(Problem* p);
  // Bytes put so far.
  std::uint64_t offset() const { return offset_; }

 private:
  int fd_;
  std::string what_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_IO_H_
