#include "host/halt.h"

#include <iterator>

#include "core/cp437.h"

namespace {

struct HookEntry {
  HaltHook hook;
  void* ctx;
};
HookEntry g_hooks[16];
int g_hook_count = 0;
// Main thread only (see halt.h): no lock, no atomics. A signal is taken at
// a safe point, never in the middle of these.
bool g_halting = false;
bool g_throw_on_halt = false;
thread_local bool t_throw_on_halt = false;
thread_local bool t_throw_on_stop = false;

}  // namespace

void AddHaltHook(HaltHook hook, void* ctx) {
  if (g_hook_count < static_cast<int>(std::size(g_hooks))) g_hooks[g_hook_count++] = {hook, ctx};
}

void RemoveHaltHook(HaltHook hook, void* ctx) {
  for (int i = 0; i < g_hook_count; ++i) {
    if (g_hooks[i].hook == hook && g_hooks[i].ctx == ctx) {
      // Closing the gap keeps the order of registration, which the last-first run depends on.
      for (int j = i + 1; j < g_hook_count; ++j) g_hooks[j - 1] = g_hooks[j];
      --g_hook_count;
      return;
    }
  }
}

void RunHaltHooks() {
  // A hook that itself asks for a stop lands here and does not start the loop again.
  if (g_halting) return;
  g_halting = true;
  while (g_hook_count > 0) {
    // The entry leaves the table before its call, so it cannot run twice.
    HookEntry e = g_hooks[--g_hook_count];
    e.hook(e.ctx);
  }
  g_halting = false;
}

bool ThrowOnHaltForTests(bool on) {
  bool was = g_throw_on_halt;
  g_throw_on_halt = on;
  return was;
}
void ThrowOnHaltInThisThread(bool on) { t_throw_on_halt = on; }
void ThrowOnStopInThisThread(bool on) { t_throw_on_stop = on; }

void Halt(int code) {
  if (t_throw_on_halt || t_throw_on_stop) throw ProgramHalted{code, {}};
  RunHaltHooks();
  if (g_throw_on_halt) throw ProgramHalted{code, {}};
  ExitProcess(code);
}

void HaltBySignal(int sig) {
  // SIGINT is 2, so its code is 130.
  if (t_throw_on_halt) throw ProgramHalted{128 + sig, {}, sig};
  RunHaltHooks();
  if (g_throw_on_halt) throw ProgramHalted{128 + sig, {}};
  ExitBySignal(sig);
}

void RunTimeError(int code, std::string_view where) {
  std::string msg = "Runtime error " + std::to_string(code) + " at " + std::string(where) + ".";
  if (t_throw_on_halt || t_throw_on_stop)
    throw ProgramHalted{code, msg + "\n", 0, std::string(where)};
  RunHaltHooks();
  if (g_throw_on_halt) throw ProgramHalted{code, msg + "\n", 0, std::string(where)};
  // Names in the message are code page 437, as the screen shows them; the
  // line end is the host's own.
  WriteToStandardOutput(cp437::ToUtf8(msg) + "\n");
  ExitProcess(code);
}

bool HaltHooksRunning() { return g_halting; }
