// Linked into every program of the ThreadSanitizer build (.ci/tsan): the
// whole-program tests start the programs with an environment of their own,
// so the options that make a report fail the run travel inside them.
// TSAN_OPTIONS, where a program gets it, still has the last word.
#ifndef TROVEX_TSAN_SUPPRESSIONS
#error "build with -DTROVEX_TSAN_SUPPRESSIONS=\"path of .ci/tsan.supp\""
#endif

extern "C" const char* __tsan_default_options() {
  return "halt_on_error=1:exitcode=66:second_deadlock_stack=1:"
         "suppressions=" TROVEX_TSAN_SUPPRESSIONS;
}
