/*
 * Counts the CPUs this process may use, falling back to 1.
 */
#include <sched.h>

#include "host/cpus.h"

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}
