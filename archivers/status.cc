#include "archivers/status.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/archiver_exit.h"

namespace archiver {
namespace {

int g_status_fd = -1;

// A plain decimal number of a descriptor, nothing else.
int ParseFd(const char* text) {
  if (text == nullptr || *text == '\0') return -1;
  long n = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || n > 1000000) return -1;
    n = n * 10 + (*c - '0');
  }
  return static_cast<int>(n);
}

}  // namespace

void OpenStatusChannel() {
  const int fd = ParseFd(std::getenv(kStatusFdVariable));
  if (fd < 0) return;
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return;  // not open: there is no channel
  // The decoders started here have nothing to say on it.
  (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  g_status_fd = fd;
}

void ReportStatus(int code) {
  if (g_status_fd < 0) return;
  std::string line;
  if (code == kDoesNotFit) {
    line = kStatusDoesNotFit;
  } else if (code == kDiskFull) {
    line = kStatusDiskFull;
  } else if (code > kSignalBase && code < kSignalBase + 65) {
    line = std::string(kStatusSignal) + " " + std::to_string(code - kSignalBase);
  } else {
    return;
  }
  line += '\n';
  // A reader that went away must not turn the exit into a death by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const char* at = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(g_status_fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace archiver
