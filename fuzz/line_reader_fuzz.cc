// The text-file line reader over any bytes, with buffers small enough that
// lines, CR LF pairs and end-of-text marks fall across their edges: the
// lines read (whole, cut to a text, or copied through CopyTextLines, with
// some of them changed) are always those the rules give.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "filomend/lines.h"
#include "fuzz/fuzz_util.h"
#include "host/textfile.h"

namespace {

// Lines that begin with "A" are replaced, the rest left alone.
bool ChangeA(void*, std::string_view line, std::string& changed) {
  if (line.empty() || line.front() != 'A') return false;
  changed = "<" + std::string(line.substr(0, 3)) + ">";
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t buffer = 1 + fuzz::Take(in, 64);
  const std::vector<std::string> lines = fuzz::ModelLines(in);
  static fuzz::MemFile& file = *new fuzz::MemFile;
  static fuzz::MemFile& copy = *new fuzz::MemFile;
  file.Set(in);

  {  // Whole lines, however long.
    TextFile f;
    fuzz::OpenSmall(f, file, buffer);
    std::string spill;
    std::size_t i = 0;
    do {
      FUZZ_CHECK(i < lines.size());
      FUZZ_CHECK(ReadLongLine(f, spill) == lines[i]);
      ++i;
    } while (!Eof(f));
    FUZZ_CHECK(i == lines.size());
    FUZZ_CHECK(ReadLongLine(f, spill).empty());  // and nothing after the end
  }
  {  // Texts: a longer line is cut at 255 and its rest skipped.
    TextFile f;
    fuzz::OpenSmall(f, file, buffer);
    std::size_t i = 0;
    do {
      FUZZ_CHECK(i < lines.size());
      FUZZ_CHECK(ReadLine(f).view() == std::string_view(lines[i]).substr(0, kMaxText));
      ++i;
    } while (!Eof(f));
    FUZZ_CHECK(i == lines.size());
  }
  {  // Copied through, every line ended by CR LF, some of them changed.
    TextFile f, out;
    fuzz::OpenSmall(f, file, buffer);
    FUZZ_CHECK(TryRewrite(out, fuzz::HostDir(), copy.name()) == 0);
    CopyTextLines(f, out, ChangeA, nullptr);
    FUZZ_CHECK(TryClose(out) == 0);
    std::string want;
    for (const std::string& line : lines) {
      std::string changed;
      want += ChangeA(nullptr, line, changed) ? changed : line;
      want += "\r\n";
    }
    FUZZ_CHECK(copy.Bytes() == want);
  }
  return 0;
}
