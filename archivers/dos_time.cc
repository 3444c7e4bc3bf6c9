#include "archivers/dos_time.h"

#include "core/dos_stamp.h"

namespace archiver {

DosStamp ToDos(std::time_t t) {
  struct tm tm = {};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
  if (tm.tm_year > 207) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  DosStamp s;
  // A leap second, 60, would give 30 and is held at 29, meaning 58 seconds.
  s.time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 |
                                      (tm.tm_sec / 2 > 29 ? 29 : tm.tm_sec / 2));
  s.date = static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  return s;
}

std::time_t FromDos(std::uint16_t date, std::uint16_t time) {
  // Fields out of range carried first, so that the check in cleaner and
  // this unpacker agree on the instant.
  const dos_stamp::Fields f = dos_stamp::Normalize(dos_stamp::Unpack(date, time));
  struct tm tm = {};
  tm.tm_year = f.year - 1900;
  tm.tm_mon = f.month - 1;
  tm.tm_mday = f.day;
  tm.tm_hour = f.hour;
  tm.tm_min = f.minute;
  tm.tm_sec = f.second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace archiver
