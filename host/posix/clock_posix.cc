#include <time.h>

#include "host/clock.h"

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

DosFileTime DosFromUnix(std::time_t when) {
  tm t;
  // A time the host cannot break down is as early as any.
  if (localtime_r(&when, &t) == nullptr) return PackDosFileTime(DosDateTime{});
  DosDateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec;
  return PackDosFileTime(d);
}

std::time_t UnixFromDos(DosFileTime d) {
  DosDateTime u = UnpackDosFileTime(d);
  tm t{};
  t.tm_year = u.year - 1900;
  t.tm_mon = u.month - 1;
  t.tm_mday = u.day;
  t.tm_hour = u.hour;
  t.tm_min = u.minute;
  t.tm_sec = u.second;
  t.tm_isdst = -1;
  return mktime(&t);
}
