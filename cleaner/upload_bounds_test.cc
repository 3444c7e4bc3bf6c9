// Uploads past what any upload may hold (members, depth of folders) are
// refused from their own member table, before an archiver sees them.
#include <gtest/gtest.h>

#include "cleaner/cleaner.h"
#include "core/archiver_exit.h"
#include "host/clock.h"
#include "testing/cleaner_world.h"
#include "tests/big_uploads.h"

namespace cleaner_test {
namespace {

using big_uploads::ZipOfEmptyFiles;

std::string ZipOfDepth(unsigned long depth) { return big_uploads::ZipOfDepth(depth, true); }

class UploadBoundsTest : public CleanerWorld {
 protected:
  void SetUp() override {
    CleanerWorld::SetUp();
    ReadyForEntries();
  }
};

// The runner's recorded calls tell whether an archiver was started at all: a refused zip must
// leave them empty, a zip exactly at a bound must not. kMaxMembers + 1 gives the 100001 of the
// first message.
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
    // The file gets the very words its entry carries: 21440 is 10:30:00 (10 << 11 | 30 << 5), 5729
    // is 1 March 1991 (11 << 9 | 3 << 5 | 1).
    SetFileDate(s_.here, "up.zip", 21440, 5729);
    // Earlier rows may have written to the log, so its text is taken before the row's work and
    // compared after it; a log that is not there counts as empty.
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
