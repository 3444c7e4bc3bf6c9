// The host's screen output: the terminal renderer on a terminal, plain
// lines elsewhere, restored on every way out.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/plain_output.h"
#include "core/renderer.h"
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

class HostTerminal final : public TerminalRenderer {
 public:
  HostTerminal(const Screen& s, Options o)
      : TerminalRenderer(FdWriter(STDOUT_FILENO), o), screen_(&s) {
    AddHaltHook(&HostTerminal::OnHalt, this);
    InstallRestoreSignalHandlers();
  }
  ~HostTerminal() override {
    RemoveHaltHook(&HostTerminal::OnHalt, this);
    Restore(*screen_);
  }

 private:
  static void OnHalt(void* ctx) {
    auto* self = static_cast<HostTerminal*>(ctx);
    if (InFatalSignal()) {
      // No drawing here: only bytes that are ready. An escape sequence cut
      // short by the signal is ended by the ESC that follows.
      WriteAll(STDOUT_FILENO, RestoreSequence());
      return;
    }
    self->Restore(*self->screen_);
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
    out = std::make_unique<HostTerminal>(s, o);
  }
  s.set_output(out.get());
  out->Flush(s);
  return out;
}
