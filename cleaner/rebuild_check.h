// The check a rebuilt archive passes before the old one goes: its member
// table against the old one's, each converted embedded archive expected as
// the zip made of it.
#ifndef TROVEX_CLEANER_REBUILD_CHECK_H_
#define TROVEX_CLEANER_REBUILD_CHECK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cleaner/members.h"

// An embedded archive that was converted: its path in the tree it lay in
// ("SUB/X.ARC"), and the zip made of it ("SUB/X.ZIP") as it was when its
// own members had been checked against the embedded archive's list.
struct ConvertedArchive {
  std::string old_name;
  std::string zip_name;
  std::uint64_t zip_size = 0;
  std::uint32_t zip_crc = 0;
};

// Empty when `rebuilt` holds what `old` held: every file and link under
// the same raw name, of the same kind and size, and, where `old` is a zip,
// with the same CRC-32 and DOS date and time as a file system holds them
// (fields out of range carried, as the unpacker carries them); an ARC or
// PAK list gives names and sizes only; a converted embedded archive as its
// zip, of the size and CRC-32 recorded; nothing added but folder entries.
// A volume label of the old table may be missing: unpacking leaves it out.
// Otherwise what differed, as a line for the screen and the run log.
std::string CompareMembers(const MemberTable& old, const std::vector<ConvertedArchive>& converted,
                           const MemberTable& rebuilt);
// The same, with `notes` given a line for each allowed difference the
// sysop should see on screen and in the run log ("volume label "X" left
// out"), in the old table's order, also when something differed.
std::string CompareMembers(const MemberTable& old, const std::vector<ConvertedArchive>& converted,
                           const MemberTable& rebuilt, std::vector<std::string>* notes);

#endif  // TROVEX_CLEANER_REBUILD_CHECK_H_
