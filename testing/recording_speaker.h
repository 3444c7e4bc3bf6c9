// A speaker that records what it was told and never waits.
#ifndef TROVEX_TESTING_RECORDING_SPEAKER_H_
#define TROVEX_TESTING_RECORDING_SPEAKER_H_

#include <vector>

#include "core/speaker.h"

class RecordingSpeaker : public Speaker {
 public:
  struct Event {
    enum Kind { kSound, kNoSound, kDelay } kind;
    int value;  // Hz for kSound, ms for kDelay
    friend bool operator==(const Event&, const Event&) = default;
  };
  void Sound(int hz) override { events.push_back({Event::kSound, hz}); }
  void NoSound() override { events.push_back({Event::kNoSound, 0}); }
  void Delay(int ms) override { events.push_back({Event::kDelay, ms}); }
  std::vector<Event> events;
};

#endif  // TROVEX_TESTING_RECORDING_SPEAKER_H_
