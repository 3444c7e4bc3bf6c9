#include "core/clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <string>

namespace {

constexpr std::string_view kDayName[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};
constexpr std::string_view kMonthName[12] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};

Text TwoDigits(int n) { return n < 10 ? "0" + Decimal(n) : Decimal(n); }

}  // namespace

DosDateTime SystemClock::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  localtime_r(&ts.tv_sec, &t);
  DosDateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.day_of_week = t.tm_wday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec > 59 ? 59 : t.tm_sec;
  d.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return d;
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  std::string n(name);
  // Read and write, as DOS's access mode 2; never blocking on a FIFO.
  int fd = ::open(n.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Text TimeStamp(Clock& clock) {
  DosDateTime t = clock.Now();
  Text rest = ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second);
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

DosFileTime DosFromUnix(std::time_t when) {
  tm t;
  if (localtime_r(&when, &t) == nullptr) return {0, (0 << 9) | (1 << 5) | 1};
  int year = t.tm_year + 1900;
  if (year < 1980) return {0, (1 << 5) | 1};
  if (year > 2107)
    return {static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29),
            static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31)};
  int sec = t.tm_sec > 59 ? 59 : t.tm_sec;
  DosFileTime d;
  d.time = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (sec / 2));
  d.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  return d;
}

std::time_t UnixFromDos(DosFileTime d) {
  tm t{};
  t.tm_year = (d.date >> 9) + 80;
  t.tm_mon = ((d.date >> 5) & 15) - 1;
  t.tm_mday = d.date & 31;
  t.tm_hour = d.time >> 11;
  t.tm_min = (d.time >> 5) & 63;
  t.tm_sec = (d.time & 31) * 2;
  t.tm_isdst = -1;
  return mktime(&t);
}
