// The command-tail splitter. Names made into a tail one by one come back
// out of it unchanged, and a tail without double quotes splits at blanks
// exactly as written, a run of blanks making no empty argument.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tail.h"
#include "fuzz/fuzz_util.h"

namespace {

std::vector<std::string> SplitAtBlanks(std::string_view tail) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < tail.size();) {
    std::size_t start = tail.find_first_not_of(' ', pos);
    if (start == std::string_view::npos) break;
    std::size_t end = tail.find(' ', start);
    if (end == std::string_view::npos) end = tail.size();
    out.emplace_back(tail.substr(start, end - start));
    pos = end;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // The input as a tail.
  const std::vector<std::string> args = SplitTail(in);
  if (in.find('"') == std::string_view::npos) FUZZ_CHECK(args == SplitAtBlanks(in));
  for (const std::string& a : args) FUZZ_CHECK(a.find('"') == std::string::npos);

  // The input as names, one per line, made into a tail as the cleaner
  // makes its tails: a blank before each.
  std::vector<std::string> names;
  std::string tail;
  for (std::size_t pos = 0; pos <= in.size();) {
    std::size_t end = in.find('\n', pos);
    if (end == std::string_view::npos) end = in.size();
    std::string name(in.substr(pos, end - pos));
    std::string quoted;
    if (QuoteForTail(name, &quoted)) {
      tail += " " + quoted;
      names.push_back(name);
    } else {
      FUZZ_CHECK(name.find('"') != std::string::npos);  // the one name no tail carries
    }
    pos = end + 1;
  }
  FUZZ_CHECK(SplitTail(tail) == names);
  return 0;
}
