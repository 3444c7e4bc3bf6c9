// Which of sixteen bytes equal a given byte, as the bits of a number: the
// compiler's vector types compare them at once, and on SSE2 one
// instruction gathers the result; elsewhere a multiplication does.
#ifndef TROVEX_CORE_BYTE_MASK_H_
#define TROVEX_CORE_BYTE_MASK_H_

#include <cstdint>
#include <cstring>

namespace byte_mask {
typedef char Bytes __attribute__((vector_size(16)));
}  // namespace byte_mask

// Bit i is set when p[i] == c, for i below 16.
inline std::uint32_t ByteMask16(const char* p, char c) {
  byte_mask::Bytes v;
  std::memcpy(&v, p, 16);
  const byte_mask::Bytes hit = v == c;  // lanes of all ones or none
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(hit)) & 0xFFFF;
#else
  std::uint64_t half[2];
  std::memcpy(half, &hit, 16);
  constexpr std::uint64_t kLow = 0x0101010101010101ull, kGather = 0x0102040810204080ull;
  return static_cast<std::uint32_t>(((half[0] & kLow) * kGather) >> 56 |
                                    ((half[1] & kLow) * kGather) >> 56 << 8);
#endif
}

#endif  // TROVEX_CORE_BYTE_MASK_H_
