// The clock as DOS reports it, the date and time texts of the log headers,
// and DOS's packed file time and date.
#ifndef TROVEX_CORE_CLOCK_H_
#define TROVEX_CORE_CLOCK_H_

#include <cstdint>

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

Text TimeStamp(Clock& clock);  // "1:30:00 p.m." with the rules' padding
Text DateStamp(Clock& clock);  // "Sunday January 5, 1992"

// DOS packed file time and date, as in a directory entry.
struct DosFileTime {
  std::uint16_t time = 0;  // hours 15-11, minutes 10-5, seconds/2 4-0
  std::uint16_t date = 0;  // year-1980 15-9, month 8-5, day 4-0
};
// A date and time in two-second steps; outside 1980-2107 the nearest one
// the words hold. The day of the week and the hundredths play no part.
DosFileTime PackDosFileTime(const DosDateTime& t);
DosDateTime UnpackDosFileTime(DosFileTime d);

#endif  // TROVEX_CORE_CLOCK_H_
