// Where the answer to --help or --version goes: standard output.
#ifndef TROVEX_HOST_PRINT_INFO_H_
#define TROVEX_HOST_PRINT_INFO_H_

#include <string_view>

// Writes `answer` on standard output. Returns the exit code: 0, or 1 when it
// could not be written whole.
int PrintInfo(std::string_view answer);

#endif  // TROVEX_HOST_PRINT_INFO_H_
