#include "archivers/io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archivers/exit_codes.h"

namespace archiver {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;

}  // namespace

bool WriteAll(int fd, const void* data, std::size_t size, std::string_view what, Problem* p) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0) {
      if (errno == EINTR && !StopRequested()) continue;
      return FailErrno(p, what, errno);
    }
    if (n == 0) return FailErrno(p, what, ENOSPC);
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::vector<unsigned char>* out, std::string_view what, Problem* p) {
  struct stat st;
  std::size_t capacity = 64 * 1024;
  if (fstat(fd, &st) == 0 && st.st_size > 0) capacity = static_cast<std::size_t>(st.st_size) + 1;
  out->resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == out->size()) out->resize(out->size() * 2);
    const ssize_t n = read(fd, out->data() + used, out->size() - used);
    if (n < 0) {
      if (errno == EINTR && !StopRequested()) continue;
      return FailErrno(p, what, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  out->resize(used);
  return true;
}

OutFile::OutFile(int fd, std::string what) : fd_(fd), what_(std::move(what)) {
  buffer_.resize(kBufferSize);
}

bool OutFile::Put(const void* data, std::size_t size, Problem* p) {
  if (size == 0) return true;  // a folder's data, which may be no pointer at all
  offset_ += size;
  if (used_ + size <= buffer_.size()) {
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
    return true;
  }
  if (!Flush(p)) return false;
  if (size < buffer_.size() / 2) {
    std::memcpy(buffer_.data(), data, size);
    used_ = size;
    return true;
  }
  return WriteAll(fd_, data, size, what_, p);
}

bool OutFile::Flush(Problem* p) {
  const std::size_t used = used_;
  used_ = 0;
  return WriteAll(fd_, buffer_.data(), used, what_, p);
}

}  // namespace archiver
