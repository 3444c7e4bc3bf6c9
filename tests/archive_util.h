// For the tests of the archiver programs: archives made byte by byte, and
// what a directory tree or an archive holds.
#ifndef TROVEX_TESTS_ARCHIVE_UTIL_H_
#define TROVEX_TESTS_ARCHIVE_UTIL_H_

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

inline void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

constexpr std::uint64_t kTrueSize = ~std::uint64_t{0};
constexpr std::uint8_t kMadeOnDos = 0, kMadeOnUnix = 3;
constexpr std::uint16_t kShrunk = 1, kReduced = 2, kImploded = 6, kDeflated = 8;

struct ZipMember {
  std::string name;
  std::string data;  // a link's data is its target
  std::uint32_t mode = kFile;
  std::uint16_t time = 0x6000;  // 12:00
  std::uint16_t date = 0x5a21;  // 1 Jan 2025
  // Made on DOS, with the DOS attributes its mode gives unless
  // `dos_attributes` names them.
  bool made_on_dos = false;
  // An unpacked size other than the data's (Zip64 fields from 4 GiB on).
  std::uint64_t declared_size = kTrueSize;
  // Beyond a stored member: the method and the data so packed, the general
  // purpose flags, the host that made it and its DOS attributes.
  std::uint16_t method = 0;
  std::string packed = {};
  std::uint16_t flags = 0;
  std::uint8_t host = kMadeOnUnix;
  std::uint8_t dos_attributes = 0;
  // What DOS tools also wrote: the internal attributes (bit 0: text), an
  // extra field (another host's, in both headers) and a member comment.
  std::uint16_t internal_attributes = 0;
  std::string extra = {};
  std::string comment = {};
};

// A member packed by `method` into `packed` (its data unpacked is `data`).
inline ZipMember PackedMember(std::string name, std::string data, std::uint32_t mode,
                              std::uint16_t method, std::string packed) {
  ZipMember m{std::move(name), std::move(data), mode};
  m.method = method;
  m.packed = std::move(packed);
  return m;
}

// The host byte and the external attributes a member is written with.
inline std::uint8_t HostOf(const ZipMember& m) { return m.made_on_dos ? kMadeOnDos : m.host; }
inline std::uint32_t ExternalAttributes(const ZipMember& m) {
  if (HostOf(m) != kMadeOnDos) return m.mode << 16;
  if (!m.made_on_dos || m.dos_attributes != 0) return m.dos_attributes;
  std::uint32_t a = (m.mode & 0170000) == 040000 ? 0x10 : 0x20;
  if ((m.mode & 0200) == 0) a |= 0x01;  // read-only
  return a;
}

// A zip of the members, as given (stored ones made on Unix by default).
inline std::string Zip(const std::vector<ZipMember>& members) {
  std::string out, central;
  for (const ZipMember& m : members) {
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = Crc32(m.data);
    const std::string& body = m.method == 0 ? m.data : m.packed;
    const std::uint64_t size = m.declared_size == kTrueSize ? m.data.size() : m.declared_size;
    const bool zip64 = size >= 0xffffffff;
    std::string extra = m.extra;
    if (zip64) {
      Put16(extra, 0x0001);
      Put16(extra, 16);
      Put64(extra, size);
      Put64(extra, body.size());
    }
    const unsigned need = zip64 ? 45 : m.method == 0 ? 10 : 20;
    const auto name_size = static_cast<unsigned>(m.name.size());
    auto sizes = [&](std::string& to) {
      Put32(to, zip64 ? 0xffffffff : static_cast<std::uint32_t>(body.size()));
      Put32(to, zip64 ? 0xffffffff : static_cast<std::uint32_t>(size));
    };
    out += "PK\3\4";
    Put16(out, need);
    Put16(out, m.flags);
    Put16(out, m.method);
    Put16(out, m.time);
    Put16(out, m.date);
    Put32(out, crc);
    sizes(out);
    Put16(out, name_size);
    Put16(out, static_cast<unsigned>(extra.size()));
    out += m.name;
    out += extra;
    out += body;
    central += "PK\1\2";
    Put16(central, static_cast<unsigned>(HostOf(m)) << 8 | 0x1e);  // version 3.0
    Put16(central, need);
    Put16(central, m.flags);
    Put16(central, m.method);
    Put16(central, m.time);
    Put16(central, m.date);
    Put32(central, crc);
    sizes(central);
    Put16(central, name_size);
    Put16(central, static_cast<unsigned>(extra.size()));
    Put16(central, static_cast<unsigned>(m.comment.size()));
    Put16(central, 0);  // disk
    Put16(central, m.internal_attributes);
    Put32(central, ExternalAttributes(m));
    Put32(central, offset);
    central += m.name;
    central += extra;
    central += m.comment;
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

constexpr std::uint16_t DosTime(int h, int m, int s) {
  return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2);
}
constexpr std::uint16_t DosDate(int y, int mo, int d) {
  return static_cast<std::uint16_t>((y - 1980) << 9 | mo << 5 | d);
}

inline ZipMember Dos(std::string name, std::string data, std::uint8_t attributes,
                     std::uint16_t time, std::uint16_t date, bool text = false) {
  ZipMember m = ZipMember{std::move(name), std::move(data)};
  m.host = kMadeOnDos;
  m.dos_attributes = attributes;
  m.time = time;
  m.date = date;
  m.internal_attributes = text ? 1 : 0;
  return m;
}

// An upload as DOS tools left it: impossible times, a volume label, no
// folder entries, hidden, system and archive bits, text flags, a member
// comment and another host's extra field.
inline std::string DosQuirksZip() {
  ZipMember noted =
      Dos("NOTES.TXT", "notes\r\n", 0x20, DosTime(9, 0, 0), DosDate(1995, 5, 5), true);
  noted.comment = "uploaded by the sysop";
  noted.extra = std::string("\x09\x00\x04\x00OS/2", 8);
  return Zip({
      Dos("BBS-DISK", "", 0x28, DosTime(1, 0, 0), DosDate(1994, 1, 1)),
      Dos("SUB/READ.ME", "read me\r\n", 0x21, DosTime(13, 15, 62), DosDate(1994, 3, 7), true),
      Dos("SUB/DEEP/HIDDEN.SYS", std::string("\0\1\2", 3), 0x27, DosTime(2, 60, 0),
          DosDate(1994, 3, 7)),
      Dos("SUB/DEEP/LATE.TXT", "late\r\n", 0x20, DosTime(24, 0, 0), DosDate(1994, 12, 31), true),
      Dos("EMPTY/", "", 0x10, DosTime(8, 0, 0), DosDate(1993, 2, 2)),
      noted,
  });
}

// Bits written from the low end of each byte, as zip's methods take them.
class LowBitsFirst {
 public:
  void Put(unsigned value, int bits) {
    for (int k = 0; k < bits; ++k) {
      acc_ |= ((value >> k) & 1u) << used_;
      if (++used_ == 8) {
        out_ += static_cast<char>(acc_);
        acc_ = 0;
        used_ = 0;
      }
    }
  }
  std::string Done() {
    if (used_ != 0) out_ += static_cast<char>(acc_);
    used_ = 0;
    acc_ = 0;
    return out_;
  }

 private:
  std::string out_;
  unsigned acc_ = 0;
  int used_ = 0;
};

// PKZIP 1.x's shrink (method 1) with literal codes only: each byte one
// 9-bit code. No Debian tool makes shrunk members.
inline std::string Shrink(const std::string& data) {
  LowBitsFirst bits;
  for (unsigned char c : data) bits.Put(c, 9);
  return bits.Done();
}

// PKZIP 1.x's implode (method 6) with literals only: the Shannon-Fano trees
// that the stream must begin with (64 lengths and 64 distances of 6 bits
// each; with `literal_tree`, flag 4, 256 literals of 8 bits first), then
// each byte as a 1 bit and the byte: raw, or with the literal tree its
// code, which implode stores bit-reversed and inverted. Flag 2 (an 8 KiB
// window) changes nothing here but must be accepted.
inline std::string Implode(const std::string& data, bool literal_tree) {
  std::string out;
  if (literal_tree) out += std::string("\x0f") + std::string(16, '\xf7');
  for (int tree = 0; tree < 2; ++tree) out += "\x03\xf5\xf5\xf5\xf5";
  LowBitsFirst bits;
  for (unsigned char c : data) {
    unsigned code = c;
    if (literal_tree) {
      unsigned reversed = 0;
      for (int k = 0; k < 8; ++k) reversed |= ((c >> k) & 1u) << (7 - k);
      code = ~reversed & 0xffu;
    }
    bits.Put(1 | code << 1, 9);
  }
  return out + bits.Done();
}

// Deflate's stored blocks: valid deflate data of any bytes.
inline std::string DeflateStored(const std::string& data) {
  std::string out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    out += static_cast<char>(at + n == data.size() ? 1 : 0);
    Put16(out, static_cast<unsigned>(n));
    Put16(out, static_cast<unsigned>(~n & 0xffff));
    out.append(data, at, n);
    at += n;
  } while (at < data.size());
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

// BUILD_DIR: archivers/install takes the archiver program of this build.
inline const std::vector<std::string> kEnv = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C",
#ifdef TROVEX_BIN_DIR
                                              "BUILD_DIR=" TROVEX_BIN_DIR
#endif
};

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

inline unsigned Get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
inline std::uint32_t Get32(const std::string& s, std::size_t at) {
  return Get16(s, at) | static_cast<std::uint32_t>(Get16(s, at + 2)) << 16;
}

// One central directory entry, field by field.
struct ZipEntry {
  std::string name;
  unsigned made_by = 0, needed = 0, flags = 0, method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, packed_size = 0, size = 0, attributes = 0, offset = 0;
  unsigned extra_size = 0, comment_size = 0;
  bool local_matches = false;  // its local header holds the same, with no extra field
};

// The entries of the zip `zip`, read from its bytes; false, with the reason,
// unless it ends in an end record with no Zip64 records before it.
inline bool ReadZipEntries(const std::string& zip, std::vector<ZipEntry>* entries,
                           std::string* why) {
  const std::string comment = ZipComment(zip);
  if (comment == "(no end record)" || zip.size() < 22 + comment.size()) {
    *why = "no end record";
    return false;
  }
  const std::size_t end = zip.size() - 22 - comment.size();
  if (end >= 20 && zip.compare(end - 20, 4, "PK\6\7") == 0) {
    *why = "a Zip64 end record locator";
    return false;
  }
  const unsigned count = Get16(zip, end + 10);
  const std::uint32_t cd_size = Get32(zip, end + 12), cd_offset = Get32(zip, end + 16);
  if (Get16(zip, end + 8) != count || cd_offset + cd_size != end) {
    *why = "an end record that does not match the central directory";
    return false;
  }
  std::size_t at = cd_offset;
  for (unsigned i = 0; i < count; ++i) {
    if (at + 46 > end || zip.compare(at, 4, "PK\1\2") != 0) {
      *why = "a central directory cut short";
      return false;
    }
    ZipEntry e;
    e.made_by = Get16(zip, at + 4);
    e.needed = Get16(zip, at + 6);
    e.flags = Get16(zip, at + 8);
    e.method = Get16(zip, at + 10);
    e.time = Get16(zip, at + 12);
    e.date = Get16(zip, at + 14);
    e.crc = Get32(zip, at + 16);
    e.packed_size = Get32(zip, at + 20);
    e.size = Get32(zip, at + 24);
    const unsigned name_size = Get16(zip, at + 28);
    e.extra_size = Get16(zip, at + 30);
    e.comment_size = Get16(zip, at + 32);
    e.attributes = Get32(zip, at + 38);
    e.offset = Get32(zip, at + 42);
    e.name = zip.substr(at + 46, name_size);
    const std::size_t l = e.offset;
    e.local_matches = l + 30 + name_size <= cd_offset && zip.compare(l, 4, "PK\3\4") == 0 &&
                      Get16(zip, l + 4) == e.needed && Get16(zip, l + 6) == e.flags &&
                      Get16(zip, l + 8) == e.method && Get16(zip, l + 10) == e.time &&
                      Get16(zip, l + 12) == e.date && Get32(zip, l + 14) == e.crc &&
                      Get32(zip, l + 18) == e.packed_size && Get32(zip, l + 22) == e.size &&
                      Get16(zip, l + 26) == name_size && Get16(zip, l + 28) == 0 &&
                      zip.compare(l + 30, name_size, e.name) == 0;
    entries->push_back(e);
    at += 46 + name_size + e.extra_size + e.comment_size;
  }
  return true;
}

}  // namespace archtest

#endif  // TROVEX_TESTS_ARCHIVE_UTIL_H_
