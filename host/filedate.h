// Setting a file's date and time from the DOS packed words, as DOS's
// file date-and-time service does through a handle.
#ifndef TROVEX_COMMON_FILEDATE_H_
#define TROVEX_COMMON_FILEDATE_H_

#include <cstdint>
#include <string_view>

// Opens `name` for reading and writing, sets its modification time to the
// local time the words stand for, and closes it. Nothing is reported: a
// file that does not open keeps its date.
void SetFileDate(std::string_view name, std::uint16_t time, std::uint16_t date);

#endif  // TROVEX_COMMON_FILEDATE_H_
