// What a program takes of its host, in one struct that each program's
// main, the benchmark drivers and the tests fill: the host's own services
// (HostPlatform), or doubles.
#ifndef TROVEX_HOST_PLATFORM_H_
#define TROVEX_HOST_PLATFORM_H_

#include <memory>
#include <string>

#include "core/clock.h"
#include "core/env.h"
#include "core/screen.h"
#include "core/speaker.h"
#include "host/accounts.h"
#include "host/child.h"
#include "host/disk.h"
#include "host/keyboard.h"
#include "host/links.h"

struct Platform {
  Screen* screen = nullptr;
  Disk* disk = nullptr;
  Clock* clock = nullptr;
  Keyboard* keyboard = nullptr;
  Speaker* speaker = nullptr;
  ChildRunner* runner = nullptr;
  const DosMemory* memory = nullptr;
  Accounts* accounts = nullptr;
  Links* links = nullptr;
  // Where the program was started, as the host names it ("." when it
  // cannot, and the DOS number of why in `started_in_error`).
  std::string started_in = ".";
  int started_in_error = 0;
};

// The host's services for a program, made in the order a program sets its
// screen up (the screen output first, so that every way out restores the
// terminal) and torn down in reverse. A program asks only for what it
// uses: the keyboard takes the terminal's input mode for the run.
class HostPlatform {
 public:
  struct Needs {
    bool keyboard = false;
    bool speaker = false;
    bool children = false;     // a child runner, whose output shows on the screen
    bool environment = false;  // the master environment in DOS memory
  };
  explicit HostPlatform(Needs needs);
  ~HostPlatform();
  HostPlatform(const HostPlatform&) = delete;
  HostPlatform& operator=(const HostPlatform&) = delete;

  const Platform& platform() const { return platform_; }

 private:
  // Torn down from the last to the first: the screen output restores the
  // terminal after all the rest.
  Screen screen_;
  std::unique_ptr<ScreenOutput> output_;
  std::unique_ptr<Disk> disk_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<Keyboard> keyboard_;
  std::unique_ptr<Speaker> speaker_;
  std::unique_ptr<ChildRunner> runner_;
  std::unique_ptr<MemoryImage> memory_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<Links> links_;
  Platform platform_;
};

#endif  // TROVEX_HOST_PLATFORM_H_
