// GetMasterEnv over whatever DOS memory holds: an image made of the
// input's records (segment, offset, bytes), or the host stand-in's image
// of an environment made of the input. The lookup stays within its
// segment, gives at most 255 characters, and finds what the rules find.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/env.h"
#include "fuzz/fuzz_util.h"

namespace {

constexpr std::size_t kSegmentEnd = 0x10000;

// The rules' lookup, written out: entries run from offset 0 to a zero
// byte each, the block ends at an empty entry or the segment's end; the
// first entry that begins with the upper-cased name and "=" gives the rest
// of it, cut at 255.
std::string ModelLookup(const DosMemory& m, std::uint16_t seg, std::string name) {
  if (seg == 0 || name.empty()) return {};
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (name.back() != '=') name += '=';
  auto at = [&](std::size_t off) { return m.Byte(seg, static_cast<std::uint16_t>(off)); };
  for (std::size_t pos = 0; pos < kSegmentEnd && at(pos) != 0;) {
    std::size_t end = pos;
    while (end < kSegmentEnd && at(end) != 0) ++end;
    std::string entry;
    for (std::size_t i = pos; i < end; ++i) entry += static_cast<char>(at(i));
    if (entry.compare(0, name.size(), name) == 0 && entry.size() >= name.size())
      return entry.substr(name.size(), kMaxText);
    pos = end + 1;
  }
  return {};
}

MemoryImage& Image() {
  static MemoryImage* image = new MemoryImage;
  return *image;
}

// Bytes set in the image, by address, cleared again after each input.
struct Touched {
  std::size_t addr, len;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  MemoryImage& image = Image();
  std::vector<Touched> touched;
  const bool host = fuzz::Take(in, 2) == 1;

  if (!host) {
    // A name, then records: segment and offset (big-endian), a length, bytes.
    const std::size_t name_len = fuzz::Take(in, 64);
    const std::string name(in.substr(0, name_len));
    in.remove_prefix(std::min(name_len, in.size()));
    while (in.size() >= 5) {
      const auto seg = static_cast<std::uint16_t>(static_cast<unsigned char>(in[0]) << 8 |
                                                  static_cast<unsigned char>(in[1]));
      const auto off = static_cast<std::uint16_t>(static_cast<unsigned char>(in[2]) << 8 |
                                                  static_cast<unsigned char>(in[3]));
      const std::size_t len =
          std::min<std::size_t>(static_cast<unsigned char>(in[4]), in.size() - 5);
      image.SetBytes(seg, off, in.substr(5, len));
      // Offsets wrap within the segment, as SetBytes wraps them.
      for (std::size_t i = 0; i < len; ++i)
        touched.push_back({std::size_t{seg} * 16 + static_cast<std::uint16_t>(off + i), 1});
      in.remove_prefix(5 + len);
    }
    MasterEnvironment env;
    LocateMasterEnv(image, env);
    const Text got = GetMasterEnv(image, env, Text(name));
    FUZZ_CHECK(got.view() == ModelLookup(image, env.segment, Text(name).str()));
    if (env.segment != 0) {
      // Located only through an interpreter's own middle block.
      const std::uint16_t psp = image.Word(0, kInt2EhSegmentWord);
      FUZZ_CHECK(image.Byte(static_cast<std::uint16_t>(psp - 1), 0) == kMcbMiddle);
      FUZZ_CHECK(image.Word(static_cast<std::uint16_t>(psp - 1), 1) == psp);
    }
  } else {
    // The input's lines as the process environment.
    std::vector<std::string> entries;
    for (std::size_t pos = 0; pos <= in.size();) {
      std::size_t end = in.find('\n', pos);
      if (end == std::string_view::npos) end = in.size();
      entries.emplace_back(in.substr(pos, end - pos));
      pos = end + 1;
    }
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    BuildHostMemory(image, envp.data());
    touched.push_back({0, 0x400});
    touched.push_back({std::size_t{kHostInterpreterPsp - 1} * 16, 0x400 + kHostEnvironmentLimit});
    MasterEnvironment env;
    LocateMasterEnv(image, env);
    FUZZ_CHECK(env.segment == kHostEnvironmentSegment);
    for (const std::string& e : entries) {
      // Entries end at their first zero byte, as C strings do.
      const std::string entry = e.substr(0, e.find('\0'));
      const std::size_t eq = entry.find('=');
      if (eq == 0 || eq == std::string::npos || eq > 254) continue;
      const std::string name = entry.substr(0, eq);
      if (name.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
      FUZZ_CHECK(GetMasterEnv(image, env, Text(name)).view() ==
                 ModelLookup(image, env.segment, name));
      // Every entry fits a small input's block: the first of its name wins.
      std::string first;
      for (const std::string& o : entries) {
        const std::string other = o.substr(0, o.find('\0'));
        if (other.compare(0, eq + 1, entry, 0, eq + 1) == 0) {
          first = other.substr(eq + 1, kMaxText);
          break;
        }
      }
      if (in.size() < 0x8000) FUZZ_CHECK(GetMasterEnv(image, env, Text(name)).view() == first);
    }
  }

  for (const Touched& t : touched)
    for (std::size_t a = t.addr; a < t.addr + t.len; ++a)
      image.SetByte(static_cast<std::uint16_t>(a / 16), static_cast<std::uint16_t>(a % 16), 0);
  return 0;
}
