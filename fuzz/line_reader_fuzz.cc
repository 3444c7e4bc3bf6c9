// The text-file line reader over any bytes, with buffers small enough that
// lines, CR LF pairs and end-of-text marks fall across their edges: the
// lines read (whole, cut to a text, in pieces, or rewritten as FILOMEND
// rewrites a listing) are always those the rules give.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "filomend/lines.h"
#include "filomend/listing_rule.h"
#include "fuzz/fuzz_util.h"
#include "host/textfile.h"

namespace {

// What follows an end-of-text mark is kept unless it is only padding.
bool OnlyPadding(std::string_view bytes) {
  return bytes.find_first_not_of(std::string_view("\x1a\r\n \0", 5)) == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t buffer = 1 + fuzz::Take(in, 64);
  const std::vector<std::string> lines = fuzz::ModelLines(in);
  static fuzz::MemFile& file = *new fuzz::MemFile;
  static fuzz::TempFile copy;  // removed at the run's end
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
  {  // In pieces: none longer than the buffer, together the line.
    TextFile f;
    fuzz::OpenSmall(f, file, buffer);
    std::size_t i = 0;
    do {
      std::string line;
      for (bool end = false; !end;) {
        const std::string_view piece = ReadLinePiece(f, &end);
        FUZZ_CHECK(piece.size() <= buffer);
        line += piece;
      }
      FUZZ_CHECK(i < lines.size() && line == lines[i]);
      ++i;
    } while (!Eof(f));
    FUZZ_CHECK(i == lines.size());
  }
  {  // Rewritten as FILOMEND rewrites a listing, through a small work buffer
     // too: every line ended by CR LF and changed by the rule, and after a
     // mark what the rules keep.
    TextFile f, out;
    fuzz::OpenSmall(f, file, buffer);
    FUZZ_CHECK(TryRewrite(out, fuzz::HostDir(), copy.name()) == 0);
    out.buf.resize(1 + buffer % 7);
    const std::int64_t changed = UpgradeListingText(f, out);
    FUZZ_CHECK(TryClose(out) == 0);
    std::string want;
    std::int64_t want_changed = 0;
    for (std::string line : lines) {
      want_changed += UpgradeLongLine(line);
      want += line + "\r\n";
    }
    const std::size_t mark = in.find('\x1a');
    if (mark != std::string_view::npos && !OnlyPadding(in.substr(mark))) want += in.substr(mark);
    FUZZ_CHECK(copy.Bytes() == want);
    FUZZ_CHECK(changed == want_changed);
  }
  return 0;
}
