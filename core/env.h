// The master environment: the command interpreter's environment block,
// found through DOS memory and read by variable name.
#ifndef TROVEX_CORE_ENV_H_
#define TROVEX_CORE_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"

// Real-mode memory as the locating steps see it: address = seg * 16 + off.
class DosMemory {
 public:
  virtual ~DosMemory() = default;
  virtual std::uint8_t Byte(std::uint16_t seg, std::uint16_t off) const = 0;
  // Little-endian; the high byte is at off + 1 within the same segment.
  virtual std::uint16_t Word(std::uint16_t seg, std::uint16_t off) const = 0;
};

// All that seg:off can reach (FFFF:FFFF lies just under 1 MiB + 64 KiB),
// zero-filled until set. Tests craft their cases in it; the host stand-in
// lays the interpreter's structures out in it.
class MemoryImage : public DosMemory {
 public:
  static constexpr std::size_t kSize = 0x110000;
  MemoryImage() : bytes_(kSize, 0) {}

  std::uint8_t Byte(std::uint16_t seg, std::uint16_t off) const override;
  std::uint16_t Word(std::uint16_t seg, std::uint16_t off) const override;

  void SetByte(std::uint16_t seg, std::uint16_t off, std::uint8_t value);
  void SetWord(std::uint16_t seg, std::uint16_t off, std::uint16_t value);
  // Bytes from seg:off on, wrapping within the segment as offsets do.
  void SetBytes(std::uint16_t seg, std::uint16_t off, std::string_view bytes);

 private:
  std::vector<std::uint8_t> bytes_;
};

// Where DOS keeps what locating reads.
inline constexpr std::uint16_t kInt2EhSegmentWord = 0x00BA;  // at 0000:00BA
inline constexpr std::uint16_t kPspEnvironmentWord = 0x2C;
inline constexpr std::uint8_t kMcbMiddle = 'M';
inline constexpr std::uint8_t kMcbLast = 'Z';

struct MasterEnvironment {
  std::uint16_t segment = 0;  // 0: no block was found
  std::uint16_t size = 0;     // the holding memory block's paragraphs * 16
};

// Finds the environment block of the interpreter that owns interrupt 2Eh.
// The descriptor is cleared first and stays clear when the interpreter's
// memory control blocks do not check out.
void LocateMasterEnv(const DosMemory& memory, MasterEnvironment& env);

// The value of `name` (any case, with or without its "=") in the located
// block, at most 255 characters; empty when the variable is missing, empty,
// or nothing was located. Reads nothing when env.segment is 0.
Text GetMasterEnv(const DosMemory& memory, const MasterEnvironment& env, Text name);

// The two steps of GetMasterEnv. FindEnvEntry upper-cases `name` and ends
// it with "=" in place (it is GetMasterEnv's own copy, and may need the
// 256th place for that "="), then returns the offset of the first entry
// that begins with it, or -1.
int FindEnvEntry(std::string& name, const DosMemory& memory, std::uint16_t segment);
// The value starting at `offset`, up to its zero byte or 255 characters.
// Offset 10000h, just past the segment, gives the empty text.
Text CopyEnvValue(const DosMemory& memory, std::uint16_t segment, std::size_t offset);

// The host stand-in. The interpreter's environment is the process
// environment handed to us: `BuildHostMemory` presents `envp` as an
// interpreter's PSP, memory control blocks and environment block, so the
// locating steps above run over it unchanged. Entries go in their order;
// one that would not fit the block is left out whole, never cut.
void BuildHostMemory(MemoryImage& image, char** envp);

// Where the host stand-in puts things, for the tests that check it.
inline constexpr std::uint16_t kHostInterpreterPsp = 0x0101;
inline constexpr std::uint16_t kHostEnvironmentSegment = 0x0112;
// The largest block whose size in bytes a 16-bit word still holds.
inline constexpr std::size_t kHostEnvironmentLimit = 0xFFF0;

#endif  // TROVEX_CORE_ENV_H_
