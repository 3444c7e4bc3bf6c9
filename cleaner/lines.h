// Small helpers the cleaner's routines share.
#ifndef TROVEX_CLEANER_LINES_H_
#define TROVEX_CLEANER_LINES_H_

#include <string>
#include <string_view>

#include "cleaner/cleaner.h"

// Pieces joined without the 255-character cut of a text: log lines and
// host paths have no such limit.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

// The work list in the start directory, wherever the run stands.
std::string WorkListPath(const CleanerState& s);

// The scratch directory as the rules name it from the current directory
// (".\lower"), and its files as a mask ("lower\*.*", ".\lower\*.*").
inline std::string ScratchHere() { return Cat("./", kScratch); }
inline std::string ScratchMask(bool dot_first) {
  return Cat(dot_first ? "./" : "", kScratch, "/*.*");
}

#endif  // TROVEX_CLEANER_LINES_H_
