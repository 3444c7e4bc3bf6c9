// One listing line through FILOMEND's rule in its forms: over a text with
// the text helpers (UpgradeLine), over a line of any length (FirstWordToZip,
// UpgradeLongLine), in pieces (ScanPiece) and in place (UpgradeLineInPlace). They agree on every
// line that fits a text, and a change is always the first word's four-byte ending and nothing else.
#include <cstdint>
#include <string>
#include <string_view>

#include "filomend/filomend.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);

  std::size_t pos = 0;
  std::string_view ext;
  const bool changes = FirstWordToZip(line, &pos, &ext);
  std::string long_form = line;
  FUZZ_CHECK(UpgradeLongLine(long_form) == changes);
  FUZZ_CHECK(long_form.size() == line.size());
  if (changes) {
    FUZZ_CHECK(pos + 4 <= line.size());
    const std::string_view old_ext = std::string_view(line).substr(pos, 4);
    FUZZ_CHECK((old_ext == ".ARC" || old_ext == ".PAK")
                   ? ext == ".ZIP"
                   : (old_ext == ".arc" || old_ext == ".pak") && ext == ".zip");
    // The ending is the first word's: only blanks before the word, and the
    // word runs on to a blank that a second word follows, or to the end.
    const std::size_t word = line.find_first_not_of(' ');
    FUZZ_CHECK(word != std::string::npos && word <= pos);
    FUZZ_CHECK(line.find(' ', word) >= pos);
    const std::size_t after = pos + 4;
    FUZZ_CHECK(after == line.size() ||
               (line[after] == ' ' && line.find_first_not_of(' ', after) != std::string::npos));
    FUZZ_CHECK(long_form.compare(0, pos, line, 0, pos) == 0);
    FUZZ_CHECK(std::string_view(long_form).substr(pos, 4) == ext);
    FUZZ_CHECK(long_form.compare(after, std::string::npos, line, after) == 0);
  } else {
    FUZZ_CHECK(long_form == line);
  }

  // In pieces cut where the input says, and in place in a buffer with more
  // bytes after the line: the same decision and the same ending.
  {
    FirstWordScan scan;
    bool decided = false;
    std::size_t at = 0;
    for (std::size_t k = 0; at < line.size() && !decided; ++k) {
      const std::size_t n =
          std::min<std::size_t>(line.size() - at, 1 + (line[k % line.size()] & 15));
      decided = ScanPiece(scan, std::string_view(line).substr(at, n));
      at += n;
    }
    if (!decided) ScanEnd(scan);
    FUZZ_CHECK((scan.to != nullptr) == changes);
    if (changes) FUZZ_CHECK(scan.word_end - 4 == pos && std::string_view(scan.to) == ext);
    for (std::size_t readable : {std::size_t{0}, std::size_t{40}}) {
      std::string buffer = line + std::string(40, line.empty() ? ' ' : line.front());
      FUZZ_CHECK(UpgradeLineInPlace(buffer.data(), line.size(),
                                    buffer.data() + line.size() + readable) == changes);
      FUZZ_CHECK(buffer.compare(0, line.size(), long_form) == 0);
    }
  }

  if (line.size() <= kMaxText) {
    FilomendState st;
    st.line = line;
    FUZZ_CHECK(UpgradeLine(st) == changes);
    FUZZ_CHECK(st.changed == changes);
    FUZZ_CHECK(st.line.view() == long_form);
  }
  return 0;
}
