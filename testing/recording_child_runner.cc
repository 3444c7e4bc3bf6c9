#include "testing/recording_child_runner.h"

#include "core/dos_error.h"
#include "host/files.h"

ChildResult RecordingChildRunner::Run(std::string_view program, std::string_view tail) {
  calls.push_back({std::string(program), std::string(tail), CurrentDir(), input_});
  if (on_run) return on_run(calls.back());
  return {};
}

int RecordingChildRunner::RedirectInput(std::string_view name) {
  if (redirect_error != 0) return redirect_error;
  input_ = std::string(name);
  return kDosOk;
}

int RecordingChildRunner::RestoreInput() {
  input_.clear();
  return kDosOk;
}
