// Starting the archiver programs: a program path and a command tail in, a
// start error and an exit status word back, as DOS's program execution
// gives them. Standard input can be pointed at a file for a run.
#ifndef TROVEX_HOST_CHILD_H_
#define TROVEX_HOST_CHILD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class Screen;

struct ChildResult {
  ChildResult() = default;
  ChildResult(int start, std::uint16_t exit, std::string said = {})
      : start_error(start), exit_status(exit), status(std::move(said)) {}

  // 0 when the program ran, else why it could not start: 2 not found,
  // 5 not executable, 8 out of memory, 11 bad format (also a tail holding
  // a NUL byte, which the host cannot pass).
  int start_error = 0;
  // Exit code in the low byte; the high byte says how the program ended:
  // 0 normally, 1 by SIGINT (the break key), 2 by another signal (the low
  // byte then holds the signal's number).
  std::uint16_t exit_status = 0;
  // The line the project's archiver program wrote on its status channel
  // (core/archiver_exit.h) before it ended, without its line end; empty
  // for any other program, and for an end that needs no word.
  std::string status;
  bool ok() const { return start_error == 0 && exit_status == 0; }
};

// The signal that stopped the program, when it was SIGINT, SIGTERM or
// SIGHUP: by the exit status word's high byte and signal, or by an exit
// code of 128 + the signal that the status channel confirms, as the
// project's archiver program reports a stop by one of these. 0 for any
// other end: another program's exit code 143 is just a failure.
int StopSignalOf(const ChildResult& r);

// The outcome an exit code stands for, where the status channel confirms
// it (archiver::kDoesNotFit with "does-not-fit", archiver::kDiskFull with
// "disk-full"); false for any other program that exits with that code.
bool ArchiverSays(const ChildResult& r, int code);

// True when `path` names a regular file that this process may run (as
// the disk's IsProgram tells of a name in a directory).
bool ProgramExists(std::string_view path);

// A start that touches nothing of the process (its current directory, its
// handle 0, the screen), so that several may go on at once, from several
// threads: the work of cleaner's jobs.
struct ChildStart {
  std::string_view program, tail;
  // Where the child starts; relative names of the tail are looked up there.
  // Empty: the current directory.
  std::string_view dir;
  // The file the child reads as its handle 0; empty: handle 0 as it is.
  std::string_view input;
  // The child's standard output and error, kept here instead of shown.
  std::string* output = nullptr;
  // Once set, a child still running is ended (SIGKILL): its work is no
  // longer wanted.
  const std::atomic<bool>* cancel = nullptr;
  // The DOS number of a failure to open `input` (the child is then not
  // started), else 0.
  int* input_error = nullptr;
};

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Runs the program and waits for it to end, from the main thread (its
  // output goes to the screen; the wait is a safe point). The child
  // inherits the environment, the current directory and handle 0.
  virtual ChildResult Run(std::string_view program, std::string_view tail) = 0;
  // Makes handle 0 refer to the file `name` until RestoreInput: the old
  // handle 0 is duplicated and kept. Returns the DOS number of a failure to
  // open the file (0 when it is redirected).
  virtual int RedirectInput(std::string_view name) = 0;
  // Gives handle 0 back and closes the kept duplicate and the file. Returns
  // the DOS number of a failing close.
  virtual int RestoreInput() = 0;
  // Runs a program as `start` says and waits for it to end. Safe to call
  // from several threads at once. Only the main thread's wait is a safe
  // point (host/halt.h); on any other thread it takes no signal and
  // touches nothing of the terminal or the screen.
  virtual ChildResult RunApart(const ChildStart& start) = 0;
  // The directory the next children start in, as DOS's change of
  // directory: the process's own current directory, which nothing else
  // looks names up in. Returns the DOS number of a failure (3 for a
  // missing directory).
  virtual int ChangeDir(std::string_view dir) = 0;
};

// Every child the host runner started that still runs is ended (SIGKILL)
// with the process group it leads (what it started), and waited for: a
// program that stops leaves none to write after it. A child dies with its
// program in any case (even by SIGKILL), but in its own time; what it
// started outlives it then, and a directory lock's share (Disk::LockDir)
// keeps the next run waiting for it.
void EndChildren();

// The host runner: started without a shell, the tail split as SplitTail
// does. The child's standard output and error come back through a pipe
// and are written through the console of `screen` (when not null) at the
// cursor, in the colour of the moment. Children are waited for: SIGCHLD
// goes back to its default action, as an ignored SIGCHLD would leave no
// exit status to read.
std::unique_ptr<ChildRunner> MakeHostChildRunner(Screen* screen);

#endif  // TROVEX_HOST_CHILD_H_
