/*
 * Plays a tune step by step, sending a tone or silence and then a delay for each count.
 */
#include "core/speaker.h"

void PlayTune(Speaker& speaker, const TuneStep* tune) {
  const TuneStep* step = tune;
  for (;;) {
    std::int16_t freq = step->start_freq;
    for (std::int16_t i = 0; i < step->count; ++i) {
      if (freq < 0)
        speaker.NoSound();
      else
        speaker.Sound(freq);
      speaker.Delay(step->duration_ms);
      // The cast wraps 32000 + 1000 to -32536, which then plays as silence.
      freq = static_cast<std::int16_t>(freq + step->freq_step);
    }
    ++step;
    if (step->start_freq == 0) {
      speaker.NoSound();
      return;
    }
  }
}
