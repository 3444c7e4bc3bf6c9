// What the fault-injection shim and the tests that preload it share: the
// kinds of host operation it counts and fails, and the report it keeps in
// a file while the program runs (a mapped file, so it survives _exit and
// SIGKILL).
//
// The shim reads, once, before the program's main():
//   TROVEX_FAULT         "KIND:N:ERRNO[:short|:partial|:hold|:kill]": the N-th
//                        call (from 1) of KIND fails with ERRNO (a name such
//                        as ENOSPC, or a number). For write, "short" writes
//                        half of the bytes and fails every later write to
//                        that descriptor with ENOSPC (a disk that fills up);
//                        "partial" writes half and lets later writes through.
//                        "hold" fails nothing: the program waits before the
//                        call until the test lets it go (TROVEX_FAULT_HOLD).
//                        "kill" ends the program with SIGKILL at the call,
//                        a write after half of its bytes went out (a
//                        copy_file_range after at most 64 KiB).
//                        Without it, or with N 0, calls are only counted.
//   TROVEX_FAULT_MATCH   N counts only the calls of KIND on a file whose
//                        name holds this text.
//   TROVEX_FAULT_FILES   "1": writes and closes of anything but a regular
//                        file (the console, pipes) are neither counted nor
//                        failed.
//   TROVEX_FAULT_REPORT  the report file, made afresh.
//   TROVEX_FAULT_HOLD    for "hold": the held program writes a line to the
//                        FIFO named this + ".held", then waits for a line
//                        on this + ".go" (tests/held_run.h).
// It then takes LD_PRELOAD and its own variables out of the environment,
// so the programs the preloaded one starts run without it.
#ifndef TROVEX_TESTS_FAULTINJECT_FAULT_H_
#define TROVEX_TESTS_FAULTINJECT_FAULT_H_

#include <cstdint>

namespace faultinject {

// open: open/openat without O_CREAT; create: with it (and creat); write:
// write and copy_file_range; unlink: unlink and unlinkat; rmdir: rmdir and
// unlinkat with AT_REMOVEDIR; rename: rename, renameat, renameat2; mkdir:
// mkdir and mkdirat; chdir: chdir and fchdir; spawn: posix_spawn,
// posix_spawnp and execve; fallocate: fallocate and posix_fallocate.
enum Kind {
  kOpen,
  kCreate,
  kWrite,
  kClose,
  kUnlink,
  kRename,
  kMkdir,
  kRmdir,
  kChdir,
  kSpawn,
  kReserve,
  kKinds
};
inline constexpr const char* kKindName[kKinds] = {"open",   "create", "write",    "close",
                                                  "unlink", "rename", "mkdir",    "rmdir",
                                                  "chdir",  "spawn",  "fallocate"};

struct Report {
  std::uint64_t calls[kKinds];  // calls made so far, the failed one included
  std::int32_t fired;           // 1 once the chosen call has been failed
                                // (held, or killed at)
  std::int32_t writable;        // it was on a descriptor opened for writing
  std::int32_t written;         // ... through which bytes went, or were to go
  std::int32_t harmless;        // it did all its work after all (a short
                                // write of nothing, at the end of a copy)
  char what[1024];              // the failed call and its file, NUL-ended
};

}  // namespace faultinject

#endif  // TROVEX_TESTS_FAULTINJECT_FAULT_H_
