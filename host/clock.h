// The host's clock and its time of day for file times.
#ifndef TROVEX_HOST_CLOCK_H_
#define TROVEX_HOST_CLOCK_H_

#include <ctime>

#include "core/clock.h"

// The system clock, in local time.
class SystemClock : public Clock {
 public:
  DosDateTime Now() override;
};

// A host time (seconds since 1970) as the local date and time, and back;
// the day of the week is the host's, the hundredths are 0. A time the host
// cannot break down is the earliest DOS time.
DosDateTime LocalTime(std::time_t t);
std::time_t UnixTime(const DosDateTime& local);

// A host file time as DOS packs it: local time, in two-second steps;
// outside 1980-2107 the nearest time the words hold.
DosFileTime DosFromUnix(std::time_t t);
std::time_t UnixFromDos(DosFileTime d);

#endif  // TROVEX_HOST_CLOCK_H_
