// Helpers for whole-program tests: a scratch directory and a way to run a
// built program in it, as a user would, with its output captured.
#ifndef TROVEX_TESTS_E2E_UTIL_H_
#define TROVEX_TESTS_E2E_UTIL_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/files.h"

namespace e2e {

// A build with AddressSanitizer: its programs take several times the
// memory, so figures of memory mean nothing there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string output;  // standard output and error, interleaved
};

// Runs `program` with `args` in `cwd`, with exactly the environment `env`
// (NAME=value entries) and standard input from `input`, and waits for it.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const std::string& cwd,
              const std::string& input = "/dev/null");

// Runs `program` on the slave side of a fresh pseudo-terminal, as on a
// terminal with a keyboard; `drive` is called with the master side between
// reads until the program ends. A run still going after a minute is killed.
RunResult RunOnTerminal(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string> env, const std::string& cwd,
                        const std::function<void(int master)>& drive);

std::string Built(const std::string& program);  // path of a built program
std::string Source(const std::string& path);    // path in the source tree

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// Info-ZIP's zip and unzip are installed, as the tests with real archives
// need them.
bool HaveZipTools();

// A file's modification time (-1: not there), and setting it.
std::int64_t MTime(const std::string& path);
bool SetMTime(const std::string& path, std::int64_t mtime);

// The host's disk, for tests of the host layer and of routines run on the
// real disk; absolute names are looked up as they stand, others in `dir`.
DiskDir HostDir(const std::string& dir = "/");

}  // namespace e2e

#endif  // TROVEX_TESTS_E2E_UTIL_H_
