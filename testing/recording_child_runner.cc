/*
 * Turns each start into a ChildCall, then lets `on_run` choose the result. Run takes its directory
 * and input from what ChangeDir and RedirectInput last left; RunApart takes them from its
 * argument, falling back on `cwd` alone.
 */
#include "testing/recording_child_runner.h"

#include "core/dos_error.h"

ChildResult RecordingChildRunner::Run(std::string_view program, std::string_view tail) {
  calls.push_back({std::string(program), std::string(tail), cwd, input_});
  if (on_run) return on_run(calls.back());
  return {};
}

int RecordingChildRunner::RedirectInput(std::string_view name) {
  if (redirect_error != 0) return redirect_error;
  input_ = std::string(name);
  return kDosOk;
}

int RecordingChildRunner::ChangeDir(std::string_view dir) {
  if (change_dir_error != 0) return change_dir_error;
  cwd = std::string(dir);
  return kDosOk;
}

int RecordingChildRunner::RestoreInput() {
  input_.clear();
  return kDosOk;
}

ChildResult RecordingChildRunner::RunApart(const ChildStart& start) {
  ChildCall call{std::string(start.program), std::string(start.tail),
                 start.dir.empty() ? cwd : std::string(start.dir), std::string(start.input), true};
  {
    // Held for the append only; the callbacks get the local `call`, as another thread's append may
    // move the vector's elements.
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(call);
  }
  if (start.input_error != nullptr) *start.input_error = redirect_error;
  // The failed start stays in `calls`, but neither callback runs.
  if (redirect_error != 0 && !start.input.empty()) return {kFileNotFound, 0};
  if (says && start.output != nullptr) *start.output += says(call);
  return on_run ? on_run(call) : ChildResult{};
}
