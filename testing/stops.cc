/*
 * Runs a step under CatchStops and turns a thrown ProgramHalted into a StopResult; any other
 * exception passes to the caller.
 */
#include "testing/stops.h"

#include "host/halt.h"
#include "testing/guards.h"

StopResult RunToStop(const std::function<void()>& step) {
  CatchStops catching;
  StopResult r;
  try {
    step();
  } catch (const ProgramHalted& h) {
    r.stopped = true;
    r.code = h.code;
    r.message = h.message;
  }
  return r;
}

int StopCode(const std::function<void()>& step) { return RunToStop(step).code; }
