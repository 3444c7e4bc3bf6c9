// An archive's bytes read at any offset, wherever they are: a file on the
// host's disk (host/archive_disk.h) or an image in memory.
#ifndef TROVEX_CORE_ARCHIVE_BYTES_H_
#define TROVEX_CORE_ARCHIVE_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ArchiveBytes {
 public:
  virtual ~ArchiveBytes() = default;
  virtual std::uint64_t Size() const = 0;
  // Reads up to `size` bytes at `offset` into `into`; how many in `*got`,
  // fewer only at the end of the file. False (with a reason) on a read error.
  virtual bool ReadAt(std::uint64_t offset, void* into, std::size_t size, std::size_t* got,
                      std::string* why) = 0;
};

// An archive image in memory (tests, and archives read whole).
class MemoryBytes : public ArchiveBytes {
 public:
  explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  bool ReadAt(std::uint64_t offset, void* into, std::size_t size, std::size_t* got,
              std::string* why) override;

 private:
  std::string_view bytes_;
};

#endif  // TROVEX_CORE_ARCHIVE_BYTES_H_
