#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "host/halt.h"
#include "host/keyboard.h"
#include "host/posix/terminal_keyboard.h"
#include "host/terminal.h"

namespace {

// Waits until `fd` is readable or `timeout_ms` have gone; a signal that
// comes meanwhile is taken at once (SafePoint). As poll says of `fd`
// alone: 1 ready, 0 the time is up, -1 failed.
int PollTakingSignals(int fd, int timeout_ms) {
  for (;;) {
    pollfd both[2] = {{fd, POLLIN, 0}, {SafePointFd(), POLLIN, 0}};
    int r = poll(both, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && both[1].revents != 0) {
      SafePoint();
      if (both[0].revents == 0) continue;
    }
    return r < 0 ? r : both[0].revents != 0 ? 1 : 0;
  }
}

}  // namespace

int TerminalKeyboard::NextByte(int timeout_ms) {
  while (!ended_) {
    int r = PollTakingSignals(fd_, timeout_ms);
    if (r == 0) return -1;
    if (r < 0) {
      ended_ = true;
      break;
    }
    unsigned char byte;
    ssize_t n = ::read(fd_, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    ended_ = true;
  }
  return -1;
}

bool TerminalKeyboard::KeyPressed() {
  // Asked between pieces of work: a safe point too.
  SafePoint();
  if (decoder_.HasPending()) return true;
  if (ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN) != 0;
}

void TerminalKeyboard::WaitForKey() {
  if (decoder_.HasPending() || ended_) return;
  // A signal while it waits is taken at once: a resize drawn, a stop ended.
  PollTakingSignals(fd_, -1);
}

namespace {

class NoKeyboard final : public Keyboard {
 public:
  bool HasKeyboard() override { return false; }
  bool KeyPressed() override { return false; }
  int ReadKey() override { return 0; }
  void WaitForKey() override {}
};

class HostKeyboard final : public TerminalKeyboard {
 public:
  HostKeyboard(const termios& saved, const termios& raw)
      : TerminalKeyboard(STDIN_FILENO), saved_(saved), raw_(raw) {
    AddHaltHook(&HostKeyboard::OnHalt, this);
    HoldSignalsForSafePoints();
    AddTerminalHook(&HostKeyboard::OnStopOrGoOn, this);
  }
  ~HostKeyboard() override {
    SafePoint();  // the run's last: a signal that came meanwhile ends it still
    RemoveTerminalHook(&HostKeyboard::OnStopOrGoOn, this);
    RemoveHaltHook(&HostKeyboard::OnHalt, this);
    OnHalt(this);
  }

 private:
  // TCSANOW: a key typed meanwhile stays for the shell.
  static void OnHalt(void* ctx) {
    tcsetattr(STDIN_FILENO, TCSANOW, &static_cast<HostKeyboard*>(ctx)->saved_);
  }
  // Ctrl-Z gives the shell its mode back; fg takes the run's again, but a
  // run sent on in the background (bg) leaves the keys to the foreground.
  static void OnStopOrGoOn(void* ctx, bool resuming) {
    auto* self = static_cast<HostKeyboard*>(ctx);
    if (!resuming)
      tcsetattr(STDIN_FILENO, TCSANOW, &self->saved_);
    else if (tcgetpgrp(STDIN_FILENO) == getpgrp())
      tcsetattr(STDIN_FILENO, TCSANOW, &self->raw_);
  }
  termios saved_, raw_;
};

}  // namespace

std::unique_ptr<Keyboard> MakeHostKeyboard() {
  termios saved;
  // A program started in the background must not take the terminal: the
  // keys belong to the foreground job.
  if (isatty(STDIN_FILENO) != 1 || tcgetpgrp(STDIN_FILENO) != getpgrp() ||
      tcgetattr(STDIN_FILENO, &saved) != 0)
    return std::make_unique<NoKeyboard>();
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  auto kb = std::make_unique<HostKeyboard>(saved, raw);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return kb;
}
