// Every way out of a program: orderly stops, run-time errors and fatal
// signals, and the work that must happen on each (the halt hooks).
#ifndef TROVEX_HOST_HALT_H_
#define TROVEX_HOST_HALT_H_

#include <string>
#include <string_view>

// Work that must happen on every way out: run-time errors, fatal signals and
// orderly stops (Halt). Hooks run last-registered first, once.
using HaltHook = void (*)(void* ctx);
void AddHaltHook(HaltHook hook, void* ctx);
void RemoveHaltHook(HaltHook hook, void* ctx);
void RunHaltHooks();

// An orderly stop: hooks, then exit with `code`.
[[noreturn]] void Halt(int code);

// The end a signal brings (one that reached a child, say): hooks, then
// the program ends by `sig` as if it had reached it (tests: ProgramHalted
// with 128 + sig).
[[noreturn]] void HaltBySignal(int sig);

// Ends the program with "Runtime error N at WHERE." and exit code N, after
// the halt hooks (terminal restore, putting back set-aside archives) ran.
[[noreturn]] void RunTimeError(int code, std::string_view where);

// Tests run whole program routines in-process: with this on, Halt and
// RunTimeError run the hooks and then throw ProgramHalted instead of ending
// the process (message: the run-time error line, empty for Halt). Tests
// turn it on through testing/stops.h, which puts it back. Returns the
// setting it replaces.
struct ProgramHalted {
  int code;
  std::string message;
  int signal = 0;       // a stop by this signal (HaltBySignal)
  std::string where{};  // the run-time error's place, as RunTimeError had it
};
bool ThrowOnHaltForTests(bool on);
// The same for the calling thread alone, and without the hooks: work done
// on a thread of its own (cleaner's jobs) catches its stop and hands it to
// the thread that decides, which stops the program in its turn.
void ThrowOnHaltInThisThread(bool on);

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE (those not ignored at start)
// run the halt hooks and then end the program by the signal's default
// action. Called by the host output, keyboard and speaker; once is enough.
void InstallRestoreSignalHandlers();
// True while a fatal signal's handler runs the halt hooks: hooks may then
// only do what is safe in a signal handler.
bool InFatalSignal();
// Fatal signals are not handled on the calling thread: they go to the
// threads that leave them on (the main thread), which run the hooks.
void KeepFatalSignalsOffThisThread();

// The one place where the main thread takes what the signals brought: a
// fatal signal pending runs the halt hooks, as ordinary code, and ends the
// program by it; a resize or a return from a stop is drawn. Every wait of
// the main thread calls it at least every 50 ms. On any other thread it
// does nothing.
void SafePoint();

// How many CPUs this process may run on (at least 1).
int UsableCpus();

// The platform's part of a stop (host/<platform>/halt_*.cc): ending the
// process at once, and writing the run-time error line to standard output.
[[noreturn]] void ExitProcess(int code);
[[noreturn]] void ExitBySignal(int sig);
void WriteToStandardOutput(std::string_view bytes);

#endif  // TROVEX_HOST_HALT_H_
