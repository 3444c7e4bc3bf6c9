/*
 * Builds a fresh memory image from the process's current environment.
 */
#include <unistd.h>

#include "host/memory.h"

std::unique_ptr<MemoryImage> HostMemory() {
  auto image = std::make_unique<MemoryImage>();
  BuildHostMemory(*image, environ);
  return image;
}
