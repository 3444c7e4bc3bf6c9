#include "host/disk.h"

#include <vector>

#include "host/halt.h"

namespace {

// As large as the text files' own buffer.
constexpr std::size_t kCopyBuffer = 256 * 1024;

}  // namespace

int CopyThroughBuffer(DiskFile& from, DiskFile& to, Copied* done) {
  std::vector<char> buf(kCopyBuffer);
  for (;;) {
    SafePoint();  // a long copy takes a signal every piece
    std::size_t got = 0;
    if (int rc = from.Read(buf.data(), buf.size(), &got)) {
      done->reading = true;
      return rc;
    }
    if (got == 0) return kDosOk;
    // A disk that takes part of a piece is asked again for the rest.
    for (std::size_t put = 0, wrote = 0; put < got; put += wrote) {
      if (int rc = to.Write(buf.data() + put, got - put, &wrote)) return rc;
      done->bytes += wrote;
    }
  }
}
