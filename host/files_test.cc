/*
 * Checks the file calls on real files in a scratch directory: a date set from DOS words reads back
 * as the same words, a missing file is not created, and the existence test needs both read and
 * write access.
 */
#include "host/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/clock.h"
#include "tests/e2e_util.h"

namespace {

struct DateCase {
  const char* name;
  std::uint16_t time, date;
};

TEST(SetFileDate, ModificationTimeFromTheWords) {
  // Time is hour << 11, minute << 5 and seconds halved: 21440 = 20480 + 960, so 10:30:00. Date is
  // (year - 1980) << 9, month << 5 and day: 5729 = 5632 + 96 + 1. The last row is 09:07:58 on 29
  // February 2024.
  const DateCase cases[] = {
      {"morning", 21440, 5729},                  // 10:30:00, 1 March 1991
      {"from 16:00 on", 0x8000, 5729},           // 16:00:00
      {"last step of the day", 0xBF7D, 0x5B9F},  // 23:59:58
      {"odd seconds step", (9 << 11) | (7 << 5) | 29, (44 << 9) | (2 << 5) | 29},
  };
  e2e::TempDir dir;
  std::string f = dir / "a.zip";
  e2e::WriteFile(f, "zip");
  for (const DateCase& c : cases) {
    SetFileDate(f, c.time, c.date);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, UnixFromDos({c.time, c.date})) << c.name;
    DosFileTime back = DosFromUnix(st.st_mtime);
    EXPECT_EQ(back.time, c.time) << c.name;
    EXPECT_EQ(back.date, c.date) << c.name;
  }
  EXPECT_EQ(e2e::ReadFile(f), "zip");
}

TEST(SetFileDate, MissingFileIsLeftAlone) {
  e2e::TempDir dir;
  SetFileDate(dir / "missing.zip", 21440, 5729);
  EXPECT_FALSE(e2e::Exists(dir / "missing.zip"));
}

TEST(FileExists, OpensForReadingAndWriting) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "file", "x");
  e2e::WriteFile(dir / "ro", "x");
  ASSERT_EQ(chmod((dir / "ro").c_str(), 0444), 0);
  EXPECT_TRUE(FileExists(dir / "file"));
  EXPECT_FALSE(FileExists(dir / "missing"));
  EXPECT_FALSE(FileExists(dir / "nodir/file"));
  EXPECT_FALSE(FileExists(dir.path())) << "a directory is no file";
  EXPECT_FALSE(FileExists(""));
  // Root passes over permission bits, so this check holds only for other users.
  if (geteuid() != 0) {
    EXPECT_FALSE(FileExists(dir / "ro")) << "read-only counts as missing";
  }
  EXPECT_EQ(e2e::ReadFile(dir / "file"), "x");
}

}  // namespace
