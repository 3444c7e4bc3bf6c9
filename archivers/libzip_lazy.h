// libzip is needed only for what the archiver program's own zip reader
// leaves to it (bzip2 and the other methods libzip decodes, members over
// the size read whole, the copy for Info-ZIP unzip). Loading it costs each
// start more than a plain unpack takes, libcrypto and all: the program
// loads it when it is first needed.
#ifndef TROVEX_ARCHIVERS_LIBZIP_LAZY_H_
#define TROVEX_ARCHIVERS_LIBZIP_LAZY_H_

#include "archivers/problem.h"

namespace archiver {

// Makes libzip's functions callable: true once it is loaded (or when it is
// linked in), false with `p` filled in when it cannot be loaded.
bool LibzipReady(Problem* p);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_LIBZIP_LAZY_H_
