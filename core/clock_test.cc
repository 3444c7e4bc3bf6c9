/*
 * Checks the time and date texts against fixed readings of a fake clock.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace {

TEST(TimeStamp, TwelveHourClock) {
  // The hours sit on both sides of the changes: midnight, noon, 1 p.m., and 9 against 10 p.m.,
  // where the padding blank ends.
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
  // The fourth value is the day of the week, 0 for Sunday; the time fields keep their defaults.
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

}  // namespace
