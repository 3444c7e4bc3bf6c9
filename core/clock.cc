/*
 * Turns a clock's reading into the log's time and date texts, and converts dates and times to and
 * from DOS's two packed 16-bit words. Each text takes a single reading of the clock, so its parts
 * agree.
 */
#include "core/clock.h"

#include <string>

namespace {

constexpr std::string_view kDayName[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthName[12] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};

Text TwoDigits(int n) { return n < 10 ? "0" + Decimal(n) : Decimal(n); }

}  // namespace

Text TimeStamp(Clock& clock) {
  DosDateTime t = clock.Now();
  Text rest = ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
  // 13:30:00 becomes ' 1:30:00 p.m.': afternoon hours below 10 are padded to two columns. Hours 0
  // to 12 go out as they are, so midnight reads 0 and 9 a.m. has no blank.
  if (t.hour > 12) {
    int h = t.hour - 12;
    return (h < 10 ? " " + Decimal(h) : Decimal(h)) + rest + " p.m.";
  }
  return Decimal(t.hour) + rest + (t.hour == 12 ? " p.m." : " a.m.");
}

Text DateStamp(Clock& clock) {
  DosDateTime t = clock.Now();
  return Text(kDayName[t.day_of_week % 7]) + " " + kMonthName[(t.month + 11) % 12] + " " +
         Decimal(t.day) + ", " + Decimal(t.year);
}

DosFileTime PackDosFileTime(const DosDateTime& t) {
  // The earliest date is 1 January 1980, as month and day count from 1.
  if (t.year < 1980) return {0, (1 << 5) | 1};
  if (t.year > 2107)
    return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
            static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
  int sec = t.second > 59 ? 59 : t.second;
  DosFileTime d;
  // Halving drops the odd second: 59 is stored as 29 and unpacks as 58.
  d.time = static_cast<std::uint16_t>((t.hour << 11) | (t.minute << 5) | (sec / 2));
  d.date = static_cast<std::uint16_t>(((t.year - 1980) << 9) | (t.month << 5) | t.day);
  return d;
}

DosDateTime UnpackDosFileTime(DosFileTime d) {
  DosDateTime t;
  t.year = (d.date >> 9) + 1980;
  t.month = (d.date >> 5) & 15;
  t.day = d.date & 31;
  t.hour = d.time >> 11;
  t.minute = (d.time >> 5) & 63;
  t.second = (d.time & 31) * 2;
  return t;
}
