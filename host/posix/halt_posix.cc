#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "host/halt.h"

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

volatile sig_atomic_t g_in_fatal_signal = 0;

extern "C" void OnFatalSignal(int sig) {
  g_in_fatal_signal = 1;
  RunHaltHooks();
  // Ends by the same signal; only async-signal-safe calls on the way.
  ExitBySignal(sig);
}

}  // namespace

bool InFatalSignal() { return g_in_fatal_signal != 0; }

void InstallRestoreSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  // One restore at a time: the others wait until the first has ended the run.
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kFatalSignals) {
    struct sigaction old;
    // A signal ignored at start (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void ExitProcess(int code) { _exit(code); }

void ExitBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void WriteToStandardOutput(std::string_view bytes) {
  (void)!::write(STDOUT_FILENO, bytes.data(), bytes.size());
}

void KeepFatalSignalsOffThisThread() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kFatalSignals) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}
