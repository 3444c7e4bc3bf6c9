#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/cp437.h"
#include "core/renderer.h"
#include "host/keyboard.h"
#include "host/textfile.h"

namespace {

constexpr int kUp = 72, kDown = 80, kLeft = 75, kRight = 77, kHome = 71, kEnd = 79, kPgUp = 73,
              kPgDn = 81, kIns = 82, kDel = 83, kF1 = 59, kF6 = 64, kF11 = 133, kF12 = 134,
              kCentre = 76, kShiftTab = 15;

// Alt with a letter or digit, as the PC's keyboard reports it.
int AltScan(int c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr int kFirst[] = {16, 30, 44};
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  for (int r = 0; r < 3; ++r) {
    std::size_t p = kRows[r].find(static_cast<char>(c));
    if (p != std::string_view::npos) return kFirst[r] + static_cast<int>(p);
  }
  if (c >= '1' && c <= '9') return 120 + (c - '1');
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

int LetterKey(int final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'E':
      return kCentre;
    case 'Z':
      return kShiftTab;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kF1 + (final - 'P');
    default:
      return 0;
  }
}

// ESC [ n ~ keys, by their first number.
int TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kIns;
    case 3:
      return kDel;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPgUp;
    case 6:
      return kPgDn;
    case 23:
      return kF11;
    case 24:
      return kF12;
    default:
      if (n >= 11 && n <= 15) return kF1 + (n - 11);
      if (n >= 17 && n <= 21) return kF6 + (n - 17);
      return 0;
  }
}

}  // namespace

int TerminalKeyboard::NextByte(int timeout_ms) {
  if (!unread_.empty()) {
    int b = unread_.front();
    unread_.pop_front();
    return b;
  }
  while (!ended_) {
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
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
  if (!codes_.empty() || !unread_.empty()) return true;
  if (ended_) return false;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & POLLIN) != 0;
}

void TerminalKeyboard::WaitForKey() {
  if (!codes_.empty() || !unread_.empty() || ended_) return;
  pollfd p{fd_, POLLIN, 0};
  while (poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

int TerminalKeyboard::ReadSequence(int introducer) {
  int b = NextByte(wait_ms_);
  if (introducer == 'O') {
    if (b < 0) return AltScan('O');
    // Old terminals put a modifier digit before the final byte.
    while (b >= '0' && b <= ';') b = NextByte(wait_ms_);
    return b < 0 ? 0 : LetterKey(b);
  }
  if (b < 0) return 0;
  if (b == '[') {  // the Linux console's F1-F5: ESC [ [ A-E
    b = NextByte(wait_ms_);
    return b >= 'A' && b <= 'E' ? kF1 + (b - 'A') : 0;
  }
  std::string params;
  while (b >= 0x20 && b <= 0x3F) {
    if (params.size() < 16) params += static_cast<char>(b);
    b = NextByte(wait_ms_);
  }
  if (b < 0) return 0;
  if (b < 0x40 || b > 0x7E) {
    // Not a sequence after all: the byte is a key of its own.
    unread_.push_front(b);
    return 0;
  }
  if (b != '~') return LetterKey(b);
  int n = 0;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000) break;
  }
  return TildeKey(n);
}

int TerminalKeyboard::ReadUtf8(int lead) {
  int more = lead >= 0xF0 && lead <= 0xF7 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : -1;
  if (more < 0 || lead > 0xF7) return '?';
  char32_t cp = static_cast<char32_t>(lead & (0x3F >> more));
  for (int i = 0; i < more; ++i) {
    int b = NextByte(wait_ms_);
    if (b < 0) return '?';
    if ((b & 0xC0) != 0x80) {
      unread_.push_front(b);
      return '?';
    }
    cp = (cp << 6) | static_cast<char32_t>(b & 0x3F);
  }
  int byte = cp437::FromUnicode(cp);
  return byte < 0 ? '?' : byte;
}

int TerminalKeyboard::ReadKey() {
  if (!codes_.empty()) {
    int c = codes_.front();
    codes_.pop_front();
    return c;
  }
  int b = NextByte(-1);
  if (b < 0) return 0;
  if (b == kEscKey) {
    int next = NextByte(wait_ms_);
    if (next < 0) return kEscKey;
    if (next == kEscKey) {
      // Esc twice: the second may start a sequence of its own.
      unread_.push_front(next);
      return kEscKey;
    }
    codes_.push_back(next == '[' || next == 'O' ? ReadSequence(next) : AltScan(next));
    return 0;
  }
  if (b == '\n' || b == '\r') return 13;
  if (b == 127) return 8;
  if (b >= 0x80) return ReadUtf8(b);
  return b;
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
  HostKeyboard(const termios& saved) : TerminalKeyboard(STDIN_FILENO), saved_(saved) {
    AddHaltHook(&HostKeyboard::OnHalt, this);
    InstallRestoreSignalHandlers();
  }
  ~HostKeyboard() override {
    RemoveHaltHook(&HostKeyboard::OnHalt, this);
    OnHalt(this);
  }

 private:
  // Safe in a signal handler. TCSANOW: a key typed meanwhile stays for the shell.
  static void OnHalt(void* ctx) {
    tcsetattr(STDIN_FILENO, TCSANOW, &static_cast<HostKeyboard*>(ctx)->saved_);
  }
  termios saved_;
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
  auto kb = std::make_unique<HostKeyboard>(saved);
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  return kb;
}
