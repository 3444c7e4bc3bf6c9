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

// Main thread only, like everything that touches the terminal: taken from
// SafePoint, never in a handler.
struct HookEntry {
  TerminalHook hook;
  void* ctx;
};
constexpr int kMaxHooks = 4;
HookEntry g_hooks[kMaxHooks];
int g_hook_count = 0;
bool g_resized = false, g_resumed = false;

void RunTerminalHooks(bool resuming) {
  for (int i = g_hook_count - 1; i >= 0; --i) g_hooks[i].hook(g_hooks[i].ctx, resuming);
}

// Ctrl-Z: the terminal given back, then stopped as the signal's default
// action stops; SIGCONT, taken at the next safe point, takes it again.
void StopHere(int sig) {
  // The shell may have taken the terminal already (it saw another process
  // of the job stop first): with SIGTTOU blocked, giving it back still
  // works from the background, instead of stopping the program half-way.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  RunTerminalHooks(false);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  struct sigaction ours, dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  sigaction(sig, &ours, nullptr);
}

// ---- The outputs ----------------------------------------------------------------

class HostTerminal;
HostTerminal* g_terminal = nullptr;

class HostTerminal final : public TerminalRenderer {
 public:
  HostTerminal(const Screen& s, Options o)
      : TerminalRenderer(FdWriter(STDOUT_FILENO), o), screen_(&s) {
    AddHaltHook(&HostTerminal::OnHalt, this);
    HoldSignalsForSafePoints();
    g_terminal = this;
    AddTerminalHook(&HostTerminal::OnStopOrGoOn, this);
  }
  ~HostTerminal() override {
    // The run's last safe point: a signal that came meanwhile ends it still.
    SafePoint();
    RemoveTerminalHook(&HostTerminal::OnStopOrGoOn, this);
    g_terminal = nullptr;
    RemoveHaltHook(&HostTerminal::OnHalt, this);
    Restore(*screen_);
  }

  // Each line and each drawing is a safe point: a long run of output
  // takes a signal as it comes. SafePoint draws a resize too.
  void ConsoleLineEnd(const Screen& s) override {
    SafePoint();
    TerminalRenderer::ConsoleLineEnd(s);
  }
  void AnimationStep(const Screen& s) override {
    SafePoint();
    TerminalRenderer::AnimationStep(s);
  }
  void Flush(const Screen& s) override {
    SafePoint();
    TerminalRenderer::Flush(s);
  }

  // A resize or a return from a stop: drawn afresh for the size it has now.
  void Service() {
    if (!g_resized && !g_resumed) return;
    g_resized = false;
    g_resumed = false;
    int rows, cols;
    TerminalSize(&rows, &cols);
    Resize(*screen_, rows, cols);
  }

 private:
  static void OnHalt(void* ctx) {
    auto* self = static_cast<HostTerminal*>(ctx);
    if (HaltingForSignal()) {
      // Cut off mid-run: the screen shows all there was to draw, and the
      // shell's prompt comes below all of it.
      self->TerminalRenderer::Flush(*self->screen_);
      WriteAll(STDOUT_FILENO, self->SignalRestoreSequence());
      return;
    }
    self->Restore(*self->screen_);
  }
  // The terminal as the shell expects it. Going on, the next drawing draws
  // everything afresh.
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
    HoldSignalsForSafePoints();
  }
  ~HostPlain() override {
    SafePoint();  // the run's last, as on a terminal
    RemoveHaltHook(&HostPlain::OnHalt, this);
    Finish();
  }

  // A safe point at each line and each text a window shows.
  void ConsoleLineEnd(const Screen& s) override {
    SafePoint();
    PlainOutput::ConsoleLineEnd(s);
  }
  void WindowLine(const Screen& s, std::string_view cp437) override {
    SafePoint();
    PlainOutput::WindowLine(s, cp437);
  }

 private:
  static void OnHalt(void* ctx) { static_cast<HostPlain*>(ctx)->Finish(); }
};

constexpr int kStepDelayMs = 8;

}  // namespace

void AddTerminalHook(TerminalHook hook, void* ctx) {
  // The keyboard's hook counts where the output is no terminal, too.
  HoldSignalsForSafePoints();
  if (g_hook_count >= kMaxHooks) return;
  g_hooks[g_hook_count++] = {hook, ctx};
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

void TerminalSignalTaken(int sig) {
  if (sig == SIGWINCH) {
    g_resized = true;
  } else if (sig == SIGCONT) {
    RunTerminalHooks(true);
    g_resumed = true;
  } else if (sig == SIGTSTP) {
    StopHere(sig);
  }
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
    o.titles = TermTakesTitles(std::getenv("TERM"));
    TerminalSize(&o.rows, &o.cols);
    out = std::make_unique<HostTerminal>(s, o);
  }
  s.set_output(out.get());
  out->Flush(s);
  return out;
}
