// The PC speaker as the tunes see it, and the tunes.
#ifndef TROVEX_CORE_SPEAKER_H_
#define TROVEX_CORE_SPEAKER_H_

#include <cstdint>

// One step of a tune: count tones of duration_ms each, the first at
// start_freq Hz and each next one freq_step Hz higher (16-bit arithmetic);
// a negative frequency is silence, a count below 1 plays nothing. A tune is
// an array of steps ended by one whose start_freq is 0.
struct TuneStep {
  std::int16_t start_freq;
  std::int16_t freq_step;
  std::uint16_t duration_ms;
  std::int16_t count;
};

// Ten rising tones of 6 ms, 300 Hz to 1650 Hz: 60 ms in all.
inline constexpr TuneStep kAlertTune[] = {{300, 150, 6, 10}, {0, 0, 0, 0}};

class Speaker {
 public:
  virtual ~Speaker() = default;
  // Sounds `hz` until told otherwise. As on the PC, a frequency the timer
  // cannot be set to (18 Hz or less) leaves the speaker as it was.
  virtual void Sound(int hz) = 0;
  virtual void NoSound() = 0;
  virtual void Delay(int ms) = 0;
};

// Plays the tune to its end marker and returns with the speaker off. The
// first step is always played: the marker is looked for after each step.
void PlayTune(Speaker& speaker, const TuneStep* tune);

#endif  // TROVEX_CORE_SPEAKER_H_
