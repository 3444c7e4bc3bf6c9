// The one way tests catch a stop: a program routine runs in the test's
// process, and an orderly stop (Halt) or a run-time error runs the halt
// hooks as in the program, then ends the routine instead of the process.
#ifndef TROVEX_TESTING_STOPS_H_
#define TROVEX_TESTING_STOPS_H_

#include <functional>
#include <string>

// How a routine ended.
struct StopResult {
  bool stopped = false;  // false: it returned
  int code = -1;         // the exit code of its stop
  std::string message;   // a run-time error's line ("Runtime error 2 at ...\n"), or empty
};

StopResult RunToStop(const std::function<void()>& step);
// The exit code of the stop `step` ended in; -1 when it returned.
int StopCode(const std::function<void()>& step);

#endif  // TROVEX_TESTING_STOPS_H_
