/*
 * Converts between Unix time and local DOS date fields by the C library's time zone rules; the
 * packed forms go through the same two conversions.
 */
#include <time.h>

#include "host/clock.h"

DosDateTime LocalTime(std::time_t when) {
  tm t;
  DosDateTime d;
  if (localtime_r(&when, &t) == nullptr) return d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.day_of_week = t.tm_wday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec;
  return d;
}

std::time_t UnixTime(const DosDateTime& local) {
  tm t{};
  t.tm_year = local.year - 1900;
  t.tm_mon = local.month - 1;
  t.tm_mday = local.day;
  t.tm_hour = local.hour;
  t.tm_min = local.minute;
  t.tm_sec = local.second;
  // Lets mktime work out whether summer time applies; 0 would put summer times an hour off.
  t.tm_isdst = -1;
  return mktime(&t);
}

DosDateTime SystemClock::Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  DosDateTime d = LocalTime(ts.tv_sec);
  if (d.second > 59) d.second = 59;  // a leap second
  // Rounds down: 987,654,321 ns gives 98, so the result stays within 0 to 99.
  d.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return d;
}

DosFileTime DosFromUnix(std::time_t when) { return PackDosFileTime(LocalTime(when)); }

std::time_t UnixFromDos(DosFileTime d) { return UnixTime(UnpackDosFileTime(d)); }
