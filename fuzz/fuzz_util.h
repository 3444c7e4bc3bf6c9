// What the fuzz targets share: bytes as a file the text-file layer can
// open, the text-file rules written out plainly to hold the layer to, and
// a check that stops the run where it fails.
#ifndef TROVEX_FUZZ_FUZZ_UTIL_H_
#define TROVEX_FUZZ_FUZZ_UTIL_H_

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"
#include "host/files.h"
#include "host/textfile.h"

namespace fuzz {

// A failed expectation: say which and stop, so the fuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

// An in-memory file holding `bytes`, reachable by a name, so the layer
// opens it as it opens any file.
class MemFile {
 public:
  explicit MemFile(std::string_view bytes = {}) : fd_(memfd_create("fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0);
    Set(bytes);
  }
  ~MemFile() { close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  void Set(std::string_view bytes) {
    FUZZ_CHECK(ftruncate(fd_, 0) == 0);
    FUZZ_CHECK(pwrite(fd_, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  }
  std::string Bytes() const {
    std::string out;
    char buf[65536];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      FUZZ_CHECK(n >= 0);
      if (n == 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
      at += n;
    }
  }
  std::string name() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A file of its own name in the temp directory, for what a routine writes:
// the disk writes through no link, and a memory file's name is one.
class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/trovex-fuzz-XXXXXX";
    const int fd = mkstemp(name);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    name_ = name;
  }
  ~TempFile() { unlink(name_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::string Bytes() const {
    std::string out;
    FILE* f = std::fopen(name_.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
  }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The host's disk, where the files of a run lie.
inline DiskDir HostDir(const std::string& dir = "/") {
  static Disk* const disk = MakeHostDisk().release();
  return {disk, dir};
}

// Opens `file` for reading with a buffer of `buffer` bytes, so that lines
// and line ends fall across buffer edges.
inline void OpenSmall(TextFile& f, const MemFile& file, std::size_t buffer) {
  FUZZ_CHECK(TryReset(f, HostDir(), file.name()) == 0);
  f.buf.resize(buffer);
}

// The lines of a DOS text, as the rules read it: a line ends at CR, CR LF
// or LF; the text ends at the end or at the first byte 26; the first line
// is read before the first end test, so an empty text has one empty line.
inline std::vector<std::string> ModelLines(std::string_view bytes) {
  std::string_view text = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  std::size_t pos = 0;
  do {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end;
    if (pos < text.size()) {
      if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
      ++pos;
    }
  } while (pos < text.size());
  return lines;
}

// Bytes as a number from the first of them, for choosing among options.
inline std::size_t Take(std::string_view& data, std::size_t range) {
  if (data.empty() || range == 0) return 0;
  auto b = static_cast<unsigned char>(data.front());
  data.remove_prefix(1);
  return b % range;
}

}  // namespace fuzz

#endif  // TROVEX_FUZZ_FUZZ_UTIL_H_
