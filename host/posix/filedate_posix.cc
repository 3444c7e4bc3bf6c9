
/*
 * Stamps a file's modification time from a DOS time and date, silently doing nothing if the file
 * cannot be opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/clock.h"
#include "host/files.h"

void SetFileDate(std::string_view name, std::uint16_t time, std::uint16_t date) {
  std::string n(name);
  int fd;
  do {
    // O_RDWR makes a file without write permission fail here.
    fd = open(n.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // DOS keeps no access time
  times[1].tv_sec = UnixFromDos({time, date});
  times[1].tv_nsec = 0;
  (void)futimens(fd, times);
  close(fd);
}
