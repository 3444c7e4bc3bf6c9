// How the parts report why they stopped: a Problem holds the exit code and
// the text; routines return false once they have filled it in. Also the
// stop request that SIGHUP, SIGINT and SIGTERM leave, which the long loops
// look at so that partial output is removed before the program ends.
#ifndef TROVEX_ARCHIVERS_PROBLEM_H_
#define TROVEX_ARCHIVERS_PROBLEM_H_

#include <pthread.h>

#include <string>
#include <string_view>

namespace archiver {

struct Problem {
  int code = 0;
  std::string text;
};

// Fills in `p` and returns false, so that `return Fail(p, ...)` ends a routine.
bool Fail(Problem* p, int code, std::string text);

// A failed system call on `what`: a full disk or quota (or a file too big for
// the file system) is kDiskFull, an interruption by a stop request the
// signal's code, anything else kCannotWork.
bool FailErrno(Problem* p, std::string_view what, int err);

// A name for messages: bytes below 32 and 127 as \xNN, the rest as they are
// (cleaner shows code page 437 bytes as the characters they are), in quotes.
std::string Shown(std::string_view name);

// SIGHUP, SIGINT and SIGTERM only record that the program is to stop;
// blocking calls return EINTR instead of going on.
void CatchStopSignals();
// Threads started with `attr` hold those signals from their first
// instruction: the main thread takes them, and its blocked call returns.
void HoldStopSignals(pthread_attr_t* attr);
bool StopRequested();
// True, with `p` filled in, once a stop is requested.
bool CheckStop(Problem* p);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_PROBLEM_H_
