// The work list as the entry loop reads it: a path line, then a time and a
// date line, each a signed decimal number, until an empty path. Whatever
// the file holds, the loop gets the entries the rules give, or run-time
// error 106 at the first line that is no number.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "fuzz/fuzz_util.h"
#include "host/textfile.h"
#include "testing/stops.h"

namespace {

struct Entry {
  std::string path;
  std::uint16_t time = 0, date = 0;
};

// A line holding a signed decimal number (blanks and tabs around it
// allowed) that a long holds; false for anything else.
bool ModelNumber(std::string_view s, long* value) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  __int128 n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > static_cast<__int128>(1) << 64) return false;
  }
  if (negative) n = -n;
  if (n > INT64_MAX || n < INT64_MIN) return false;
  *value = static_cast<long>(n);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t buffer = 1 + fuzz::Take(in, 48);

  // What the rules give: the lines, with empty ones after the end.
  const std::vector<std::string> lines = fuzz::ModelLines(in);
  auto line = [&](std::size_t i) -> std::string_view {
    return i < lines.size() ? std::string_view(lines[i]).substr(0, kMaxText) : std::string_view();
  };
  std::vector<Entry> want;
  bool want_error = false;
  for (std::size_t i = 0;; i += 3) {
    if (line(i).empty()) break;
    long t = 0, d = 0;
    if (!ModelNumber(line(i + 1), &t) || !ModelNumber(line(i + 2), &d)) {
      want_error = true;
      break;
    }
    want.push_back({std::string(line(i)), static_cast<std::uint16_t>(t & 0xFFFF),
                    static_cast<std::uint16_t>(d & 0xFFFF)});
  }

  static fuzz::MemFile& file = *new fuzz::MemFile;
  file.Set(in);
  TextFile list;
  fuzz::OpenSmall(list, file, buffer);
  std::vector<Entry> got;
  const StopResult stop = RunToStop([&] {
    for (;;) {
      Entry e;
      e.path = ReadLine(list).str();
      if (e.path.empty()) break;
      e.time = static_cast<std::uint16_t>(ReadNumberLine(list) & 0xFFFF);
      e.date = static_cast<std::uint16_t>(ReadNumberLine(list) & 0xFFFF);
      got.push_back(e);
    }
  });
  if (stop.stopped) FUZZ_CHECK(stop.code == kInvalidNumber);
  const bool got_error = stop.stopped;
  FUZZ_CHECK(got_error == want_error);
  FUZZ_CHECK(got.size() == want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    FUZZ_CHECK(got[i].path == want[i].path);
    FUZZ_CHECK(got[i].time == want[i].time);
    FUZZ_CHECK(got[i].date == want[i].date);
  }
  return 0;
}
