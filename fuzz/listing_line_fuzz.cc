// One listing line through FILOMEND's rule in its three forms: over a text
// with the text helpers (UpgradeLine), and over a line of any length
// (FirstWordToZip, UpgradeLongLine). They agree on every line that fits a
// text, and a change is always the first word's four-byte ending and
// nothing else.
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

  if (line.size() <= kMaxText) {
    FilomendState st;
    st.line = line;
    FUZZ_CHECK(UpgradeLine(st) == changes);
    FUZZ_CHECK(st.changed == changes);
    FUZZ_CHECK(st.line.view() == long_form);
  }
  return 0;
}
