// Small helpers the cleaner's routines share.
#ifndef TROVEX_CLEANER_LINES_H_
#define TROVEX_CLEANER_LINES_H_

#include <string>
#include <string_view>

// Pieces joined without the 255-character cut of a text: log lines and
// host paths have no such limit.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

#endif  // TROVEX_CLEANER_LINES_H_
