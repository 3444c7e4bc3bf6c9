// The member headers are read here; the decoding is nomarch's (ARC's
// stored, packed, squeezed, crunched and squashed members) or, for an
// archive that holds PAK's crushed or distilled members, unar's. Either
// gets a copy of the archive whose members are named "1", "2", ... and
// unpacks it into a private folder: neither ever sees a real name (nomarch
// writes a name holding "../" where it leads, unar recodes names), and
// each result is checked (size and check sum) and moved onto its raw name.
#include "archivers/arc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archivers/decoder.h"
#include "archivers/dos_time.h"
#include "archivers/io.h"
#include "archivers/paths.h"
#include "core/archiver_exit.h"

namespace archiver {
namespace {

// Member headers and the end mark both open with this byte, so ReadHeaders checks it at each step
// and WriteNumberedCopy writes it once more to close the copy.
constexpr unsigned char kMark = 0x1a;
constexpr std::size_t kNameField = 13;
// 29 is 1 (mark) + 1 (method) + 13 (name) + 4 (packed size) + 2 + 2 + 2 (date, time, check sum) +
// 4 (size); the old header lacks the last four bytes, hence 25.
constexpr std::size_t kHeader = 29, kOldHeader = 25;  // method 1 has no unpacked size
constexpr int kOldStored = 1, kCrushed = 10, kDistilled = 11;

// One member as its header gives it. A member's place in the vector is its identity from here on:
// members[k] is the file named k + 1 in the copy, in the decoder's output and when it is moved to
// its real name, so the order must not change.
struct ArcMember {
  std::string name;
  int method = 0;
  std::uint64_t header_offset = 0;
  std::size_t header_size = 0;
  std::uint32_t packed_size = 0;
  std::uint32_t size = 0;
  std::uint16_t date = 0, time = 0, crc = 0;
};

// Low byte first: the bytes 34 12 (hex) give 0x1234.
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// The high half is widened to 32 bits before the shift: as a 16-bit value it would be promoted to
// int, and a half of 0x8000 or more would not fit there.
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}

// ARC's check sum: CRC-16 with the polynomial 0xA001, from 0; `crc` is
// that of the bytes before these.
std::uint16_t Crc16(std::uint16_t crc, const unsigned char* data, std::size_t size) {
  // Built on the first call and kept: entry i is what eight single-bit steps make of the byte i,
  // so the loop below can take a whole byte at a time.
  static const auto table = [] {
    std::vector<std::uint16_t> t(256);
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xa001u : c >> 1;
      t[i] = static_cast<std::uint16_t>(c);
    }
    return t;
  }();
  unsigned c = crc;
  // The low byte of the sum, mixed with the data byte, picks the entry. From 0, the one byte 0x01
  // picks table[1] and gives 0xc0c1.
  for (std::size_t i = 0; i < size; ++i) c = (c >> 8) ^ table[(c ^ data[i]) & 0xff];
  return static_cast<std::uint16_t>(c);
}

// Reads up to `size` bytes at `offset`; how many in `*got`.
bool ReadSome(int fd, unsigned char* into, std::size_t size, std::uint64_t offset, std::size_t* got,
              Problem* p) {
  *got = 0;
  // pread leaves the descriptor's position alone, so each caller may jump to any offset. The end
  // of the file is no failure here: `*got` is then smaller than `size`, and the caller decides
  // what that means. An interrupted read is tried again unless a stop was asked for.
  while (*got < size) {
    const ssize_t n = pread(fd, into + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR && !StopRequested()) continue;
    if (n < 0) return FailErrno(p, "reading the archive", errno);
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

// Goes from header to header, skipping the data in between, until the end mark. An archive that is
// only 1a 00 (hex) is good and gives no members. Everything a header can get wrong is refused
// here, before the target is opened or a decoder started.
bool ReadHeaders(int fd, std::vector<ArcMember>* members, Problem* p) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FailErrno(p, "the archive", errno);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t at = 0;
  for (;;) {
    unsigned char h[kHeader];
    std::size_t got = 0;
    // A full header is asked for though the end mark has 2 bytes and the old header 25, so a short
    // read near the end of the file is normal; the checks below ask only for what the method
    // needs.
    if (!ReadSome(fd, h, sizeof h, at, &got, p)) return false;
    // The same fault reads differently by place: at byte 0 the file was never an archive, further
    // on an earlier member's size led to the wrong place or the end is missing.
    if (got < 2 || h[0] != kMark) {
      if (at == 0) return Fail(p, kBadArchive, "not an ARC or PAK archive");
      return Fail(p, kBadArchive,
                  "damaged: no member header at byte " + std::to_string(at) +
                      (got < 2 ? " (cut short)" : ""));
    }
    ArcMember m;
    m.method = h[1];
    if (m.method == 0) return true;  // the end mark; what may follow (PAK's comments) is not ours
    m.header_offset = at;
    // Depends on the method byte, so it can be set only now; the later reads of h + 25 and the
    // start of the data rest on it.
    m.header_size = m.method == kOldStored ? kOldHeader : kHeader;
    if (got < m.header_size) return Fail(p, kBadArchive, "damaged: cut short in a member header");
    const auto* name = reinterpret_cast<const char*>(h + 2);
    // The field needs a zero byte within its 13, so a name has at most 12 bytes. What follows the
    // zero is ignored.
    const std::size_t name_size = strnlen(name, kNameField);
    if (name_size == kNameField)
      return Fail(p, kBadArchive, "damaged: a member name without its end");
    m.name.assign(name, name_size);
    m.packed_size = Get32(h + 15);
    m.date = Get16(h + 19);
    m.time = Get16(h + 21);
    m.crc = Get16(h + 23);
    // An old stored member's data is its content, so the packed size serves as both. Reading h +
    // 25 would take bytes of the data for a size.
    m.size = m.method == kOldStored ? m.packed_size : Get32(h + 25);
    const std::uint64_t data = at + m.header_size;
    // Added in 64 bits, where a packed size near 4 GiB cannot wrap round. `at` is inside the file
    // by now, so the sum stays far from overflow.
    if (data + m.packed_size > file_size)
      return Fail(p, kBadArchive, "damaged: member " + Shown(m.name) + " is cut short");
    if (const char* fault = FileNameFault(m.name))
      return Fail(p, kBadArchive,
                  "member " + Shown(m.name) + ": " + fault + ": it could not come back as it is");
    // Comes after the bounds check, so a damaged chain is mostly reported as damage and not as an
    // unknown method.
    if (m.method > kDistilled)
      return Fail(p, kBadArchive,
                  "member " + Shown(m.name) + ": packed with method " + std::to_string(m.method) +
                      ", which nothing here decodes");
    // Tested before the member is added: exactly kMaxMembers are accepted, one more is refused.
    if (members->size() == kMaxMembers)
      return Fail(p, kDoesNotFit,
                  "it holds more than " + std::to_string(kMaxMembers) + " members, the most taken");
    members->push_back(std::move(m));
    // `m` has been moved from, so the size is taken from the stored member. A method 1 member at
    // byte 0 with 100 packed bytes puts the next header at 0 + 25 + 100 = 125; with a 29-byte
    // header it would be at 129.
    at = data + members->back().packed_size;
  }
}

// The archive again, its members named "1", "2", ...: what a decoder gets.
bool WriteNumberedCopy(int from, const std::vector<ArcMember>& members, int dir, Problem* p) {
  // O_EXCL and O_NOFOLLOW make this a new file or a failure: nothing that already has the name is
  // written through.
  const int fd = openat(dir, "in.arc", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return FailErrno(p, "a copy of the archive", errno);
  OutFile out(fd, "a copy of the archive");
  std::vector<unsigned char> buffer(256 * 1024);
  bool good = true;
  for (std::size_t k = 0; good && k < members.size(); ++k) {
    const ArcMember& m = members[k];
    std::size_t got = 0;
    good = ReadSome(from, buffer.data(), m.header_size, m.header_offset, &got, p);
    if (!good) break;
    const std::string number = std::to_string(k + 1);
    // The whole field is cleared first, or the tail of a longer real name would stay behind the
    // number. Member 12 gets '1', '2' and eleven zero bytes. The other header fields stay as they
    // were, since the decoder needs the method and sizes.
    std::memset(&buffer[2], 0, kNameField);
    std::memcpy(&buffer[2], number.data(), number.size());
    good = out.Put(buffer.data(), m.header_size, p);
    std::uint64_t offset = m.header_offset + m.header_size;
    // Goes through the buffer in pieces: 600 KiB of data are copied as 256, 256 and 88 KiB. A stop
    // request is looked for after each piece.
    for (std::uint64_t left = m.packed_size; good && left > 0;) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      // ReadHeaders found the data within the file, but the file may have become shorter since, so
      // a short piece is still an error.
      good = ReadSome(from, buffer.data(), piece, offset, &got, p) &&
             (got == piece || Fail(p, kBadArchive, "damaged: cut short")) &&
             out.Put(buffer.data(), piece, p) && !CheckStop(p);
      offset += piece;
      left -= piece;
    }
  }
  // ReadHeaders keeps no entry for the end mark, so the copy needs its own. What followed the mark
  // in the archive is not carried over.
  const unsigned char end[2] = {kMark, 0};
  good = good && out.Put(end, sizeof end, p) && out.Flush(p);
  // Closed on every path, but its error counts only when nothing failed before, so that the first
  // problem is the one reported.
  if (close(fd) != 0 && good) good = FailErrno(p, "a copy of the archive", errno);
  return good;
}

// What a decoder said beyond its "N ok" lines (nomarch reports each file
// so); anything else is a warning, which makes the archive bad.
std::string Complaints(const std::string& output) {
  // "3 ok" is dropped; "ok" without a number, an empty line or any other text is kept. A last line
  // without its newline is treated like the rest.
  std::string complaints;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string_view line = std::string_view(output).substr(start, end - start);
    std::size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    const std::size_t digits = i;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (digits == 0 || line.substr(i) != "ok") complaints.append(line) += '\n';
    start = end + 1;
  }
  return complaints;
}

// Runs one decoder over the whole numbered copy, leaving the files in "out" for CheckDecoded.
// False covers both a decoder that could not run and one that was unhappy with the archive.
bool Decode(const std::vector<ArcMember>& members, const PrivateFolder& work, Problem* p) {
  bool pak = false;
  std::uint32_t largest = 0;
  for (const ArcMember& m : members) {
    // One crushed or distilled member is enough to send the whole archive to unar.
    pak = pak || m.method == kCrushed || m.method == kDistilled;
    largest = std::max(largest, m.size);
  }
  const std::string tool = pak ? "unar" : "nomarch";
  const std::string path = FindTool(tool);
  if (path.empty())
    return Fail(p, kCannotWork,
                std::string(pak ? "PAK's crushed and distilled members need unar"
                                : "ARC archives need nomarch") +
                    " (apt-get install " + tool + ")");
  if (mkdirat(work.fd(), "out", 0700) != 0) return FailErrno(p, "the private folder", errno);
  const int out = OpenFolder(work.fd(), "out");
  if (out < 0) return FailErrno(p, "the private folder", errno);
  DecoderRun run;
  // No file may grow past the largest declared size; one byte more shows
  // which grew. unar: -D no folder of its own around the files, -nr no
  // archive inside unpacked too, -f no question.
  const std::uint64_t limit = std::uint64_t{largest} + 1;
  // unar is told where to write; nomarch writes into its current folder, so it is started inside
  // "out" and reads the copy from one level up.
  const bool ran = pak ? RunDecoder({path, "-q", "-f", "-D", "-nr", "-o", "out", "in.arc"},
                                    work.fd(), limit, &run, p)
                       : RunDecoder({path, "-U", "../in.arc"}, out, limit, &run, p);
  // The limit is shared by all the files, so a small member can exceed its own size unnoticed:
  // with sizes 10 and 1000 the limit is 1001, and the first could reach that. A missing file is
  // left to CheckDecoded.
  bool grew = false;
  for (std::size_t k = 0; ran && k < members.size() && !grew; ++k) {
    struct stat st;
    grew = fstatat(out, std::to_string(k + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(st.st_size) > members[k].size;
  }
  close(out);
  if (!ran) return false;
  // Judged before the exit code, because a decoder killed by the limit has exit code -1 and would
  // get the vaguer message below.
  if (run.signal == SIGXFSZ || grew)
    return Fail(p, kBadArchive, "damaged: a member grows past the size the archive declares");
  // unar runs with -q, so whatever it prints counts; nomarch's normal progress lines have to be
  // taken out first.
  const std::string complaints = pak ? run.output : Complaints(run.output);
  if (run.exit_code != 0 || !complaints.empty()) {
    std::string numbered;
    // The decoder's messages speak of numbers, so the first eight are matched with their real
    // names.
    for (std::size_t k = 0; k < members.size() && k < 8; ++k)
      numbered += "\n  " + std::to_string(k + 1) + " is " + Shown(members[k].name);
    if (members.size() > 8) numbered += "\n  ...";
    return Fail(p, kBadArchive,
                "damaged or cannot be unpacked: " + tool + " said:\n" + complaints + "(exit " +
                    std::to_string(run.exit_code) + ")" + numbered);
  }
  return true;
}

// Each decoded file: the only ones there, regular, of the declared size
// and check sum; given the mode a DOS-made file gets (0644) and its time.
bool CheckDecoded(const std::vector<ArcMember>& members, int out, Problem* p) {
  // closedir closes the descriptor it was given, and `out` is still needed for the openat calls
  // below, so the listing gets a duplicate.
  const int listing = dup(out);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (dir == nullptr) return FailErrno(p, "the private folder", errno);
  std::size_t found = 0;
  while (const dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++found;
  closedir(dir);
  // With the count equal and each number from 1 up opened below as a regular file, there is no
  // room for an extra one.
  if (found != members.size())
    return Fail(p, kBadArchive,
                "damaged: " + std::to_string(members.size()) + " members, but " +
                    std::to_string(found) + " came out");
  std::vector<unsigned char> buffer(256 * 1024);
  for (std::size_t k = 0; k < members.size(); ++k) {
    const ArcMember& m = members[k];
    const std::string label = "member " + Shown(m.name);
    const int fd = openat(out, std::to_string(k + 1).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (fd >= 0) close(fd);
      return Fail(p, kBadArchive, label + ": did not come out");
    }
    const std::string wrong_size =
        label + ": damaged: its size is not the one the archive declares";
    bool good =
        static_cast<std::uint64_t>(st.st_size) == m.size || Fail(p, kBadArchive, wrong_size);
    // Read in pieces for the check sum.
    std::uint16_t crc = 0;
    std::uint64_t read = 0;
    // `got` starts at the buffer's size only to enter the loop; a short read ends it. A file of
    // exactly 256 KiB takes a second read that returns 0.
    for (std::size_t got = buffer.size(); good && got == buffer.size();) {
      good = ReadFull(fd, buffer.data(), buffer.size(), &got, label, p) && !CheckStop(p);
      crc = Crc16(crc, buffer.data(), got);
      read += got;
    }
    // Counts the bytes really summed, which could differ from what fstat said if the file changed
    // in between.
    if (good && read != m.size) good = Fail(p, kBadArchive, wrong_size);
    if (good && crc != m.crc)
      good = Fail(p, kBadArchive, label + ": damaged: its check sum does not match");
    // The access time is left alone; only the modification time comes from the header.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {FromDos(m.date, m.time), 0}};
    if (good && (fchmod(fd, 0644) != 0 || futimens(fd, times) != 0))
      good = FailErrno(p, label, errno);
    close(fd);
    if (!good) return false;
  }
  return true;
}

}  // namespace

bool UnpackArc(const std::string& archive, const std::string& target, Problem* p) {
  const int fd = OpenArchive(archive, p);
  if (fd < 0) return false;
  std::vector<ArcMember> members;
  bool good = ReadHeaders(fd, &members, p);
  // The views point into the members' own strings, so `members` must not grow or change while this
  // set is in use. Names are compared byte for byte: "A" and "a" are two names.
  std::unordered_set<std::string_view> names;
  for (std::size_t i = 0; good && i < members.size(); ++i)
    if (!names.insert(members[i].name).second)
      good =
          Fail(p, kBadArchive, "member " + Shown(members[i].name) + ": two members have this name");
  // Opened only after the headers and names have passed, so a bad archive does not cause a target
  // folder to be made.
  const int target_fd = good ? OpenTarget(target, p) : -1;
  if (target_fd < 0) {
    close(fd);
    return false;
  }
  std::vector<std::uint64_t> sizes;
  for (const ArcMember& m : members) {
    sizes.push_back(m.size);
    sizes.push_back(m.packed_size);  // the numbered copy
  }
  good = CheckRoom(target_fd, sizes, 1, p);
  // An archive without members needs no decoder: the target has been opened and that is all the
  // work.
  if (good && !members.empty()) {
    // Both objects are given target_fd and end with this block, before it is closed below. The
    // private folder, declared last, goes first.
    Landing landing(target_fd);
    PrivateFolder work;
    good = work.Make(target_fd, p) && WriteNumberedCopy(fd, members, work.fd(), p) &&
           Decode(members, work, p);
    const int out = good ? OpenFolder(work.fd(), "out") : -1;
    good = good && out >= 0 && CheckDecoded(members, out, p);
    // Starts only once every member has passed its check, so a damaged last member keeps the first
    // from being moved too. Keep comes after the last move.
    for (std::size_t k = 0; good && k < members.size(); ++k)
      good = landing.MoveIn(out, std::to_string(k + 1).c_str(), members[k].name, p);
    if (out >= 0) close(out);
    if (good) landing.Keep();
  }
  close(target_fd);
  close(fd);
  return good;
}

}  // namespace archiver
