// A clock that says what the test told it.
#ifndef TROVEX_TESTING_FAKE_CLOCK_H_
#define TROVEX_TESTING_FAKE_CLOCK_H_

#include "core/clock.h"

class FakeClock : public Clock {
 public:
  explicit FakeClock(DosDateTime t = {}) : now(t) {}
  DosDateTime Now() override { return now; }
  DosDateTime now;
};

#endif  // TROVEX_TESTING_FAKE_CLOCK_H_
