// A DOS packed date and time as a file system holds it. DOS tools stored
// fields out of range (second 60 or 62, minute 60, hour 24, day 0); the
// unpacker gives the file the instant they add up to, as mktime does, so
// 13:15:62 is 13:16:02 and 24:00:00 the next day's midnight. Whoever
// compares a stored stamp with a rebuilt one compares this form.
#ifndef TROVEX_CORE_DOS_STAMP_H_
#define TROVEX_CORE_DOS_STAMP_H_

#include <cstdint>

namespace dos_stamp {

struct Fields {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

constexpr Fields CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  Fields f;
  f.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  f.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  f.year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (f.month <= 2));
  return f;
}

// The fields the words hold, each as stored (month 0 to 15, day 0 to 31,
// hour 0 to 31, minute 0 to 63, second 0 to 62).
constexpr Fields Unpack(std::uint16_t date, std::uint16_t time) {
  return {1980 + (date >> 9), (date >> 5) & 15, date & 31,
          time >> 11,         (time >> 5) & 63, (time & 31) * 2};
}

// The same instant with every field in range, carried as mktime carries
// them (month 0 is the year before's December, day 0 the month before's
// last day); outside 1980-2107 the nearest stamp the words hold.
constexpr Fields Normalize(Fields f) {
  const std::int64_t months = static_cast<std::int64_t>(f.year) * 12 + (f.month - 1);
  const std::int64_t year = months >= 0 ? months / 12 : (months - 11) / 12;
  const auto month = static_cast<unsigned>(months - year * 12 + 1);
  const std::int64_t seconds = (DaysFromCivil(year, month, 1) + (f.day - 1)) * 86400 +
                               static_cast<std::int64_t>(f.hour) * 3600 + f.minute * 60 + f.second;
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const auto in_day = static_cast<int>(seconds - days * 86400);
  Fields out = CivilFromDays(days);
  out.hour = in_day / 3600;
  out.minute = in_day / 60 % 60;
  out.second = in_day % 60;
  if (out.year < 1980) return {1980, 1, 1, 0, 0, 0};
  if (out.year > 2107) return {2107, 12, 31, 23, 59, 58};
  return out;
}

struct Stamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  friend constexpr bool operator==(const Stamp&, const Stamp&) = default;
};

// The stored words as a file system holds them.
constexpr Stamp Normal(std::uint16_t date, std::uint16_t time) {
  const Fields f = Normalize(Unpack(date, time));
  return {static_cast<std::uint16_t>(f.hour << 11 | f.minute << 5 | f.second / 2),
          static_cast<std::uint16_t>((f.year - 1980) << 9 | f.month << 5 | f.day)};
}

}  // namespace dos_stamp

#endif  // TROVEX_CORE_DOS_STAMP_H_
