/*
 * Checks the carry of out-of-range DOS date and time fields in two ways. A table of stored words
 * with hand-worked results goes through Normal, which covers unpacking, carrying and packing
 * again. A sweep over many word pairs then compares Normalize with the C library's timegm and
 * gmtime_r, clamped to the years the words hold.
 */
#include "core/dos_stamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <tuple>

namespace {

// Seconds are halved, so odd ones round down. Hour up to 31, minute up to 63 and second up to 63
// fit their bits; anything larger would spill into the field above.
constexpr std::uint16_t Time(int h, int m, int s) {
  return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2);
}
constexpr std::uint16_t Date(int y, int mo, int d) {
  return static_cast<std::uint16_t>((y - 1980) << 9 | mo << 5 | d);
}

struct Case {
  const char* what;
  std::uint16_t date, time;  // as stored
  std::uint16_t want_date, want_time;
};

// In the row with every time field at its top, 31:63:62 adds up to 32:04:02, so 28 February 1996
// becomes 08:04:02 on the 29th, 1996 being a leap year.
TEST(DosStamp, FieldsOutOfRangeCarryIntoTheNextOne) {
  const Case cases[] = {
      {"in range", Date(1994, 3, 7), Time(13, 15, 58), Date(1994, 3, 7), Time(13, 15, 58)},
      {"62 seconds", Date(1994, 3, 7), Time(13, 15, 62), Date(1994, 3, 7), Time(13, 16, 2)},
      {"second 60", Date(1994, 3, 7), Time(13, 59, 60), Date(1994, 3, 7), Time(14, 0, 0)},
      {"minute 60", Date(1994, 3, 7), Time(2, 60, 0), Date(1994, 3, 7), Time(3, 0, 0)},
      {"minute 63", Date(1994, 3, 7), Time(2, 63, 0), Date(1994, 3, 7), Time(3, 3, 0)},
      {"hour 24", Date(1994, 3, 7), Time(24, 0, 0), Date(1994, 3, 8), Time(0, 0, 0)},
      {"hour 24, last of the year", Date(1994, 12, 31), Time(24, 0, 0), Date(1995, 1, 1),
       Time(0, 0, 0)},
      {"hour 31, minute 63, second 62", Date(1996, 2, 28), Time(31, 63, 62), Date(1996, 2, 29),
       Time(8, 4, 2)},
      {"day 0", Date(1994, 3, 0), Time(12, 0, 0), Date(1994, 2, 28), Time(12, 0, 0)},
      {"31 February", Date(1995, 2, 31), Time(12, 0, 0), Date(1995, 3, 3), Time(12, 0, 0)},
      {"month 13", Date(1994, 13, 1), Time(12, 0, 0), Date(1995, 1, 1), Time(12, 0, 0)},
      {"month 0", Date(1994, 0, 15), Time(12, 0, 0), Date(1993, 12, 15), Time(12, 0, 0)},
      {"before 1980", Date(1980, 0, 15), Time(12, 0, 0), Date(1980, 1, 1), Time(0, 0, 0)},
      {"after 2107", Date(2107, 12, 31), Time(24, 0, 0), Date(2107, 12, 31), Time(23, 59, 58)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dos_stamp::Stamp got = dos_stamp::Normal(c.date, c.time);
    EXPECT_EQ(got.date, c.want_date);
    EXPECT_EQ(got.time, c.want_time);
  }
}

// The unpacker gives the file what mktime makes of the stored fields; in a
// zone without summer time that is timegm's reading. Every date and time
// word of a sweep agrees.
TEST(DosStamp, AgreesWithTheCLibrarysCarry) {
  // The counters are wider than 16 bits because a 16-bit one would wrap before reaching 0x10000
  // and never end the loop. Odd steps keep the low bits changing.
  for (unsigned date = 0; date < 0x10000; date += 37) {
    for (unsigned time = 0; time < 0x10000; time += 251) {
      const dos_stamp::Fields f =
          dos_stamp::Unpack(static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(time));
      struct tm tm = {};
      tm.tm_year = f.year - 1900;
      // Months count from 0 here, so a stored month 0 becomes -1, which timegm carries back to
      // December.
      tm.tm_mon = f.month - 1;
      tm.tm_mday = f.day;
      tm.tm_hour = f.hour;
      tm.tm_min = f.minute;
      tm.tm_sec = f.second;
      const time_t t = timegm(&tm);
      struct tm back = {};
      ASSERT_NE(gmtime_r(&t, &back), nullptr);
      dos_stamp::Fields want{back.tm_year + 1900, back.tm_mon + 1, back.tm_mday,
                             back.tm_hour,        back.tm_min,     back.tm_sec};
      // The C library knows no such limits: date word 0 is month 0, day 0 of 1980, which it reads
      // as 30 November 1979.
      if (want.year < 1980) want = {1980, 1, 1, 0, 0, 0};
      if (want.year > 2107) want = {2107, 12, 31, 23, 59, 58};
      const dos_stamp::Fields got = dos_stamp::Normalize(f);
      ASSERT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second),
                std::tie(want.year, want.month, want.day, want.hour, want.minute, want.second))
          << "date " << date << " time " << time;
    }
  }
}

}  // namespace
