// The host's screen output: the terminal renderer on a terminal, plain
// lines elsewhere, restored on every way out; and the terminal's signals:
// a resize, and a stop from the terminal (Ctrl-Z) and the going on (fg).
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/plain_output.h"
#include "core/renderer.h"
#include "host/charset.h"
#include "host/halt.h"
#include "host/terminal.h"

namespace {

// Writes all of `bytes`, waiting when the descriptor is non-blocking. A
// terminal or pipe that is gone takes nothing more; nothing else can be done.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) < 0 && errno != EINTR) return;
    } else {
      return;
    }
  }
}

ByteWriter FdWriter(int fd) {
  return [fd](std::string_view bytes) { WriteAll(fd, bytes); };
}

// The terminal's size; 80x25 where it does not say.
void TerminalSize(int* rows, int* cols) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    *rows = ws.ws_row;
    *cols = ws.ws_col;
  } else {
    *rows = kRows;
    *cols = kCols;
  }
}

// ---- The terminal's signals ---------------------------------------------------

struct HookEntry {
  TerminalHook hook;
  void* ctx;
};
constexpr int kMaxHooks = 4;
HookEntry g_hooks[kMaxHooks];
volatile sig_atomic_t g_hook_count = 0;
volatile sig_atomic_t g_resized = 0, g_resumed = 0;

void RunTerminalHooks(bool resuming) {
  for (int i = g_hook_count - 1; i >= 0; --i) g_hooks[i].hook(g_hooks[i].ctx, resuming);
}

extern "C" void OnResize(int) { g_resized = 1; }

extern "C" void OnContinue(int) {
  const int saved = errno;
  RunTerminalHooks(true);
  g_resumed = 1;
  errno = saved;
}

extern "C" void OnTerminalStop(int sig) {
  const int saved = errno;
  // The shell may have taken the terminal already (it saw another process
  // of the job stop first): with SIGTTOU blocked, giving it back still
  // works from the background, instead of stopping the program half-way.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &before);
  RunTerminalHooks(false);
  sigprocmask(SIG_SETMASK, &before, nullptr);
  // Stopped as the signal's default action stops; SIGCONT's handler takes
  // the terminal again before this goes on.
  struct sigaction ours, dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  sigaction(sig, &ours, nullptr);
  errno = saved;
}

void InstallTerminalSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnContinue;
  sigaction(SIGCONT, &sa, nullptr);
  struct sigaction old;
  // A shell without job control ignores the stop for its background jobs:
  // it stays ignored.
  if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
    sa.sa_handler = OnTerminalStop;
    sigaction(SIGTSTP, &sa, nullptr);
  }
}

// ---- The outputs ----------------------------------------------------------------

class HostTerminal;
HostTerminal* g_terminal = nullptr;

class HostTerminal final : public TerminalRenderer {
 public:
  HostTerminal(const Screen& s, Options o)
      : TerminalRenderer(FdWriter(STDOUT_FILENO), o), screen_(&s) {
    AddHaltHook(&HostTerminal::OnHalt, this);
    InstallRestoreSignalHandlers();
    g_terminal = this;
    AddTerminalHook(&HostTerminal::OnStopOrGoOn, this);
  }
  ~HostTerminal() override {
    RemoveTerminalHook(&HostTerminal::OnStopOrGoOn, this);
    g_terminal = nullptr;
    RemoveHaltHook(&HostTerminal::OnHalt, this);
    Restore(*screen_);
  }

  void ConsoleLineEnd(const Screen& s) override {
    Service();
    TerminalRenderer::ConsoleLineEnd(s);
  }
  void AnimationStep(const Screen& s) override {
    Service();
    TerminalRenderer::AnimationStep(s);
  }
  void Flush(const Screen& s) override {
    Service();
    TerminalRenderer::Flush(s);
  }

  // A resize or a return from a stop: drawn afresh for the size it has now.
  void Service() {
    if (!g_resized && !g_resumed) return;
    g_resized = 0;
    g_resumed = 0;
    int rows, cols;
    TerminalSize(&rows, &cols);
    Resize(*screen_, rows, cols);
  }

 private:
  static void OnHalt(void* ctx) {
    auto* self = static_cast<HostTerminal*>(ctx);
    if (InFatalSignal()) {
      // No drawing here: only bytes that are ready. An escape sequence cut
      // short by the signal is ended by the ESC that follows.
      WriteAll(STDOUT_FILENO, self->SignalRestoreSequence());
      return;
    }
    self->Restore(*self->screen_);
  }
  // In a signal handler: the terminal as the shell expects it, with bytes
  // that are ready. Going on, the next drawing draws everything afresh.
  static void OnStopOrGoOn(void* ctx, bool resuming) {
    if (!resuming)
      WriteAll(STDOUT_FILENO, static_cast<HostTerminal*>(ctx)->SignalRestoreSequence());
  }
  const Screen* screen_;
};

class HostPlain final : public PlainOutput {
 public:
  HostPlain() : PlainOutput(FdWriter(STDOUT_FILENO)) {
    AddHaltHook(&HostPlain::OnHalt, this);
    InstallRestoreSignalHandlers();
  }
  ~HostPlain() override {
    RemoveHaltHook(&HostPlain::OnHalt, this);
    Finish();
  }

 private:
  static void OnHalt(void* ctx) {
    if (!InFatalSignal()) static_cast<HostPlain*>(ctx)->Finish();
  }
};

constexpr int kStepDelayMs = 8;

}  // namespace

void AddTerminalHook(TerminalHook hook, void* ctx) {
  // The keyboard's hook counts where the output is no terminal, too.
  InstallTerminalSignalHandlers();
  if (g_hook_count >= kMaxHooks) return;
  g_hooks[g_hook_count] = {hook, ctx};
  g_hook_count = g_hook_count + 1;
}

void RemoveTerminalHook(TerminalHook hook, void* ctx) {
  int n = g_hook_count;
  for (int i = 0; i < n; ++i) {
    if (g_hooks[i].hook != hook || g_hooks[i].ctx != ctx) continue;
    for (int k = i; k + 1 < n; ++k) g_hooks[k] = g_hooks[k + 1];
    g_hook_count = n - 1;
    return;
  }
}

void ServiceTerminal() {
  if (g_terminal != nullptr) g_terminal->Service();
}

std::unique_ptr<ScreenOutput> MakeHostOutput(Screen& s) {
  OutputKind kind = ChooseOutput(isatty(STDOUT_FILENO) == 1, std::getenv("TERM"),
                                 std::getenv("COLORTERM"), std::getenv("NO_COLOR"));
  const char* no_color = std::getenv("NO_COLOR");
  bool mono = kind == OutputKind::kMonochrome || (no_color != nullptr && *no_color != '\0');
  s.set_video_mode(mono ? 7 : 3);
  std::unique_ptr<ScreenOutput> out;
  if (kind == OutputKind::kPlain) {
    out = std::make_unique<HostPlain>();
  } else {
    TerminalRenderer::Options o;
    o.monochrome = mono;
    o.step_delay_ms = kStepDelayMs;
    o.charset = &HostTerminalCharset(STDOUT_FILENO);
    TerminalSize(&o.rows, &o.cols);
    out = std::make_unique<HostTerminal>(s, o);
  }
  s.set_output(out.get());
  out->Flush(s);
  return out;
}
