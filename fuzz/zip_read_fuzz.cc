// The archiver program's zip reader (PKUNZIP.EXE) over any bytes: it
// unpacks or refuses, and what it refuses leaves nothing in the target; no
// private folder of its outlives a call.
#include <cstdint>
#include <string>

#include "archivers/problem.h"
#include "archivers/zip_read.h"
#include "fuzz/archiver_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch;
  scratch.Put("in.zip", std::string_view(reinterpret_cast<const char*>(data), size));
  archiver::Problem problem;
  const bool done = archiver::Unzip(scratch / "in.zip", scratch / "out", &problem);
  if (!done) {
    FUZZ_CHECK(problem.code != 0 && !problem.text.empty());
    fuzz::ExpectNothingLeft(scratch, "out", problem.text);
  } else {
    for (const auto& [path, what] : fuzz::TreeOf(scratch, "out"))
      FUZZ_CHECK(path.rfind(".trovex-", 0) != 0);
  }
  scratch.Clear();
  return 0;
}
