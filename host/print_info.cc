/*
 * Counts output as written only once the flush has succeeded too.
 */
#include "host/print_info.h"

#include <cstdio>

int PrintInfo(std::string_view answer) {
  const bool whole = std::fwrite(answer.data(), 1, answer.size(), stdout) == answer.size();
  return whole && std::fflush(stdout) == 0 ? 0 : 1;
}
