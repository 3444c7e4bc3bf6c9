// cleaner's reader of a zip's member table, over any bytes: it says why an
// archive is damaged or gives a table, whose declared sizes add up, and
// which the rebuild check finds the same as itself.
#include <cstdint>
#include <string>

#include "cleaner/members.h"
#include "cleaner/rebuild_check.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryBytes file(std::string_view(reinterpret_cast<const char*>(data), size));
  MemberTable table;
  std::string why;
  if (!ReadZipMembers(file, &table, &why)) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }
  std::uint64_t sum = 0;
  for (const Member& m : table.members) {
    sum += m.size;
    FUZZ_CHECK(!m.volume_label || (m.size == 0 && m.kind == MemberKind::kFile));
  }
  FUZZ_CHECK(sum == table.unpacked_size);
  std::vector<std::string> notes;
  FUZZ_CHECK(CompareMembers(table, {}, table, &notes).empty());
  FUZZ_CHECK(notes.empty());
  return 0;
}
