#include "core/clock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e_util.h"

namespace {

TEST(TimeStamp, TwelveHourClock) {
  struct Case {
    int h, m, s;
    const char* text;
  } cases[] = {
      {0, 5, 9, "0:05:09 a.m."},    {9, 0, 0, "9:00:00 a.m."},     {11, 59, 59, "11:59:59 a.m."},
      {12, 0, 0, "12:00:00 p.m."},  {13, 30, 0, " 1:30:00 p.m."},  {21, 1, 2, " 9:01:02 p.m."},
      {22, 10, 0, "10:10:00 p.m."}, {23, 59, 59, "11:59:59 p.m."},
  };
  for (const Case& c : cases) {
    FakeClock clock(DosDateTime{1992, 1, 5, 0, c.h, c.m, c.s, 0});
    EXPECT_EQ(TimeStamp(clock), c.text) << c.h << ":" << c.m << ":" << c.s;
  }
}

TEST(DateStamp, DayMonthDayYear) {
  struct Case {
    DosDateTime t;
    const char* text;
  } cases[] = {
      {{1992, 1, 5, 0}, "Sunday January 5, 1992"},
      {{1999, 12, 31, 5}, "Friday December 31, 1999"},
      {{1992, 1, 1, 3}, "Wednesday January 1, 1992"},
  };
  for (const Case& c : cases) {
    FakeClock clock(c.t);
    EXPECT_EQ(DateStamp(clock), c.text);
  }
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
  if (geteuid() != 0) {
    EXPECT_FALSE(FileExists(dir / "ro")) << "read-only counts as missing";
  }
  EXPECT_EQ(e2e::ReadFile(dir / "file"), "x");
}

TEST(DosFileTime, PacksLocalTimeInTwoSecondSteps) {
  struct Case {
    int year, month, day, h, m, s;
    std::uint16_t time, date;
  } cases[] = {
      {1991, 3, 1, 10, 30, 0, 21440, 5729},
      {2000, 6, 15, 16, 0, 0, 32768, static_cast<std::uint16_t>((20 << 9) | (6 << 5) | 15)},
      {2020, 2, 29, 23, 59, 59, static_cast<std::uint16_t>(65536 - 16515),
       static_cast<std::uint16_t>((40 << 9) | (2 << 5) | 29)},
  };
  for (const Case& c : cases) {
    tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.h;
    t.tm_min = c.m;
    t.tm_sec = c.s;
    t.tm_isdst = -1;
    DosFileTime d = DosFromUnix(mktime(&t));
    EXPECT_EQ(d.time, c.time) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(d.date, c.date) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(DosFromUnix(UnixFromDos(d)).time, d.time);
    EXPECT_EQ(DosFromUnix(UnixFromDos(d)).date, d.date);
  }
  EXPECT_EQ(DosFromUnix(0).date, (0 << 9) | (1 << 5) | 1) << "before 1980: the first DOS day";
  EXPECT_EQ(DosFromUnix(std::time_t{5'000'000'000}).date >> 9, 127) << "after 2107: the last";
}

}  // namespace
