// A child runner for unit tests: it records each run and answers through
// `on_run`, which may also do the program's work (make files, say). With no
// `on_run` every run succeeds.
#ifndef TROVEX_TESTING_RECORDING_CHILD_RUNNER_H_
#define TROVEX_TESTING_RECORDING_CHILD_RUNNER_H_

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/child.h"

// What the recording runner saw of one run.
struct ChildCall {
  std::string program;
  std::string tail;
  std::string cwd;     // the current directory at the start
  std::string input;   // the file handle 0 was redirected to, or empty
  bool apart = false;  // started through RunApart
};

class RecordingChildRunner : public ChildRunner {
 public:
  ChildResult Run(std::string_view program, std::string_view tail) override;
  int RedirectInput(std::string_view name) override;
  int RestoreInput() override;
  // Records under a lock, as jobs start programs from several threads;
  // `on_run` and `says` must then be safe to call at once.
  ChildResult RunApart(const ChildStart& start) override;
  // Where the next runs start; the runner takes the directory as told.
  int ChangeDir(std::string_view dir) override;

  std::vector<ChildCall> calls;
  std::string cwd;           // the directory runs start in
  int change_dir_error = 0;  // what ChangeDir answers
  std::function<ChildResult(const ChildCall&)> on_run;
  // What the program writes, for starts through RunApart.
  std::function<std::string(const ChildCall&)> says;
  int redirect_error = 0;  // what RedirectInput answers
  bool redirected() const { return !input_.empty(); }

 private:
  std::string input_;
  std::mutex mutex_;
};

#endif  // TROVEX_TESTING_RECORDING_CHILD_RUNNER_H_
