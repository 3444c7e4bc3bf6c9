// cleaner's readers of an ARC or PAK archive's headers, over any bytes:
// each says why an archive is damaged or gives a list the rebuild check
// finds the same as itself; the embedded reader agrees with the one it
// picks by the first byte.
#include <cstdint>
#include <string>

#include "cleaner/members.h"
#include "cleaner/rebuild_check.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  MemoryBytes arc_file(bytes);
  MemberTable arc;
  std::string why;
  const bool read = ReadArcMembers(arc_file, &arc, &why);
  FUZZ_CHECK(read || !why.empty());
  if (read) {
    FUZZ_CHECK(arc.format == ArchiveFormat::kArc);
    for (const Member& m : arc.members) FUZZ_CHECK(m.kind == MemberKind::kFile);
    FUZZ_CHECK(CompareMembers(arc, {}, arc).empty());
  }
  MemoryBytes embedded_file(bytes);
  MemberTable embedded;
  std::string embedded_why;
  const bool embedded_read = ReadEmbeddedMembers(embedded_file, &embedded, &embedded_why);
  if (!bytes.empty() && bytes[0] == '\x1a') {
    FUZZ_CHECK(embedded_read == read);
    if (read) FUZZ_CHECK(embedded.members.size() == arc.members.size());
  }
  return 0;
}
