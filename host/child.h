// Starting the archiver programs: a program path and a command tail in, a
// start error and an exit status word back, as DOS's program execution
// gives them. Standard input can be pointed at a file for a run.
#ifndef TROVEX_HOST_CHILD_H_
#define TROVEX_HOST_CHILD_H_

#include <cstdint>
#include <memory>
#include <string_view>

class Screen;

struct ChildResult {
  // 0 when the program ran, else why it could not start: 2 not found,
  // 5 not executable, 8 out of memory, 11 bad format (also a tail holding
  // a NUL byte, which the host cannot pass).
  int start_error = 0;
  // Exit code in the low byte; the high byte says how the program ended:
  // 0 normally, 1 by SIGINT (the break key), 2 by another signal (the low
  // byte then holds the signal's number).
  std::uint16_t exit_status = 0;
  bool ok() const { return start_error == 0 && exit_status == 0; }
};

// True when `path` names a regular file that this process may run (as
// the disk's IsProgram tells of a name in a directory).
bool ProgramExists(std::string_view path);

class ChildRunner {
 public:
  virtual ~ChildRunner() = default;
  // Runs the program and waits for it to end. The child inherits the
  // environment, the current directory and handle 0.
  virtual ChildResult Run(std::string_view program, std::string_view tail) = 0;
  // Makes handle 0 refer to the file `name` until RestoreInput: the old
  // handle 0 is duplicated and kept. Returns the DOS number of a failure to
  // open the file (0 when it is redirected).
  virtual int RedirectInput(std::string_view name) = 0;
  // Gives handle 0 back and closes the kept duplicate and the file. Returns
  // the DOS number of a failing close.
  virtual int RestoreInput() = 0;
  // The directory the next children start in, as DOS's change of
  // directory: the process's own current directory, which nothing else
  // looks names up in. Returns the DOS number of a failure (3 for a
  // missing directory).
  virtual int ChangeDir(std::string_view dir) = 0;
};

// The host runner: started without a shell, the tail split as SplitTail
// does. The child's standard output and error come back through a pipe
// and are written through the console of `screen` (when not null) at the
// cursor, in the colour of the moment. Children are waited for: SIGCHLD
// goes back to its default action, as an ignored SIGCHLD would leave no
// exit status to read.
std::unique_ptr<ChildRunner> MakeHostChildRunner(Screen* screen);

#endif  // TROVEX_HOST_CHILD_H_
