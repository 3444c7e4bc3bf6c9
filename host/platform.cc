/*
 * Makes the host's services, which this object owns, and then lists them as plain pointers in the
 * one struct a program is given.
 */
#include "host/platform.h"

#include "host/clock.h"
#include "host/files.h"
#include "host/memory.h"
#include "host/speaker.h"
#include "host/terminal.h"

HostPlatform::HostPlatform(Needs needs) {
  output_ = MakeHostOutput(screen_);
  disk_ = MakeHostDisk();
  clock_ = std::make_unique<SystemClock>();
  if (needs.keyboard) keyboard_ = MakeHostKeyboard();
  if (needs.speaker) speaker_ = MakeHostSpeaker();
  if (needs.children) runner_ = MakeHostChildRunner(&screen_);
  if (needs.environment) memory_ = HostMemory();
  accounts_ = MakeHostAccounts();
  links_ = MakeHostLinks();

  // These pointers are borrowed: they hold only while this object lives, and a service that was
  // not asked for stays null.
  platform_.screen = &screen_;
  platform_.disk = disk_.get();
  platform_.clock = clock_.get();
  platform_.keyboard = keyboard_.get();
  platform_.speaker = speaker_.get();
  platform_.runner = runner_.get();
  platform_.memory = memory_.get();
  platform_.accounts = accounts_.get();
  platform_.links = links_.get();
  // Taken once here, so a later change of directory does not alter it.
  platform_.started_in_error = ProcessDirectory(&platform_.started_in);
}

HostPlatform::~HostPlatform() = default;
