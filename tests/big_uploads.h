// Crafted uploads as big as a sysop may be sent: many members, deep folders.
#ifndef TROVEX_TESTS_BIG_UPLOADS_H_
#define TROVEX_TESTS_BIG_UPLOADS_H_

#include <string>
#include <vector>

#include "tests/archive_util.h"

namespace big_uploads {

// `count` empty files, the end record's counts in Zip64 records once they
// no longer fit in 16 bits.
inline std::string ZipOfEmptyFiles(std::size_t count) {
  std::vector<crafted::ZipMember> members(count);
  for (std::size_t i = 0; i < count; ++i) members[i].name = "m" + std::to_string(i);
  std::string zip = crafted::Zip(members);
  if (count < 0xffff) return zip;
  const auto byte = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(zip[at]));
  };
  const std::size_t end = zip.size() - 22;
  const std::uint32_t cd_size =
      byte(end + 12) | byte(end + 13) << 8 | byte(end + 14) << 16 | byte(end + 15) << 24;
  zip.resize(end);
  const std::uint64_t cd_offset = zip.size() - cd_size, record = zip.size();
  zip += "PK\6\6";
  crafted::Put64(zip, 44);
  crafted::Put16(zip, 45);
  crafted::Put16(zip, 45);
  crafted::Put32(zip, 0);
  crafted::Put32(zip, 0);
  crafted::Put64(zip, count);
  crafted::Put64(zip, count);
  crafted::Put64(zip, cd_size);
  crafted::Put64(zip, cd_offset);
  zip += "PK\6\7";
  crafted::Put32(zip, 0);
  crafted::Put64(zip, record);
  crafted::Put32(zip, 1);
  zip += "PK\5\6";
  crafted::Put32(zip, 0);
  crafted::Put16(zip, 0xffff);
  crafted::Put16(zip, 0xffff);
  crafted::Put32(zip, cd_size);
  crafted::Put32(zip, static_cast<std::uint32_t>(cd_offset));
  crafted::Put16(zip, 0);
  return zip;
}

// One file under `depth` folders; with `folder_members` each folder is a
// member of its own too.
inline std::string ZipOfDepth(unsigned long depth, bool folder_members) {
  std::vector<crafted::ZipMember> members;
  std::string path;
  for (unsigned long level = 0; level < depth; ++level) {
    path += "d/";
    if (folder_members) members.push_back({path, "", crafted::kDir});
  }
  members.push_back({path + "f.txt", "F"});
  return crafted::Zip(members);
}

}  // namespace big_uploads

#endif  // TROVEX_TESTS_BIG_UPLOADS_H_
