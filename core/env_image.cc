// The master environment on a host without DOS memory: the process
// environment, laid out the way a resident interpreter's would be.
#include "core/env.h"

namespace {

constexpr std::uint16_t kPspParagraphs = 0x10;  // the interpreter keeps only its PSP
constexpr std::uint16_t kTopOfMemory = 0xA000;  // 640 KiB of conventional memory

static_assert(kHostEnvironmentSegment == kHostInterpreterPsp + kPspParagraphs + 1,
              "the environment block follows the interpreter's own block");
static_assert(kHostEnvironmentLimit % 16 == 0 && kHostEnvironmentLimit / 16 <= 0xFFF);

void PutMcb(MemoryImage& image, std::uint16_t mcb, std::uint8_t signature, std::uint16_t owner,
            std::uint16_t paragraphs) {
  image.SetByte(mcb, 0, signature);
  image.SetWord(mcb, 1, owner);
  image.SetWord(mcb, 3, paragraphs);
}

}  // namespace

void BuildHostMemory(MemoryImage& image, char** envp) {
  constexpr std::uint16_t psp = kHostInterpreterPsp;
  constexpr std::uint16_t block = kHostEnvironmentSegment;

  std::size_t used = 0;
  for (char** p = envp; p != nullptr && *p != nullptr; ++p) {
    const std::string_view entry(*p);
    // An empty entry would end the block early and hide the rest, and one
    // without "=" is no variable at all.
    if (entry.empty() || entry.find('=') == std::string_view::npos) continue;
    // Room for the entry, its zero byte and the block's closing empty entry.
    if (used + entry.size() + 2 > kHostEnvironmentLimit) continue;
    image.SetBytes(block, static_cast<std::uint16_t>(used), entry);
    used += entry.size();
    image.SetByte(block, static_cast<std::uint16_t>(used++), 0);
  }
  image.SetByte(block, static_cast<std::uint16_t>(used++), 0);

  const auto block_paragraphs = static_cast<std::uint16_t>((used + 15) / 16);
  const auto free_mcb = static_cast<std::uint16_t>(block + block_paragraphs);

  // Interrupt 2Eh points into the interpreter; only its segment is read.
  image.SetWord(0, kInt2EhSegmentWord - 2, 0x0100);
  image.SetWord(0, kInt2EhSegmentWord, psp);

  PutMcb(image, psp - 1, kMcbMiddle, psp, kPspParagraphs);
  image.SetBytes(psp, 0, "\xCD\x20");  // INT 20h, as every PSP begins
  image.SetWord(psp, kPspEnvironmentWord, block);

  PutMcb(image, block - 1, kMcbMiddle, psp, block_paragraphs);
  PutMcb(image, free_mcb, kMcbLast, 0, static_cast<std::uint16_t>(kTopOfMemory - free_mcb - 1));
}
