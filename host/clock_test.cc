/*
 * Checks host times against their packed DOS words, there and back, with the C library's mktime as
 * the measure. Both directions use local time, so the expected words do not depend on the time
 * zone.
 */
#include "host/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(DosFileTime, PacksLocalTimeInTwoSecondSteps) {
  struct Case {
    int year, month, day, h, m, s;
    // 10:30:00 packs as 10 << 11 | 30 << 5 = 21440, and 1 March 1991 as 11 << 9 | 3 << 5 | 1 =
    // 5729.
    std::uint16_t time, date;
  } cases[] = {
      {1991, 3, 1, 10, 30, 0, 21440, 5729},
      {2000, 6, 15, 16, 0, 0, 32768, static_cast<std::uint16_t>((20 << 9) | (6 << 5) | 15)},
      {2020, 2, 29, 23, 59, 59, static_cast<std::uint16_t>(65536 - 16515),
       static_cast<std::uint16_t>((40 << 9) | (2 << 5) | 29)},
  };
  for (const Case& c : cases) {
    // The C library's own conversion, to hold ours to.
    tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.h;
    t.tm_min = c.m;
    t.tm_sec = c.s;
    // Negative lets mktime work out whether daylight saving time applies.
    t.tm_isdst = -1;
    DosFileTime d = DosFromUnix(mktime(&t));
    EXPECT_EQ(UnixTime({c.year, c.month, c.day, 0, c.h, c.m, c.s}), mktime(&t));
    EXPECT_EQ(d.time, c.time) << c.year << "-" << c.month << "-" << c.day;
    EXPECT_EQ(d.date, c.date) << c.year << "-" << c.month << "-" << c.day;
    // Compared as packed words, since an odd second is lost: 59 packs as 29 and comes back as 58.
    EXPECT_EQ(DosFromUnix(UnixFromDos(d)).time, d.time);
    EXPECT_EQ(DosFromUnix(UnixFromDos(d)).date, d.date);
  }
  EXPECT_EQ(DosFromUnix(0).date, (0 << 9) | (1 << 5) | 1) << "before 1980: the first DOS day";
  EXPECT_EQ(DosFromUnix(std::time_t{5'000'000'000}).date >> 9, 127) << "after 2107: the last";
}

}  // namespace
