/*
 * Serves reads from an image in memory, copying what remains there; a read at or past the end
 * succeeds with 0 bytes.
 */
#include "core/archive_bytes.h"

#include <algorithm>
#include <cstring>

bool MemoryBytes::ReadAt(std::uint64_t offset, void* into, std::size_t size, std::size_t* got,
                         std::string*) {
  *got = 0;
  if (offset >= bytes_.size()) return true;
  *got = static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
  std::memcpy(into, bytes_.data() + offset, *got);
  return true;
}
