// Scoped guards for the process-wide settings a test changes: each puts
// the setting back however the test ends, a failing assertion's early
// return included.
#ifndef TROVEX_TESTING_GUARDS_H_
#define TROVEX_TESTING_GUARDS_H_

#include <optional>
#include <string>

// While it lives, an orderly stop or a run-time error throws ProgramHalted
// (host/halt.h) instead of ending the process: the one way tests catch a
// stop (see testing/stops.h).
class CatchStops {
 public:
  CatchStops();
  ~CatchStops();
  CatchStops(const CatchStops&) = delete;
  CatchStops& operator=(const CatchStops&) = delete;

 private:
  bool was_;
};

// A signal's disposition (SIG_DFL, SIG_IGN or a handler) for the guard's life.
class ScopedSignal {
 public:
  using Handler = void (*)(int);
  ScopedSignal(int sig, Handler handler);
  ~ScopedSignal();
  ScopedSignal(const ScopedSignal&) = delete;
  ScopedSignal& operator=(const ScopedSignal&) = delete;

 private:
  int sig_;
  Handler old_;
};

// An environment variable set (or, given no value, unset) for the guard's life.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The process's current directory as it is when the guard is made, put
// back at its end whoever moved it meanwhile.
class KeepCurrentDir {
 public:
  KeepCurrentDir();
  ~KeepCurrentDir();
  KeepCurrentDir(const KeepCurrentDir&) = delete;
  KeepCurrentDir& operator=(const KeepCurrentDir&) = delete;

 private:
  std::string old_;
};

// The platform's part (testing/<platform>/): setting and unsetting an
// environment variable.
void SetEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

#endif  // TROVEX_TESTING_GUARDS_H_
