/*
 * Each constructor keeps the setting's earlier value and each destructor puts it back, so guards
 * on the same setting must end in reverse order.
 */
#include "testing/guards.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "host/halt.h"

CatchStops::CatchStops() : was_(ThrowOnHaltForTests(true)) {}
CatchStops::~CatchStops() { ThrowOnHaltForTests(was_); }

ScopedSignal::ScopedSignal(int sig, Handler handler) : sig_(sig), old_(std::signal(sig, handler)) {}
ScopedSignal::~ScopedSignal() { std::signal(sig_, old_); }

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, which may invalidate getenv's pointer; a variable that was unset
  // leaves `old_` empty and is unset again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  SetEnvironmentVariable(name_, value);
}
ScopedEnv::~ScopedEnv() { SetEnvironmentVariable(name_, old_); }

KeepCurrentDir::KeepCurrentDir() : old_(std::filesystem::current_path().string()) {}
KeepCurrentDir::~KeepCurrentDir() {
  // With an error code a vanished directory cannot throw out of the destructor.
  std::error_code ec;
  std::filesystem::current_path(old_, ec);
}
