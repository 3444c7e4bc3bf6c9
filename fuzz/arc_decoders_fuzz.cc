// Each ARC and PAK method's decoder, as the archiver program runs it on an
// upload: any packed data under one member header of the method the first
// byte picks (1 to 11: stored, packed, squeezed, crunched, squashed,
// crushed, distilled), with the check sum and unpacked size the next bytes
// declare. The call unpacks exactly that member, of exactly that size, or
// refuses and leaves nothing.
#include <cstdint>
#include <string>

#include "archivers/arc.h"
#include "archivers/problem.h"
#include "fuzz/archiver_fuzz_util.h"

namespace {

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch;
  if (size < 6) return 0;
  const int method = 1 + data[0] % 11;
  const unsigned crc = data[1] | data[2] << 8;
  const std::uint32_t declared = (data[3] | data[4] << 8 | data[5] << 16) & 0xfffff;
  const std::string packed(reinterpret_cast<const char*>(data + 6), size - 6);
  std::string arc = "\x1a";
  arc += static_cast<char>(method);
  arc += std::string("F.TXT") + std::string(8, '\0');
  Put32(arc, static_cast<std::uint32_t>(packed.size()));
  Put16(arc, 0x5a21);
  Put16(arc, 0x6000);
  Put16(arc, crc);
  if (method > 1) Put32(arc, declared);
  arc += packed;
  arc += "\x1a";
  arc += '\0';
  scratch.Put("IN.ARC", arc);
  archiver::Problem problem;
  const bool done = archiver::UnpackArc(scratch / "IN.ARC", scratch / "out", &problem);
  const auto tree = fuzz::TreeOf(scratch, "out");
  if (done) {
    FUZZ_CHECK(tree.size() == 1 && tree.begin()->first == "F.TXT");
    const std::uint64_t want = method == 1 ? packed.size() : declared;
    FUZZ_CHECK(tree.begin()->second.size() == want + 1);  // "f" and the bytes
  } else {
    FUZZ_CHECK(problem.code != 0 && !problem.text.empty());
    fuzz::ExpectNothingLeft(scratch, "out", problem.text);
  }
  scratch.Clear();
  return 0;
}
