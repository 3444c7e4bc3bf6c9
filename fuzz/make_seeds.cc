// Writes the seed corpora of the archive fuzz targets into fuzz/corpus/,
// from the fixtures the tests craft byte by byte (tests/archive_util.h).
// Run from the source root:
//   g++ -std=c++20 -I. fuzz/make_seeds.cc -o /tmp/make_seeds && /tmp/make_seeds
#include <filesystem>
#include <fstream>

#include "tests/archive_util.h"
using namespace crafted;
// The folder is made first because opening a stream does not create missing ones. Paths are
// relative to the folder the program runs in, and a seed that already has this name is replaced.
static void Put(const std::string& target, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories("fuzz/corpus/" + target);
  std::ofstream("fuzz/corpus/" + target + "/" + name, std::ios::binary) << bytes;
}
static ZipMember Dos(std::string n, std::string d, std::uint8_t a, std::uint16_t t,
                     std::uint16_t dt) {
  ZipMember m{std::move(n), std::move(d)};
  m.host = kMadeOnDos;
  m.dos_attributes = a;
  m.time = t;
  m.date = dt;
  return m;
}
int main() {
  // These 55 bytes are packed by several methods below, and even twice over they fit the one-byte
  // data size of a writer record.
  const std::string text = "sysop board upload door modem baud file area zip ansi\r\n";
  // The DOS members carry clock fields at or past their limits: 13:15 with a seconds field of 31,
  // which counts as 62 seconds, then 02:60, then 24:00. The last archive holds one text packed
  // three ways.
  std::vector<std::string> zips = {
      Zip({{"a.txt", "a"}, {"sub/", "", kDir}, {"sub/b.txt", "bbb"}, {"lnk", "a.txt", kLink}}),
      Zip({Dos("DISK1", "", 0x28, 0x6000, 0x1c67),
           Dos("SUB/A.TXT", "hello\r\n", 0x21, 13 << 11 | 15 << 5 | 31, 0x1c67),
           Dos("B.TXT", "b", 0x27, 2 << 11 | 60 << 5, 0x1c67),
           Dos("C.TXT", "c", 0x20, 24 << 11, 0x1d9f)}),
      Zip({PackedMember("S.TXT", text, kFile, kShrunk, Shrink(text)),
           PackedMember("I.TXT", text, kFile, kImploded, Implode(text, true)),
           PackedMember("D.TXT", text, kFile, kDeflated, DeflateStored(text))}),
  };
  ZipMember noted = Dos("NOTE.TXT", "n", 0x20, 0x6000, 0x5a21);
  noted.comment = "comment";
  // The length of 8 is given because the literal holds zero bytes, and without it the string would
  // end at the first one.
  noted.extra = std::string("\x09\x00\x04\x00OS/2", 8);
  noted.internal_attributes = 1;
  zips.push_back(Zip({noted}));
  for (std::size_t i = 0; i < zips.size(); ++i) {
    Put("zip_members", "seed-" + std::to_string(i + 1), zips[i]);
    Put("zip_read", "seed-" + std::to_string(i + 1), zips[i]);
  }
  std::vector<std::string> arcs = {
      Arc({{"A.TXT", "a"}, {"B.TXT", text}}),
      Arc({{"C.TXT", text, kCrushed}}),
      Arc({{"BAD.TXT", "x", kStored, true}}),
  };
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    Put("arc_members", "seed-" + std::to_string(i + 1), arcs[i]);
    Put("arc_read", "seed-" + std::to_string(i + 1), arcs[i]);
  }
  // One per method: method byte, CRC-16, 24-bit unpacked size, packed data.
  auto dec = [&](int method, const std::string& data, const std::string& packed) {
    // Methods 1 to 11 become bytes 0 to 10. The check sum and size describe the unpacked data,
    // while only the packed form is appended.
    std::string s(1, static_cast<char>(method - 1));
    Put16(s, Crc16(data));
    Put16(s, static_cast<unsigned>(data.size() & 0xffff));
    s += static_cast<char>(data.size() >> 16);
    return s + packed;
  };
  // The text alone has no run longer than two letters, so long runs go in front to give Rle90
  // something to shorten.
  const std::string runs = "aaaaaaaaaabbbbbbbbbbbbbbbbbb" + text;
  const struct {
    int method;
    std::string packed;
  } methods[] = {
      {1, text},
      {2, text},
      {3, Rle90(runs)},
      {10, CrushLiterals(Rle90(text))},
  };
  // Method 3 packed the runs, so its header must describe them; the others all unpack to the text.
  for (const auto& m : methods)
    Put("arc_decoders", "seed-method-" + std::to_string(m.method),
        dec(m.method, m.method == 3 ? runs : text, m.packed));
  // Nothing here packs by these methods, so the plain text takes the place of packed data behind a
  // well-formed header.
  for (int method : {4, 5, 6, 7, 8, 9, 11})
    Put("arc_decoders", "seed-method-" + std::to_string(method), dec(method, text, text));
  // Writer records: kind (0 file, 1 folder, 2 link), name size, data size, name bytes, data.
  auto rec = [](int kind, const std::string& name_idx, const std::string& data) {
    std::string s;
    s += static_cast<char>(kind);
    // MakeTree in zip_write_fuzz.cc adds the 1 back, so a name has 1 to 8 bytes, each an index
    // into kNameBytes: 0 and 1 give "ab".
    s += static_cast<char>(name_idx.size() - 1);
    s += static_cast<char>(data.size());
    return s + name_idx + data;
  };
  // The order matters: folder "A" has to exist before the file "A/b", or MakeTree skips that file.
  Put("zip_write", "seed-1",
      rec(0, std::string("\x00\x01", 2), "hello") + rec(1, "\x02", "") +
          rec(0, std::string("\x02\x0f\x01", 3), text) + rec(2, "\x03", "a"));
  // Kind 8 is a link, as 8 % 3 is 2, and its bit 3 in the first input byte also selects the best
  // packing level.
  Put("zip_write", "seed-2", rec(8, "\x0b\x0c", text + text) + rec(1, "\x04\x05", ""));
}
