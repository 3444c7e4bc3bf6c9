// What the reliability tests share: running a built program with the
// fault-injection shim preloaded, listings whose upgraded form is known,
// and the check that a run log holds only whole lines.
#ifndef TROVEX_TESTS_FAULTINJECT_HARNESS_H_
#define TROVEX_TESTS_FAULTINJECT_HARNESS_H_

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e_util.h"
#include "tests/faultinject/fault.h"

namespace faultinject {

// The sanitizer runtimes' settings go through to the programs; a runtime
// that is not loaded first must not refuse the preloaded shim.
inline void AddSanitizerOptions(std::vector<std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* v = std::getenv(name);
    std::string value = v ? v : "";
    if (std::strcmp(name, "ASAN_OPTIONS") == 0)
      value += (value.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  }
}

struct FaultRun {
  e2e::RunResult result;
  Report report{};
};

// Runs `program` as e2e::Run does, with the shim preloaded; `fault` is a
// TROVEX_FAULT value, or empty to count the calls only.
inline FaultRun RunWithShim(const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string> env, const std::string& cwd,
                            const std::string& fault, const std::string& report_file) {
  env.push_back("LD_PRELOAD=" TROVEX_FAULT_SHIM);
  env.push_back("TROVEX_FAULT_REPORT=" + report_file);
  if (!fault.empty()) env.push_back("TROVEX_FAULT=" + fault);
  AddSanitizerOptions(env);
  FaultRun run;
  run.result = e2e::Run(program, args, env, cwd);
  std::string bytes = e2e::ReadFile(report_file);
  if (bytes.size() >= sizeof(Report)) std::memcpy(&run.report, bytes.data(), sizeof(Report));
  return run;
}

inline std::string FaultSpec(Kind kind, unsigned long long at, const std::string& err,
                             const std::string& mode = "") {
  std::string s = std::string(kKindName[kind]) + ":" + std::to_string(at) + ":" + err;
  if (!mode.empty()) s += ":" + mode;
  return s;
}

// A listing and what FILOMEND must make of it.
struct Listing {
  std::string old_text, new_text;
  int changed = 0;
};

// `lines` lines, about one in three with a name to change; `long_every`
// puts in a line over 255 characters that often (0: never).
inline Listing MakeListing(int lines, int long_every = 0) {
  Listing l;
  for (int i = 0; i < lines; ++i) {
    std::string n = std::to_string(i);
    std::string desc = "  " + std::to_string(1000 + i * 7) + "  upload number " + n;
    if (long_every != 0 && i % long_every == long_every - 1) desc += std::string(300, '.');
    switch (i % 6) {
      case 0:
        l.old_text += "FILE" + n + ".ARC" + desc + "\r\n";
        l.new_text += "FILE" + n + ".ZIP" + desc + "\r\n";
        ++l.changed;
        break;
      case 3:
        l.old_text += "   pak" + n + ".pak" + desc + "\r\n";
        l.new_text += "   pak" + n + ".zip" + desc + "\r\n";
        ++l.changed;
        break;
      case 5:
        l.old_text += "                 continued description of " + n + "\r\n";
        l.new_text += "                 continued description of " + n + "\r\n";
        break;
      default:
        l.old_text += "keep" + n + ".zip" + desc + "\r\n";
        l.new_text += "keep" + n + ".zip" + desc + "\r\n";
    }
  }
  return l;
}

// The lines the two programs write to the run log.
inline const std::vector<std::regex>& LogLineForms() {
  static const std::vector<std::regex> forms = [] {
    const char* stamp =
        "[A-Z][a-z]+day [A-Z][a-z]+ \\d{1,2}, \\d{4} time [ \\d]\\d?:\\d\\d:\\d\\d [ap]\\.m\\.";
    std::vector<std::string> f = {
        "",
        std::string("FILOMEND runlog\\. ") + stamp,
        std::string("CLEANER runlog\\. ") + stamp,
        "specified file .* is upgrading\\.",
        " file upgrade is done\\.\\.",
        " number of filenames changed is \\d+",
        // The cleaner's lines, in code page 437 (205 is the double line).
        "\xCD\xCD\xCD\xCDprocessing file .*",
        "\xC9\xCD{7}   bad archive file  \xCD{10}\xBB ",
        "error occured during extraction of .*",
        "  file being processed\\.\\. .* has bad arc",
        "found (another )?embedded (arc|pak) file .*",
        "processing .* in .*",
        "bad archive file .* in (archive|arc|pak) ",
        ".*  preserved\\.\\. ARC logged\\.\\. ",
        "ARC preserved\\.\\. arc logged\\.\\. ",
        ".*  pak preserved\\.\\. pak logged\\.\\. ",
        "pak preserved\\.\\. pak logged\\.\\. ",
    };
    std::vector<std::regex> r;
    for (const std::string& s : f) r.emplace_back(s, std::regex::optimize);
    return r;
  }();
  return forms;
}

// True when every line of `log` is one of the programs' lines and ends in
// CR LF; otherwise `bad` tells the first line that is not.
inline bool LogLinesWhole(const std::string& log, std::string* bad) {
  std::size_t pos = 0;
  int number = 1;
  while (pos < log.size()) {
    std::size_t end = log.find("\r\n", pos);
    if (end == std::string::npos) {
      *bad = "line " + std::to_string(number) + " has no line end: " + log.substr(pos, 200);
      return false;
    }
    std::string line = log.substr(pos, end - pos);
    bool known = false;
    for (const std::regex& form : LogLineForms())
      if (std::regex_match(line, form)) known = true;
    if (!known) {
      *bad = "line " + std::to_string(number) + " is torn or unknown: " + line.substr(0, 200);
      return false;
    }
    pos = end + 2;
    ++number;
  }
  return true;
}

}  // namespace faultinject

#endif  // TROVEX_TESTS_FAULTINJECT_HARNESS_H_
