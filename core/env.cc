#include "core/env.h"

namespace {

// Offsets within a segment run 0-FFFFh; the lookup keeps to them.
constexpr std::size_t kSegmentEnd = 0x10000;

constexpr std::uint16_t kMcbOwnerWord = 1;
constexpr std::uint16_t kMcbParagraphsWord = 3;

std::size_t Address(std::uint16_t seg, std::uint16_t off) {
  return static_cast<std::size_t>(seg) * 16 + off;
}

// The memory control block at `mcb` is a middle block owned by `psp`.
bool OwnedBy(const DosMemory& memory, std::uint16_t mcb, std::uint16_t psp) {
  return memory.Byte(mcb, 0) == kMcbMiddle && memory.Word(mcb, kMcbOwnerWord) == psp;
}

}  // namespace

std::uint8_t MemoryImage::Byte(std::uint16_t seg, std::uint16_t off) const {
  return bytes_[Address(seg, off)];
}

std::uint16_t MemoryImage::Word(std::uint16_t seg, std::uint16_t off) const {
  const auto high = Byte(seg, static_cast<std::uint16_t>(off + 1));
  return static_cast<std::uint16_t>(Byte(seg, off) | high << 8);
}

void MemoryImage::SetByte(std::uint16_t seg, std::uint16_t off, std::uint8_t value) {
  bytes_[Address(seg, off)] = value;
}

void MemoryImage::SetWord(std::uint16_t seg, std::uint16_t off, std::uint16_t value) {
  SetByte(seg, off, static_cast<std::uint8_t>(value & 0xFF));
  SetByte(seg, static_cast<std::uint16_t>(off + 1), static_cast<std::uint8_t>(value >> 8));
}

void MemoryImage::SetBytes(std::uint16_t seg, std::uint16_t off, std::string_view bytes) {
  for (char c : bytes) {
    SetByte(seg, off, static_cast<std::uint8_t>(c));
    off = static_cast<std::uint16_t>(off + 1);
  }
}

void LocateMasterEnv(const DosMemory& memory, MasterEnvironment& env) {
  env = {};
  // The interpreter that owns interrupt 2Eh is the resident one; the
  // segment of its vector is taken as its PSP.
  const std::uint16_t psp = memory.Word(0, kInt2EhSegmentWord);
  const auto own_mcb = static_cast<std::uint16_t>(psp - 1);
  if (!OwnedBy(memory, own_mcb, psp)) return;

  std::uint16_t block = memory.Word(psp, kPspEnvironmentWord);
  std::uint16_t block_mcb;
  if (block != 0) {
    block_mcb = static_cast<std::uint16_t>(block - 1);
  } else {
    // No environment recorded: the interpreter's next memory block holds it,
    // provided the interpreter owns that block too.
    block_mcb = static_cast<std::uint16_t>(psp + memory.Word(own_mcb, kMcbParagraphsWord));
    if (!OwnedBy(memory, block_mcb, psp)) return;
    block = static_cast<std::uint16_t>(block_mcb + 1);
  }
  env.segment = block;
  env.size = static_cast<std::uint16_t>(memory.Word(block_mcb, kMcbParagraphsWord) * 16);
}

int FindEnvEntry(std::string& name, const DosMemory& memory, std::uint16_t segment) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (name.empty() || name.back() != '=') name += '=';

  std::size_t pos = 0;
  while (pos < kSegmentEnd && memory.Byte(segment, static_cast<std::uint16_t>(pos)) != 0) {
    std::size_t at = pos;
    std::size_t matched = 0;
    // A zero byte ends the entry, so it never matches, whatever the name
    // holds: the comparison cannot run on into the next entry.
    while (matched < name.size() && at < kSegmentEnd) {
      const auto b = memory.Byte(segment, static_cast<std::uint16_t>(at));
      if (b == 0 || b != static_cast<std::uint8_t>(name[matched])) break;
      ++matched;
      ++at;
    }
    if (matched == name.size()) return static_cast<int>(pos);
    while (at < kSegmentEnd && memory.Byte(segment, static_cast<std::uint16_t>(at)) != 0) ++at;
    pos = at + 1;
  }
  return -1;
}

Text CopyEnvValue(const DosMemory& memory, std::uint16_t segment, std::size_t offset) {
  Text value;
  for (; offset < kSegmentEnd && value.size() < kMaxText; ++offset) {
    const auto b = memory.Byte(segment, static_cast<std::uint16_t>(offset));
    if (b == 0) break;
    value += static_cast<char>(b);
  }
  return value;
}

Text GetMasterEnv(const DosMemory& memory, const MasterEnvironment& env, Text name) {
  if (env.segment == 0 || name.empty()) return Text();
  std::string wanted = name.str();
  const int entry = FindEnvEntry(wanted, memory, env.segment);
  if (entry < 0) return Text();
  return CopyEnvValue(memory, env.segment, static_cast<std::size_t>(entry) + wanted.size());
}
