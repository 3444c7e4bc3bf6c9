// The archiver program's writer (PKZIP.EXE) in a round trip: a tree made
// from the input (files, folders and links under names of a few bytes, code
// page 437 among them) is packed, the zip unpacked again, and the tree that
// comes back is the same, bytes and links; cleaner's reader finds in the
// zip every file and link with its size and check sum.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <string>

#include "archivers/paths.h"
#include "archivers/problem.h"
#include "archivers/zip_read.h"
#include "archivers/zip_write.h"
#include "cleaner/members.h"
#include "fuzz/archiver_fuzz_util.h"

namespace {

constexpr char kNameBytes[] = "abAB09._-~ \x80\x81\xe1\xfe/";

// The input as a tree under `src`: records of a kind byte, a name of up to
// 8 bytes picked from kNameBytes, and up to 64 KiB of data; what cannot be
// made (a name taken, a part missing) is skipped.
void MakeTree(const std::uint8_t* data, std::size_t size, int src) {
  std::size_t at = 0;
  while (at + 3 <= size) {
    const unsigned kind = data[at] % 3, name_size = 1 + data[at + 1] % 8;
    const std::size_t data_size = data[at + 2] * (data[at] >> 2 & 1 ? 257u : 1u);
    at += 3;
    std::string name;
    for (unsigned k = 0; k < name_size && at < size; ++k, ++at)
      name += kNameBytes[data[at] % (sizeof kNameBytes - 1)];
    const std::string body(reinterpret_cast<const char*>(data + at),
                           std::min(data_size, size - at));
    at += body.size();
    if (archiver::PathFault(name) != nullptr) continue;
    std::string_view base = name;
    int dir = src;
    if (const std::size_t slash = name.rfind('/'); slash != std::string::npos) {
      std::string failed;
      dir = openat(src, name.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (dir < 0) continue;
      base = std::string_view(name).substr(slash + 1);
    }
    const std::string b(base);
    if (kind == 0) {
      const int fd = openat(dir, b.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
      if (fd >= 0) {
        FUZZ_CHECK(write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size()));
        close(fd);
      }
    } else if (kind == 1) {
      (void)mkdirat(dir, b.c_str(), 0755);
    } else if (!body.empty() && body.find('\0') == std::string::npos && body.size() < 4096) {
      (void)symlinkat(body.c_str(), dir, b.c_str());
    }
    if (dir != src) close(dir);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzz::Scratch scratch;
  FUZZ_CHECK(mkdirat(scratch.fd(), "src", 0755) == 0);
  const int src = archiver::OpenFolder(scratch.fd(), "src");
  FUZZ_CHECK(src >= 0);
  MakeTree(data, size, src);
  close(src);
  const auto tree = fuzz::TreeOf(scratch, "src");
  archiver::PackJob job;
  job.name = scratch / "out";
  job.source = scratch / "src";
  job.level = data != nullptr && size > 0 && (data[0] & 8) ? archiver::Level::kBest
                                                           : archiver::Level::kStore;
  archiver::Problem problem;
  FUZZ_CHECK(archiver::Pack(job, &problem));
  FUZZ_CHECK(archiver::Unzip(scratch / "out.ZIP", scratch / "back", &problem));
  FUZZ_CHECK(fuzz::TreeOf(scratch, "back") == tree);

  std::string zip;
  {
    const int fd = openat(scratch.fd(), "out.ZIP", O_RDONLY);
    FUZZ_CHECK(fd >= 0);
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      zip.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  }
  MemoryBytes file(zip);
  MemberTable table;
  std::string why;
  FUZZ_CHECK(ReadZipMembers(file, &table, &why));
  std::map<std::string, const Member*> by_name;
  for (const Member& m : table.members) FUZZ_CHECK(by_name.emplace(m.name, &m).second);
  for (const auto& [path, what] : tree) {
    if (what[0] == 'd') continue;
    auto it = by_name.find(path);
    FUZZ_CHECK(it != by_name.end());
    const std::string bytes = what.substr(1);
    FUZZ_CHECK(it->second->size == bytes.size());
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    FUZZ_CHECK(it->second->crc == crc);
    FUZZ_CHECK((it->second->kind == MemberKind::kLink) == (what[0] == 'l'));
  }
  scratch.Clear();
  return 0;
}
