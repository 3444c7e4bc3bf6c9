// What an archive says it holds: its member table, read from the archive
// itself (a zip's central directory, an ARC or PAK archive's member
// headers), never from what an unpacker made of it. The cleaner checks a
// rebuilt zip against the old one with these before the old one goes.
#ifndef TROVEX_CLEANER_MEMBERS_H_
#define TROVEX_CLEANER_MEMBERS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive_bytes.h"

enum class MemberKind { kFile, kFolder, kLink };

struct Member {
  std::string name;  // the raw name bytes; a zip's folders end in "/"
  MemberKind kind = MemberKind::kFile;
  std::uint64_t size = 0;  // unpacked
  std::uint32_t crc = 0;   // CRC-32 for zip members, ARC's CRC-16 for ARC's
  std::uint16_t time = 0;  // DOS packed time and date, as stored
  std::uint16_t date = 0;
  // A DOS volume label (attribute 0x08) of no data: it names a disk, holds
  // no file, and DOS tools leave it out when they unpack.
  bool volume_label = false;
};

enum class ArchiveFormat { kZip, kArc };

struct MemberTable {
  ArchiveFormat format = ArchiveFormat::kZip;
  std::vector<Member> members;      // in the archive's order
  std::uint64_t unpacked_size = 0;  // what unpacking it all writes, as declared
};

// A zip's member table, from its central directory: libzip reads it, and
// the raw name bytes and DOS time fields are taken from the directory
// records themselves (libzip turns the time into local calendar time and
// shows a NUL in a name as a blank). False with the reason when the archive
// is damaged or no zip.
bool ReadZipMembers(ArchiveBytes& file, MemberTable* table, std::string* why);

// How many members a zip's end record says its central directory holds,
// read without the directory itself: an upload's size can be judged
// before its table takes any memory. False with the reason when the end
// record is damaged.
bool CountZipMembers(ArchiveBytes& file, std::uint64_t* count, std::string* why);

// An ARC or PAK archive's member list from its headers: mark byte 26,
// method, 13-byte name, packed size, date, time, CRC-16 and (for methods
// above 1) the unpacked size, the members' data skipped; method 0 ends it,
// and what PAK keeps after that end mark is not a member.
bool ReadArcMembers(ArchiveBytes& file, MemberTable* table, std::string* why);

// An embedded archive's member list, whichever of the two it is by its
// first bytes (an ARC header begins with byte 26).
bool ReadEmbeddedMembers(ArchiveBytes& file, MemberTable* table, std::string* why);

// Every file member of the zip `file` (whose table is `table`) read
// through and checked as unzipping checks it (its method, its CRC-32),
// without writing it anywhere; one packed by a method libzip cannot decode
// is passed over. The bytes of each member `keep` picks are handed to
// `kept` (not those passed over). False with the reason at the first that
// does not read.
bool CheckZipData(ArchiveBytes& file, const MemberTable& table,
                  const std::function<bool(const Member&)>& keep,
                  const std::function<void(const Member&, std::string bytes)>& kept,
                  std::string* why);

// The CRC-32 of all of `file`, as a zip's table records it.
bool FileCrc32(ArchiveBytes& file, std::uint32_t* crc, std::string* why);

// A name as the screen and the log show it: bytes below 32 and 127 as
// "\xNN", so a name cannot break a line.
std::string ShownName(std::string_view raw);

#endif  // TROVEX_CLEANER_MEMBERS_H_
