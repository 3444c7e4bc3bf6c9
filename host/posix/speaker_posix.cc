#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "host/halt.h"
#include "host/speaker.h"

#ifdef __linux__
#include <linux/kd.h>
#endif

namespace {

// The PC's timer runs at this rate; a tone is the rate divided by a 16-bit count.
constexpr int kTimerHz = 1193180;
constexpr int kLowestHz = kTimerHz / 65536 + 1;

// A wait of the main thread: a signal meanwhile is taken at once.
void SleepMs(int ms) {
  if (ms <= 0) return;
  timespec now, end;
  clock_gettime(CLOCK_MONOTONIC, &end);
  end.tv_sec += ms / 1000;
  end.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (end.tv_nsec >= 1000000000L) {
    ++end.tv_sec;
    end.tv_nsec -= 1000000000L;
  }
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec left{end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
    if (left.tv_nsec < 0) {
      --left.tv_sec;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) return;
    pollfd p{SafePointFd(), POLLIN, 0};
    if (ppoll(&p, 1, &left, nullptr) > 0) SafePoint();
  }
}

class SilentSpeaker final : public Speaker {
 public:
  void Sound(int) override {}
  void NoSound() override {}
  void Delay(int ms) override { SleepMs(ms); }
};

#ifdef __linux__
class ConsoleSpeaker final : public Speaker {
 public:
  ConsoleSpeaker(int fd, bool owned) : fd_(fd), owned_(owned) {
    AddHaltHook(&ConsoleSpeaker::Off, this);
    InstallRestoreSignalHandlers();
  }
  ~ConsoleSpeaker() override {
    RemoveHaltHook(&ConsoleSpeaker::Off, this);
    Off(this);
    if (owned_) ::close(fd_);
  }
  void Sound(int hz) override {
    if (hz >= kLowestHz) ioctl(fd_, KIOCSOUND, kTimerHz / hz);
  }
  void NoSound() override { Off(this); }
  void Delay(int ms) override { SleepMs(ms); }

 private:
  // A tone must not outlive the program.
  static void Off(void* ctx) { ioctl(static_cast<ConsoleSpeaker*>(ctx)->fd_, KIOCSOUND, 0); }
  int fd_;
  bool owned_;
};

// A virtual console answers the keyboard-type request; other terminals do not.
bool IsVirtualConsole(int fd) {
  char type = 0;
  return ioctl(fd, KDGKBTYPE, &type) == 0;
}
#endif

}  // namespace

std::unique_ptr<Speaker> MakeHostSpeaker() {
#ifdef __linux__
  for (int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    if (isatty(fd) == 1 && IsVirtualConsole(fd) && ioctl(fd, KIOCSOUND, 0) == 0)
      return std::make_unique<ConsoleSpeaker>(fd, false);
  }
  int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    if (IsVirtualConsole(fd) && ioctl(fd, KIOCSOUND, 0) == 0)
      return std::make_unique<ConsoleSpeaker>(fd, true);
    ::close(fd);
  }
#endif
  return std::make_unique<SilentSpeaker>();
}
