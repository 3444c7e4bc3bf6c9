/*
 * Moves whole blocks through calls that may transfer less than asked or be interrupted, and
 * collects small writes in a 1 MiB buffer. In OutFile, offset_ counts all bytes put and used_
 * those still in the buffer, so offset_ - used_ is where the file itself ends. Put, PutAt and
 * Rewind all depend on that split. The last bytes reach the file only through a final Flush, which
 * the caller must make.
 */
#include "archivers/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/archiver_exit.h"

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
    // Without this a write that takes nothing would loop for ever.
    if (n == 0) return FailErrno(p, what, ENOSPC);
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadFull(int fd, void* into, std::size_t size, std::size_t* got, std::string_view what,
              Problem* p) {
  char* at = static_cast<char*>(into);
  *got = 0;
  while (*got < size) {
    const ssize_t n = read(fd, at + *got, size - *got);
    if (n < 0) {
      if (errno == EINTR && !StopRequested()) continue;
      return FailErrno(p, what, errno);
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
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
  // The buffer is empty now: less than half of it is collected again, a larger block goes straight
  // to the file.
  if (size < buffer_.size() / 2) {
    std::memcpy(buffer_.data(), data, size);
    used_ = size;
    return true;
  }
  return WriteAll(fd_, data, size, what_, p);
}

bool OutFile::Flush(Problem* p) {
  const std::size_t used = used_;
  // Reset before the write, so bytes of a failed flush are not written again later.
  used_ = 0;
  return WriteAll(fd_, buffer_.data(), used, what_, p);
}

bool OutFile::PutAt(std::uint64_t at, const void* data, std::size_t size, Problem* p) {
  const char* from = static_cast<const char*>(data);
  // With offset_ 1000 and used_ 200 the buffer begins at 800: 20 bytes at 790 are 10 by pwrite,
  // which leaves the write position alone, and 10 in the buffer.
  const std::uint64_t buffered_from = offset_ - used_;
  // What lies before the buffer is in the file already.
  while (size > 0 && at < buffered_from) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffered_from - at));
    const ssize_t n = pwrite(fd_, from, piece, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR && !StopRequested()) continue;
      return FailErrno(p, what_, errno);
    }
    if (n == 0) return FailErrno(p, what_, ENOSPC);
    at += static_cast<std::uint64_t>(n);
    from += n;
    size -= static_cast<std::size_t>(n);
  }
  if (size > 0) std::memcpy(buffer_.data() + (at - buffered_from), from, size);
  return true;
}

bool OutFile::Rewind(std::uint64_t at, Problem* p) {
  // Flushed first so that the cut applies to everything put.
  if (!Flush(p)) return false;
  if (ftruncate(fd_, static_cast<off_t>(at)) != 0 ||
      lseek(fd_, static_cast<off_t>(at), SEEK_SET) < 0)
    return FailErrno(p, what_, errno);
  offset_ = at;
  return true;
}

}  // namespace archiver
