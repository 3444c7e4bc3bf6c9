// The archiver program's ARC and PAK header reader (PAK.EXE) over any
// bytes: it unpacks or refuses, and what it refuses leaves nothing in the
// target; what it unpacks lands under names with no '/' in them.
#include <cstdint>
#include <string>

#include "archivers/arc.h"
#include "archivers/problem.h"
#include "fuzz/archiver_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch;
  scratch.Put("IN.PAK", std::string_view(reinterpret_cast<const char*>(data), size));
  archiver::Problem problem;
  const bool done = archiver::UnpackArc(scratch / "IN.PAK", scratch / "out", &problem);
  if (!done) {
    FUZZ_CHECK(problem.code != 0 && !problem.text.empty());
    fuzz::ExpectNothingLeft(scratch, "out", problem.text);
  } else {
    for (const auto& [path, what] : fuzz::TreeOf(scratch, "out"))
      FUZZ_CHECK(path.find('/') == std::string::npos && what[0] == 'f');
  }
  scratch.Clear();
  return 0;
}
