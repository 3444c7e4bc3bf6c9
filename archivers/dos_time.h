// DOS's packed date and time, as zip and ARC headers hold them, in local
// time and two-second steps.
#ifndef TROVEX_ARCHIVERS_DOS_TIME_H_
#define TROVEX_ARCHIVERS_DOS_TIME_H_

#include <cstdint>
#include <ctime>

namespace archiver {

struct DosStamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};

// The seconds rounded down to an even number; a time DOS cannot hold (before
// 1980, after 2107) becomes the nearest one it can.
DosStamp ToDos(std::time_t t);
// Fields out of range are carried as core/dos_stamp.h carries them.
std::time_t FromDos(std::uint16_t date, std::uint16_t time);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_DOS_TIME_H_
