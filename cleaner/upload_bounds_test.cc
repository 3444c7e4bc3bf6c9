// Uploads past what any upload may hold (members, depth of folders) are
// refused from their own member table, before an archiver sees them.
#include <gtest/gtest.h>

#include "cleaner/cleaner.h"
#include "core/archiver_exit.h"
#include "host/clock.h"
#include "testing/cleaner_world.h"
#include "tests/archive_util.h"

namespace cleaner_test {
namespace {

// `members` empty files, the end record moved into Zip64 records where
// their count no longer fits in 16 bits.
std::string ZipOfEmptyFiles(std::size_t count) {
  std::vector<crafted::ZipMember> members(count);
  for (std::size_t i = 0; i < count; ++i) members[i].name = "m" + std::to_string(i);
  std::string zip = crafted::Zip(members);
  if (count < 0xffff) return zip;
  const std::string end = zip.substr(zip.size() - 22);
  zip.resize(zip.size() - 22);
  const std::uint32_t cd_size =
      static_cast<unsigned char>(end[12]) | static_cast<unsigned char>(end[13]) << 8 |
      static_cast<unsigned char>(end[14]) << 16 |
      static_cast<std::uint32_t>(static_cast<unsigned char>(end[15])) << 24;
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

// One file under `depth` folders, each of them a member of its own.
std::string ZipOfDepth(unsigned long depth) {
  std::vector<crafted::ZipMember> members;
  std::string path;
  for (unsigned long level = 0; level < depth; ++level) {
    path += "d/";
    members.push_back({path, "", crafted::kDir});
  }
  members.push_back({path + "f.txt", "F"});
  return crafted::Zip(members);
}

class UploadBoundsTest : public CleanerWorld {
 protected:
  void SetUp() override {
    CleanerWorld::SetUp();
    ReadyForEntries();
  }
};

TEST_F(UploadBoundsTest, AnUploadPastTheBoundsDoesNotFitAndIsKeptUnopened) {
  const struct {
    const char* row;
    std::string zip;
    const char* said;  // empty: within the bounds, it is unpacked
  } rows[] = {
      {"one member too many", ZipOfEmptyFiles(archiver::kMaxMembers + 1),
       "  does not fit.. up.zip: it holds 100001 members, more than the 100000 taken"},
      {"as many members as are taken", ZipOfEmptyFiles(archiver::kMaxMembers), ""},
      {"one folder too deep", ZipOfDepth(archiver::kMaxFolderDepth + 1),
       "  does not fit.. up.zip: a member lies more than 256 folders deep, the most taken"},
      {"as deep as is taken", ZipOfDepth(archiver::kMaxFolderDepth), ""},
  };
  for (const auto& r : rows) {
    transcript_.lines.clear();
    runner_.calls.clear();
    File("up.zip", r.zip);
    SetFileDate(s_.here, "up.zip", 21440, 5729);
    const std::string bad = Exists(arcs_ + "/badfile.log") ? Read(arcs_ + "/badfile.log") : "";
    Entry("up.zip", 21440, 5729);
    StopCode([&] { ConvertCurrentEntry(s_); });
    if (*r.said == '\0') {
      EXPECT_FALSE(runner_.calls.empty()) << r.row;
      EXPECT_FALSE(transcript_.Has("  file kept as it is.. not noted in badfile list")) << r.row;
      continue;
    }
    EXPECT_TRUE(runner_.calls.empty()) << r.row;
    EXPECT_TRUE(transcript_.Has(r.said)) << r.row;
    EXPECT_TRUE(transcript_.Has("  file kept as it is.. not noted in badfile list")) << r.row;
    EXPECT_EQ(Read("up.zip"), r.zip) << r.row;
    EXPECT_EQ(Exists(arcs_ + "/badfile.log") ? Read(arcs_ + "/badfile.log") : "", bad) << r.row;
  }
}

}  // namespace
}  // namespace cleaner_test
