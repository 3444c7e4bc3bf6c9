// File existence, the clock, and the date and time texts of the log headers.
#ifndef TROVEX_COMMON_CLOCK_H_
#define TROVEX_COMMON_CLOCK_H_

#include <cstdint>
#include <ctime>
#include <string_view>

#include "core/text.h"

// The clock's date and time as DOS reports them.
struct DosDateTime {
  int year = 1980, month = 1, day = 1, day_of_week = 2;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual DosDateTime Now() = 0;
};

// The system clock, in local time.
class SystemClock : public Clock {
 public:
  DosDateTime Now() override;
};

// A clock that says what the test told it.
class FakeClock : public Clock {
 public:
  explicit FakeClock(DosDateTime t = {}) : now(t) {}
  DosDateTime Now() override { return now; }
  DosDateTime now;
};

// True when the file opens for reading and writing, as DOS's open with
// access mode 2: a read-only file or a directory counts as missing.
bool FileExists(std::string_view name);

Text TimeStamp(Clock& clock);  // "1:30:00 p.m." with the rules' padding
Text DateStamp(Clock& clock);  // "Sunday January 5, 1992"

// DOS packed file time and date, as in a directory entry.
struct DosFileTime {
  std::uint16_t time = 0;  // hours 15-11, minutes 10-5, seconds/2 4-0
  std::uint16_t date = 0;  // year-1980 15-9, month 8-5, day 4-0
};
// Local time, in two-second steps; outside 1980-2107 the nearest time it holds.
DosFileTime DosFromUnix(std::time_t t);
std::time_t UnixFromDos(DosFileTime d);

#endif  // TROVEX_COMMON_CLOCK_H_
