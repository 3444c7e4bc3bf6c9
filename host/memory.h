// This process's environment as the master environment in DOS memory.
#ifndef TROVEX_HOST_MEMORY_H_
#define TROVEX_HOST_MEMORY_H_

#include <memory>

#include "core/env.h"

// The image BuildHostMemory makes of the environment this process was
// started with.
std::unique_ptr<MemoryImage> HostMemory();

#endif  // TROVEX_HOST_MEMORY_H_
