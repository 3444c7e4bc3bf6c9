// Every way out of a program: orderly stops, run-time errors and fatal
// signals, and the work that must happen on each (the halt hooks).
#ifndef TROVEX_HOST_HALT_H_
#define TROVEX_HOST_HALT_H_

#include <string>
#include <string_view>

// Work that must happen on every way out: run-time errors, fatal signals and
// orderly stops (Halt). Hooks run last-registered first, once, as ordinary
// code on the main thread. Hooks are added and removed on the main thread
// only: the table is plain data, read by the main thread alone.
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
// The same on the calling thread for orderly stops and run-time errors
// alone: a signal still ends the program, every hook run. What the hooks
// would have done for the part that stopped is the catcher's to do
// (FILOMEND, going on to its next listing).
void ThrowOnStopInThisThread(bool on);

// The signals a program takes: SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE
// (the fatal ones), and the terminal's SIGWINCH, SIGTSTP and SIGCONT; those
// ignored at start stay ignored. No handler runs: they are held (blocked)
// in every thread and taken by SafePoint on the main thread. Each main()
// calls this first, before any thread exists, so that every thread starts
// with them held; the host output, keyboard and speaker call it too (once
// is enough), for a program that did not.
void HoldSignalsForSafePoints();
inline void InstallRestoreSignalHandlers() { HoldSignalsForSafePoints(); }
// Always false: the halt hooks never run in a signal handler now. Kept for
// hooks written to be safe there.
bool InFatalSignal();
// Holds the signals on the calling thread too (a thread started before
// HoldSignalsForSafePoints); a thread started after holds them already.
void KeepFatalSignalsOffThisThread();

// The one place where the main thread takes what the signals brought: a
// fatal signal pending runs the halt hooks, as ordinary code, and ends the
// program by it; a resize or a return from a stop is drawn, and Ctrl-Z
// stops the program there. Every wait of the main thread calls it at least
// every 50 ms, and long work every so often. On any other thread, and
// while the halt hooks run (a signal then waits: the hooks are not cut
// short), it does nothing.
void SafePoint();
// What the main thread's waits watch besides their own descriptor: it is
// readable while a signal waits for SafePoint. -1 where SafePoint would do
// nothing (another thread, the hooks running, no signals held).
int SafePointFd();
// True while the halt hooks run.
bool HaltHooksRunning();
// True while they run for a signal SafePoint took: the run was cut off
// where it stood (the screen is left as it is, the cursor below it).
bool HaltingForSignal();

// The platform's part of a stop (host/<platform>/halt_*.cc): ending the
// process at once, and writing the run-time error line to standard output.
[[noreturn]] void ExitProcess(int code);
[[noreturn]] void ExitBySignal(int sig);
void WriteToStandardOutput(std::string_view bytes);

#endif  // TROVEX_HOST_HALT_H_
