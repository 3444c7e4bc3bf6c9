// For the tests of the archiver programs: archives made byte by byte, and
// what a directory tree or an archive holds.
#ifndef TROVEX_TESTS_ARCHIVE_UTIL_H_
#define TROVEX_TESTS_ARCHIVE_UTIL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_util.h"

// Archives for the uploads no well-behaved archiver makes: members named
// with ../ or from the root, links, device nodes, fifos, set-id bits, twice
// the same name, wrong check sums, and PAK's crushed method, for which no
// packer runs here.
namespace crafted {

inline void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
inline void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}

inline std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
  }
  return ~crc;
}

// ARC's check sum: CRC-16 with the polynomial 0xA001, starting at 0.
inline unsigned Crc16(const std::string& data) {
  unsigned crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xa001u : crc >> 1;
  }
  return crc;
}

// Unix file modes as a zip made on Unix carries them.
constexpr std::uint32_t kFile = 0100644, kDir = 040755, kLink = 0120777, kFifo = 010644,
                        kCharDevice = 020644, kBlockDevice = 060644, kSetUid = 0104755,
                        kSetGid = 0102755;

struct ZipMember {
  std::string name;
  std::string data;  // a link's data is its target
  std::uint32_t mode = kFile;
  std::uint16_t time = 0x6000;  // 12:00
  std::uint16_t date = 0x5a21;  // 1 Jan 2025
  bool made_on_dos = false;     // DOS attributes instead of the Unix mode
  // The unpacked size the central directory declares, when it lies (0: the
  // true one); above 4 GB it goes into a Zip64 field.
  std::uint64_t declared_size = 0;
};

// A zip of stored members, as made on Unix (or DOS, member by member).
inline std::string Zip(const std::vector<ZipMember>& members) {
  std::string out, central;
  for (const ZipMember& m : members) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = Crc32(m.data);
    const auto size = static_cast<std::uint32_t>(m.data.size());
    const auto name_size = static_cast<unsigned>(m.name.size());
    out += "PK\3\4";
    Put16(out, 10);  // version needed
    Put16(out, 0);   // flags
    Put16(out, 0);   // stored
    Put16(out, m.time);
    Put16(out, m.date);
    Put32(out, crc);
    Put32(out, size);
    Put32(out, size);
    Put16(out, name_size);
    Put16(out, 0);
    out += m.name;
    out += m.data;
    const std::uint64_t declared = m.declared_size ? m.declared_size : size;
    std::string extra;
    if (declared >= 0xffffffffu) {
      Put16(extra, 1);  // Zip64: the unpacked size only
      Put16(extra, 8);
      Put32(extra, static_cast<std::uint32_t>(declared));
      Put32(extra, static_cast<std::uint32_t>(declared >> 32));
    }
    std::uint32_t dos_attributes = (m.mode & 0170000) == 040000 ? 0x10 : 0x20;
    if ((m.mode & 0200) == 0) dos_attributes |= 0x01;  // read-only
    central += "PK\1\2";
    Put16(central, m.made_on_dos ? 0x0014 : 0x031e);  // DOS 2.0, or Unix 3.0
    Put16(central, 10);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, m.time);
    Put16(central, m.date);
    Put32(central, crc);
    Put32(central, size);
    Put32(central, extra.empty() ? static_cast<std::uint32_t>(declared) : 0xffffffffu);
    Put16(central, name_size);
    Put16(central, static_cast<unsigned>(extra.size()));
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, m.made_on_dos ? dos_attributes : m.mode << 16);
    Put32(central, offset);
    central += m.name;
    central += extra;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  out += "PK\5\6";
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<unsigned>(members.size()));
  Put16(out, static_cast<unsigned>(members.size()));
  Put32(out, static_cast<std::uint32_t>(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

// ARC's packing: a run of 3 to 255 equal bytes becomes the byte, 0x90 and
// the count; 0x90 itself becomes 0x90 0.
inline std::string Rle90(const std::string& data) {
  std::string out;
  for (std::size_t i = 0; i < data.size();) {
    const char c = data[i];
    if (static_cast<unsigned char>(c) == 0x90) {
      out += "\x90";
      out += '\0';
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < data.size() && data[j] == c && j - i < 255) ++j;
    if (j - i >= 3) {
      out += c;
      out += '\x90';
      out += static_cast<char>(j - i);
    } else {
      out.append(j - i, c);
    }
    i = j;
  }
  return out;
}

// PAK's crushing (method 10) of packed data, with literal codes only: each
// byte is a 0 bit and its 8 bits, low bit first; the end is a 1 bit and a
// string code of 0 in as many bits as the growing table needs by then.
inline std::string CrushLiterals(const std::string& packed) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  auto put = [&](unsigned v, int n) {
    for (int k = 0; k < n; ++k) {
      acc |= ((v >> k) & 1u) << bits;
      if (++bits == 8) {
        out += static_cast<char>(acc);
        acc = 0;
        bits = 0;
      }
    }
  };
  int size = 1, bump = 2, entries = 0;
  for (std::size_t i = 0; i < packed.size(); ++i) {
    put(0, 1);
    put(static_cast<unsigned char>(packed[i]), 8);
    if (i > 0) ++entries;
    if (entries >= bump) bump = 1 << ++size;
  }
  put(1, 1);
  put(0, size);
  if (bits) out += static_cast<char>(acc);
  return out;
}

constexpr int kStored = 2, kCrushed = 10;

struct ArcMember {
  std::string name;  // at most 12 characters
  std::string data;
  int method = kStored;
  bool bad_crc = false;
};

inline std::string Arc(const std::vector<ArcMember>& members) {
  std::string out;
  for (const ArcMember& m : members) {
    const std::string body = m.method == kCrushed ? CrushLiterals(Rle90(m.data)) : m.data;
    out += '\x1a';
    out += static_cast<char>(m.method);
    std::string name = m.name.substr(0, 12);
    name.resize(13, '\0');
    out += name;
    Put32(out, static_cast<std::uint32_t>(body.size()));
    Put16(out, 0x5a21);  // date first in ARC's header
    Put16(out, 0x6000);
    Put16(out, Crc16(m.data) ^ (m.bad_crc ? 0x1234u : 0u));
    Put32(out, static_cast<std::uint32_t>(m.data.size()));
    out += body;
  }
  out += "\x1a";
  out += '\0';
  return out;
}

}  // namespace crafted

namespace archtest {

inline const std::vector<std::string> kEnv = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};

inline std::string Which(const std::string& tool) {
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + tool;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// Runs a Debian tool (zip, unzip, arc, nomarch) directly.
inline e2e::RunResult Tool(const std::vector<std::string>& argv, const std::string& cwd) {
  return e2e::Run(Which(argv[0]), {argv.begin() + 1, argv.end()}, kEnv, cwd);
}

using Listing = std::map<std::string, std::string>;

// What lies under `root`, links not followed: relative path → kind and
// content ("f" and the bytes, "d", "l" and the target, "?" for the rest).
inline Listing Tree(const std::string& root) {
  namespace fs = std::filesystem;
  Listing tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    const std::string rel = path.substr(root.size() + 1);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      tree[rel] = "f" + e2e::ReadFile(path);
    } else if (S_ISDIR(st.st_mode)) {
      tree[rel] = "d";
    } else if (S_ISLNK(st.st_mode)) {
      tree[rel] = "l" + fs::read_symlink(path).string();
    } else {
      tree[rel] = "?";
    }
  }
  return tree;
}

inline std::string Describe(const Listing& tree) {
  std::string out;
  for (const auto& [path, what] : tree) out += "  " + path + " (" + what.substr(0, 1) + ")\n";
  return out.empty() ? "  (nothing)\n" : out;
}

// The zip comment in the end record, which must be the archive's last bytes.
inline std::string ZipComment(const std::string& zip) {
  for (std::size_t length = 0; length <= 65535 && length + 22 <= zip.size(); ++length) {
    const std::size_t at = zip.size() - 22 - length;
    if (zip.compare(at, 4, "PK\5\6") != 0) continue;
    const auto stored = static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 20]) |
                                                 static_cast<unsigned char>(zip[at + 21]) << 8);
    if (stored == length) return zip.substr(at + 22);
  }
  return "(no end record)";
}

}  // namespace archtest

#endif  // TROVEX_TESTS_ARCHIVE_UTIL_H_
