/*
 * Turns failed calls and stop signals into an exit code and message in a Problem. The handler
 * stores only a signal number; ordinary code picks it up later through CheckStop, which builds the
 * text outside signal context.
 */
#include "archivers/problem.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/archiver_exit.h"

namespace archiver {
namespace {

constexpr int kStopSignals[] = {SIGHUP, SIGINT, SIGTERM};

// Set in the handler on the main thread (the others hold the signals),
// read on all.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler sets it");

void OnStopSignal(int sig) {
  int none = 0;
  // Succeeds only while the value is 0, so the first signal is kept: SIGINT followed by SIGTERM
  // still reports SIGINT.
  g_stop_signal.compare_exchange_strong(none, sig);
}

}  // namespace

bool Fail(Problem* p, int code, std::string text) {
  p->code = code;
  p->text = std::move(text);
  return false;
}

bool FailErrno(Problem* p, std::string_view what, int err) {
  // EINTR with no stop recorded falls through and is reported as kCannotWork.
  if (err == EINTR && CheckStop(p)) return false;
  const int code = err == ENOSPC || err == EDQUOT || err == EFBIG ? kDiskFull : kCannotWork;
  return Fail(p, code, std::string(what) + ": " + std::strerror(err));
}

std::string Shown(std::string_view name) {
  std::string out = "\"";
  // Unsigned, since a signed char would make bytes from 128 up negative and escape them too; a
  // newline becomes \x0a.
  for (unsigned char c : name) {
    if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void CatchStopSignals() {
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked read or wait returns to look at the request
  for (int sig : kStopSignals) sigaction(sig, &sa, nullptr);
}

void HoldStopSignals(pthread_attr_t* attr) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kStopSignals) sigaddset(&set, sig);
  pthread_attr_setsigmask_np(attr, &set);
}

bool StopRequested() { return g_stop_signal != 0; }

bool CheckStop(Problem* p) {
  if (g_stop_signal == 0) return false;
  // Nothing resets the value to 0, so this second load still finds a signal.
  const int sig = g_stop_signal;
  Fail(p, kSignalBase + sig, std::string("stopped by signal ") + std::to_string(sig));
  return true;
}

}  // namespace archiver
