/*
 * Checks the exact sequence of calls PlayTune makes on a Speaker. A RecordingSpeaker collects them
 * as events, small helpers build the expected ones, and both lists are turned into text before
 * they are compared, so that a mismatch can be read at once.
 */
#include "core/speaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recording_speaker.h"

namespace {

using Event = RecordingSpeaker::Event;

Event S(int hz) { return {Event::kSound, hz}; }
Event Off() { return {Event::kNoSound, 0}; }
Event D(int ms) { return {Event::kDelay, ms}; }

// A tone of 300 Hz for 6 ms followed by silence reads "S300 D6 off".
std::string Show(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case Event::kSound:
        out += "S" + std::to_string(e.value);
        break;
      case Event::kNoSound:
        out += "off";
        break;
      case Event::kDelay:
        out += "D" + std::to_string(e.value);
        break;
    }
  }
  return out;
}

std::vector<Event> Rise() {
  std::vector<Event> e;
  // The bound is included: 300 + 9 * 150 = 1650 is the tenth tone.
  for (int hz = 300; hz <= 1650; hz += 150) {
    e.push_back(S(hz));
    e.push_back(D(6));
  }
  return e;
}

TEST(PlayTune, AlertTuneTwiceIsTheSameRiseTwiceWithoutAPause) {
  RecordingSpeaker sp;
  PlayTune(sp, kAlertTune);
  PlayTune(sp, kAlertTune);
  std::vector<Event> want = Rise();
  // Each call ends with its own speaker-off, so one stands between the two rises, with no delay
  // after it.
  want.push_back(Off());
  std::vector<Event> rise = Rise();
  want.insert(want.end(), rise.begin(), rise.end());
  want.push_back(Off());
  EXPECT_EQ(Show(sp.events), Show(want));
}

struct TuneCase {
  const char* name;
  std::vector<TuneStep> tune;  // end marker included
  std::vector<Event> events;
};

// In the wrapping case 32000 + 1000 becomes -32536 and the next tone -31536, so both are silent
// for their 1 ms; the last Off comes from the end marker.
TEST(PlayTune, StepsAsTheTableSays) {
  const TuneCase cases[] = {
      {"count 0 plays nothing and the tune goes on",
       {{440, 0, 5, 0}, {200, 10, 3, 2}, {0, 0, 0, 0}},
       {S(200), D(3), S(210), D(3), Off()}},
      {"a negative count plays nothing", {{440, 0, 5, -3}, {0, 0, 0, 0}}, {Off()}},
      {"a negative frequency with step 0 is a rest",
       {{100, 0, 2, 1}, {-1, 0, 7, 3}, {0, 0, 0, 0}},
       {S(100), D(2), Off(), D(7), Off(), D(7), Off(), D(7), Off()}},
      {"the first step is played even when it starts at 0",
       {{0, 50, 4, 2}, {0, 0, 0, 0}},
       {S(0), D(4), S(50), D(4), Off()}},
      {"16-bit frequencies wrap round to silence",
       {{32000, 1000, 1, 3}, {0, 0, 0, 0}},
       {S(32000), D(1), Off(), D(1), Off(), D(1), Off()}},
      {"a falling step",
       {{500, -200, 10, 4}, {0, 0, 0, 0}},
       {S(500), D(10), S(300), D(10), S(100), D(10), Off(), D(10), Off()}},
      {"the marker is only its first word",
       {{300, 0, 1, 1}, {0, 99, 99, 99}},
       {S(300), D(1), Off()}},
  };
  for (const TuneCase& c : cases) {
    RecordingSpeaker sp;
    // No length is passed, so a table without an end marker would be read past its end.
    PlayTune(sp, c.tune.data());
    EXPECT_EQ(Show(sp.events), Show(c.events)) << c.name;
  }
}

}  // namespace
