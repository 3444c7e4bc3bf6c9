// The host's part of a stop, and the signals: held in every thread and
// taken at the main thread's safe points (see host/halt.h).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "host/halt.h"
#include "host/terminal.h"

namespace {

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
constexpr int kTerminalSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};

// Set once, before any other thread exists; read only after.
sigset_t g_held;
bool g_holding = false;
int g_signal_fd = -1;
bool g_halting_for_signal = false;

// The thread the process began with: its id is the process's.
bool OnMainThread() { return gettid() == getpid(); }

bool IsTerminalSignal(int sig) {
  for (int t : kTerminalSignals)
    if (t == sig) return true;
  return false;
}

// A held signal pending for the process or this thread, taken without
// waiting; 0 when there is none.
int TakePending() {
  const timespec now{0, 0};
  for (;;) {
    const int sig = sigtimedwait(&g_held, nullptr, &now);
    if (sig > 0) return sig;
    if (errno != EINTR) return 0;
  }
}

void AddAll(sigset_t* set) {
  for (int sig : kFatalSignals) sigaddset(set, sig);
  for (int sig : kTerminalSignals) sigaddset(set, sig);
}

}  // namespace

void HoldSignalsForSafePoints() {
  if (g_holding) return;
  g_holding = true;
  sigemptyset(&g_held);
  sigset_t all;
  sigemptyset(&all);
  AddAll(&all);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&all, sig) != 1) continue;
    struct sigaction old;
    // A signal ignored at start (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaddset(&g_held, sig);
  }
  pthread_sigmask(SIG_BLOCK, &g_held, nullptr);
  // Only for waking the waits: the signals are taken with sigtimedwait.
  g_signal_fd = signalfd(-1, &g_held, SFD_NONBLOCK | SFD_CLOEXEC);
}

bool InFatalSignal() { return false; }

void KeepFatalSignalsOffThisThread() {
  sigset_t set;
  sigemptyset(&set);
  AddAll(&set);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void SafePoint() {
  if (!g_holding || HaltHooksRunning() || !OnMainThread()) return;
  // The fatal signals have the lower numbers: they come first.
  while (const int sig = TakePending()) {
    if (IsTerminalSignal(sig)) {
      TerminalSignalTaken(sig);
    } else {
      g_halting_for_signal = true;
      HaltBySignal(sig);
    }
  }
  ServiceTerminal();
}

bool HaltingForSignal() { return g_halting_for_signal && HaltHooksRunning(); }

int SafePointFd() { return g_holding && !HaltHooksRunning() && OnMainThread() ? g_signal_fd : -1; }

void ExitProcess(int code) { _exit(code); }

void ExitBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  _exit(128 + sig);
}

void WriteToStandardOutput(std::string_view bytes) {
  (void)!::write(STDOUT_FILENO, bytes.data(), bytes.size());
}
