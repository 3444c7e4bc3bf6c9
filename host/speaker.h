// The host's speaker.
#ifndef TROVEX_HOST_SPEAKER_H_
#define TROVEX_HOST_SPEAKER_H_

#include <memory>

#include "core/speaker.h"

// The Linux console speaker when the program runs on a virtual console and
// may use it; otherwise a speaker that keeps the tune's time in silence.
// The speaker is turned off on every way out.
std::unique_ptr<Speaker> MakeHostSpeaker();

#endif  // TROVEX_HOST_SPEAKER_H_
