// How much of the machine this process may use.
#ifndef TROVEX_HOST_CPUS_H_
#define TROVEX_HOST_CPUS_H_

// How many CPUs this process may run on (at least 1).
int UsableCpus();

#endif  // TROVEX_HOST_CPUS_H_
