// The member table is read here, and stored and deflated members up to
// kWholeMax are decoded here whole, by libdeflate; only an archive with
// other members opens libzip (loaded then), which reads the member table
// again (names raw, as ZIP_FL_ENC_RAW gives them) and decodes bzip2 and the
// larger members in process. PKZIP 1.x's
// shrink and implode and deflate64, which libzip lacks, go to one Info-ZIP
// unzip run per archive: their compressed data is copied as it is into a
// zip of plain names ("1", "2", ...) in a private folder, so that unzip
// never sees (nor recodes) a real name, and each result is moved onto its
// raw name afterwards.
#include "archivers/zip_read.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "archivers/decoder.h"
#include "archivers/dos_time.h"
#include "archivers/io.h"
#include "archivers/libzip_lazy.h"
#include "archivers/marks.h"
#include "archivers/paths.h"
#include "core/archiver_exit.h"

namespace archiver {
namespace {

constexpr std::uint8_t kHostUnix = 3, kHostMacOsX = 19;
constexpr std::uint32_t kDosReadOnly = 0x01, kDosVolumeLabel = 0x08, kDosFolder = 0x10;
// Read-only, hidden, system, folder and archive: what DOS's attribute byte
// means for a member (the label bit never lands).
constexpr std::uint32_t kDosAttributes = 0x37;
constexpr std::size_t kLinkMax = 4095;
constexpr std::uint64_t k32Max = 0xffffffff;
constexpr std::uint16_t kStored = 0, kDeflated = 8;
// Bits 0 and 6 of the flags: encrypted; bit 3: sizes and check sum after
// the data, the local header's fields zero.
constexpr std::uint16_t kEncrypted = 0x0041, kDescriptor = 0x0008;
// Members up to this size are read and decoded whole (as the packer packs them).
constexpr std::uint64_t kWholeMax = 8 << 20;

// A volume label names a disk and holds no file: it never lands.
enum class Kind { kFile, kFolder, kLink, kLabel };
enum class Decoder { kWhole, kLibzip, kUnzip };

struct Member {
  zip_uint64_t index = 0;
  std::string name;  // a folder's without its trailing '/'
  Kind kind = Kind::kFile;
  Decoder decoder = Decoder::kLibzip;
  std::uint64_t size = 0;
  std::uint64_t packed_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  std::uint64_t data_offset = 0;  // in the archive: past its local header
  mode_t mode = 0644;
  std::time_t mtime = 0;
  std::string link_to;     // a link's target
  std::string decoded_as;  // the name unzip gave it in the private folder
  Mark mark;               // what the packer is to give it back
};

// A central directory record's fields as stored, where libzip gives them
// otherwise (a NUL in a name as a blank, the time as calendar time) or not
// at all (the internal attributes).
struct RawRecord {
  std::string name;
  std::uint16_t time = 0, date = 0, internal = 0;
  std::uint8_t host = 0;
  std::uint16_t needed = 0, flags = 0, method = 0;
  std::uint32_t crc = 0, external = 0;
  std::uint64_t size = 0, packed_size = 0, offset = 0;
  bool sizes_read = true;  // false: a Zip64 field its extra field lacks
};

std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}
std::uint64_t Get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Get32(p)) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

bool ReadAt(int fd, void* into, std::size_t size, std::uint64_t offset, Problem* p) {
  char* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR && !StopRequested()) continue;
    if (n < 0) return FailErrno(p, "reading the archive", errno);
    if (n == 0) return Fail(p, kBadArchive, "damaged: cut short");
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The folders a member's name puts it in (and it, when it is one).
unsigned long FolderDepth(const unsigned char* name, std::size_t size) {
  unsigned long depth = 0;
  for (std::size_t i = 0; i < size; ++i) depth += name[i] == '/' || name[i] == '\\';
  return depth;
}

// One central directory record's fields, the Zip64 extra field's sizes and
// offset in place of those that say it holds them.
RawRecord ParseRecord(const unsigned char* r) {
  const std::size_t name_size = Get16(r + 28), extra_size = Get16(r + 30);
  RawRecord raw{std::string(reinterpret_cast<const char*>(r + 46), name_size), Get16(r + 12),
                Get16(r + 14), Get16(r + 36)};
  raw.host = r[5];
  raw.needed = Get16(r + 6);
  raw.flags = Get16(r + 8);
  raw.method = Get16(r + 10);
  raw.crc = Get32(r + 16);
  raw.packed_size = Get32(r + 20);
  raw.size = Get32(r + 24);
  raw.external = Get32(r + 38);
  raw.offset = Get32(r + 42);
  std::uint64_t* wide[] = {&raw.size, &raw.packed_size, &raw.offset};
  const unsigned char* extra = r + 46 + name_size;
  std::size_t at = 0;
  while (at + 4 <= extra_size && Get16(extra + at) != 0x0001) at += 4 + Get16(extra + at + 2);
  const bool found = at + 4 <= extra_size;
  std::size_t field = found ? at + 4 : 0;
  const std::size_t field_end = found ? std::min(extra_size, field + Get16(extra + at + 2)) : 0;
  for (std::uint64_t* v : wide) {
    if (*v != k32Max) continue;
    if (field + 8 > field_end) {
      raw.sizes_read = false;
      break;
    }
    *v = Get64(extra + field);
    field += 8;
  }
  return raw;
}

// The central directory's records once more, as stored, and where the
// directory begins.
bool RawCentralRecords(int fd, std::vector<RawRecord>* records, std::uint64_t* cd_at, Problem* p) {
  struct stat st;
  if (fstat(fd, &st) != 0) return FailErrno(p, "the archive", errno);
  const auto file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < 22) return Fail(p, kBadArchive, "damaged or not a zip archive (too short)");
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, 22 + 65535);
  std::vector<unsigned char> tail(tail_size);
  if (!ReadAt(fd, tail.data(), tail.size(), file_size - tail_size, p)) return false;
  std::size_t end = tail.size();  // the end record's place in `tail`, once found
  for (std::size_t at = tail.size() - 22 + 1; at-- > 0;) {
    if (std::memcmp(&tail[at], "PK\5\6", 4) == 0 &&
        at + 22 + Get16(&tail[at + 20]) <= tail.size()) {
      end = at;
      break;
    }
  }
  if (end == tail.size())
    return Fail(p, kBadArchive, "damaged or not a zip archive (no end record)");
  const unsigned char* e = &tail[end];
  std::uint64_t entries = Get16(e + 10), cd_size = Get32(e + 12), cd_offset = Get32(e + 16);
  if (entries == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    const std::uint64_t end_offset = file_size - tail_size + end;
    unsigned char locator[20], record[56];
    if (end_offset < 20 || !ReadAt(fd, locator, sizeof locator, end_offset - 20, p) ||
        std::memcmp(locator, "PK\6\7", 4) != 0 ||
        !ReadAt(fd, record, sizeof record, Get64(locator + 8), p) ||
        std::memcmp(record, "PK\6\6", 4) != 0)
      return Fail(p, kBadArchive, "damaged: its Zip64 end record is missing");
    entries = Get64(record + 32);
    cd_size = Get64(record + 40);
    cd_offset = Get64(record + 48);
  }
  if (cd_offset > file_size || cd_size > file_size - cd_offset || entries > cd_size / 46)
    return Fail(p, kBadArchive, "damaged: its central directory lies outside the file");
  if (entries > kMaxMembers)
    return Fail(p, kDoesNotFit,
                "it holds " + std::to_string(entries) + " members, more than the " +
                    std::to_string(kMaxMembers) + " taken");
  std::vector<unsigned char> cd(cd_size);
  if (!ReadAt(fd, cd.data(), cd.size(), cd_offset, p)) return false;
  records->clear();
  records->reserve(entries);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (at + 46 > cd.size() || std::memcmp(&cd[at], "PK\1\2", 4) != 0)
      return Fail(p, kBadArchive, "damaged: its central directory is cut short");
    const std::size_t name_size = Get16(&cd[at + 28]);
    const std::size_t rest = name_size + Get16(&cd[at + 30]) + Get16(&cd[at + 32]);
    if (at + 46 + rest > cd.size())
      return Fail(p, kBadArchive, "damaged: its central directory is cut short");
    const unsigned char* r = &cd[at];
    if (FolderDepth(r + 46, name_size) > kMaxFolderDepth)
      return Fail(p, kDoesNotFit,
                  "a member lies more than " + std::to_string(kMaxFolderDepth) +
                      " folders deep, the most taken");
    records->push_back(ParseRecord(r));
    at += 46 + rest;
  }
  *cd_at = cd_offset;
  return true;
}

std::string LibzipError(zip_error_t* error) {
  if (zip_error_code_zip(error) == ZIP_ER_CRC) return "its check sum does not match";
  return zip_error_strerror(error);
}

bool FailMember(Problem* p, const Member& m, const std::string& why) {
  return Fail(p, kBadArchive, "member " + Shown(m.name) + ": " + why);
}

// The kind and mode a member lands with, from the host that made it and
// its external attributes; a DOS-made member's attributes and text flag
// kept in its mark for the packer.
void TakeAttributes(zip_uint8_t host, zip_uint32_t attributes, bool slash, std::uint16_t internal,
                    Member* m) {
  const std::uint32_t unix_mode = attributes >> 16;
  if ((host == kHostUnix || host == kHostMacOsX) && unix_mode != 0) {
    const mode_t type = unix_mode & S_IFMT;
    m->kind = slash || type == S_IFDIR ? Kind::kFolder
              : type == S_IFLNK        ? Kind::kLink
                                       : Kind::kFile;
    // Set-id and sticky bits never land; the owner may always read what
    // lands, so that it can be packed again and removed.
    m->mode = (unix_mode & 0777) | (m->kind == Kind::kFolder ? 0700 : 0400);
    return;
  }
  m->kind = slash || (attributes & kDosFolder) != 0 ? Kind::kFolder
            : (attributes & kDosVolumeLabel) != 0   ? Kind::kLabel
                                                    : Kind::kFile;
  m->mode = m->kind == Kind::kFolder ? 0755 : (attributes & kDosReadOnly) != 0 ? 0444 : 0644;
  m->mark.dos_made = true;
  m->mark.host = host;
  m->mark.attributes = static_cast<std::uint8_t>(attributes & kDosAttributes);
  m->mark.text = (internal & 1) != 0;
}

// A member's fields as libzip reads them, or as the record holds them.
struct Fields {
  std::uint8_t host = 0;
  std::uint32_t attributes = 0;
  std::uint64_t size = 0, packed_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  bool encrypted = false;
};

// Stored or deflated, small enough to decode whole here.
bool Whole(const RawRecord& raw, const Fields& f) {
  return (f.method == kStored || f.method == kDeflated) && !f.encrypted && raw.sizes_read &&
         f.size <= kWholeMax && f.packed_size <= kWholeMax;
}

// What one central directory entry is, from its fields.
bool Describe(const RawRecord& raw, const Fields& f, zip_uint64_t index, Member* m, Problem* p) {
  m->index = index;
  std::string name = raw.name;
  const bool slash = !name.empty() && name.back() == '/';
  if (slash) name.pop_back();
  m->name = name;
  TakeAttributes(f.host, f.attributes, slash, raw.internal, m);
  m->size = f.size;
  // DOS tools skip a label unless told to restore it; one that holds data
  // is no label DOS made.
  if (m->kind == Kind::kLabel)
    return m->size == 0 || FailMember(p, *m, "a volume label that holds data");
  if (const char* fault = PathFault(name))
    return FailMember(p, *m, std::string(fault) + ": it could not come back as it is");
  if (f.encrypted)
    return FailMember(p, *m, "encrypted: it cannot be unpacked without its password");
  m->packed_size = f.packed_size;
  m->crc = f.crc;
  m->method = f.method;
  // The instant the stored fields add up to, carried as cleaner's check
  // carries them (13:15:62 is 13:16:02).
  m->mtime = FromDos(raw.date, raw.time);
  if (m->kind == Kind::kFolder && m->size != 0)
    return FailMember(p, *m, "a folder that holds data");
  if (m->kind == Kind::kLink && (m->size == 0 || m->size > kLinkMax))
    return FailMember(p, *m, "a link whose target is empty or too long");
  const std::uint16_t method = f.method;
  if (Whole(raw, f)) {
    m->decoder = Decoder::kWhole;
  } else if (method == ZIP_CM_STORE || zip_compression_method_supported(method, 0)) {
    m->decoder = Decoder::kLibzip;
  } else if (method == 1 || method == 6 || method == 9) {  // shrunk, imploded, deflate64
    m->decoder = Decoder::kUnzip;
  } else if (method >= 2 && method <= 5) {
    return FailMember(p, *m, "reduced (PKZIP 0.9x), which nothing here decodes");
  } else {
    return FailMember(
        p, *m, "packed with method " + std::to_string(method) + ", which nothing here decodes");
  }
  return true;
}

// An entry as its record holds it, for an archive read without libzip.
bool ReadRecord(zip_uint64_t index, const RawRecord& raw, Member* m, Problem* p) {
  const Fields f{raw.host,
                 raw.external,
                 raw.size,
                 raw.packed_size,
                 raw.crc,
                 raw.method,
                 (raw.flags & kEncrypted) != 0};
  return Describe(raw, f, index, m, p);
}

// An entry as libzip reads it, which must agree with its record.
bool ReadMember(zip_t* za, zip_uint64_t index, const RawRecord& raw, Member* m, Problem* p) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) != 0)
    return Fail(p, kBadArchive, "damaged: " + LibzipError(zip_get_error(za)));
  if (raw.name.find('\0') == std::string::npos && (st.name == nullptr || raw.name != st.name))
    return Fail(p, kBadArchive, "damaged: its member table reads two ways");
  Fields f;
  if (zip_file_get_external_attributes(za, index, 0, &f.host, &f.attributes) != 0)
    return Fail(p, kBadArchive, "damaged: " + LibzipError(zip_get_error(za)));
  f.size = st.size;
  f.packed_size = st.comp_size;
  f.crc = st.crc;
  f.method = st.comp_method;
  f.encrypted = st.encryption_method != ZIP_EM_NONE;
  return Describe(raw, f, index, m, p);
}

// Two members on one name, or a member below a file or a link of the
// archive, would lose one of them. `folders` gets every folder the members
// need, named or not.
bool CheckNames(const std::vector<Member>& members, std::unordered_set<std::string>* folders,
                Problem* p) {
  std::unordered_map<std::string_view, Kind> kinds;
  kinds.reserve(members.size());
  for (const Member& m : members)
    if (m.kind != Kind::kLabel && !kinds.emplace(m.name, m.kind).second)
      return FailMember(p, m, "two members have this name");
  for (const Member& m : members) {
    if (m.kind == Kind::kLabel) continue;
    if (m.kind == Kind::kFolder) folders->insert(m.name);
    for (std::size_t slash = m.name.find('/'); slash != std::string::npos;
         slash = m.name.find('/', slash + 1)) {
      const std::string_view above = std::string_view(m.name).substr(0, slash);
      auto it = kinds.find(above);
      if (it != kinds.end() && it->second != Kind::kFolder)
        return FailMember(p, m, "lies below " + Shown(above) + ", which is no folder");
      folders->emplace(above);
    }
  }
  return true;
}

bool ZipFailure(zip_error_t* error, const std::string& what, Problem* p) {
  if (zip_error_system_type(error) == ZIP_ET_SYS)
    return FailErrno(p, what, zip_error_code_system(error));
  return Fail(p, kBadArchive, what + ": " + LibzipError(error));
}

// True when unzip left a file larger than its member declares.
bool GrewPastItsSize(int work, const std::vector<Member*>& outside) {
  const int out = OpenFolder(work, "out");
  if (out < 0) return false;
  bool grew = false;
  for (std::size_t k = 0; k < outside.size() && !grew; ++k) {
    struct stat st;
    grew = fstatat(out, std::to_string(k + 1).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(st.st_size) > outside[k]->size;
  }
  close(out);
  return grew;
}

// The members libzip cannot decode, their compressed data as it is, in a
// zip of plain names ("1", "2", ...) at `path`; the largest declared size
// in `*largest`.
bool CopyForUnzip(zip_t* za, const std::string& path, const std::vector<Member*>& outside,
                  std::uint64_t* largest, Problem* p) {
  int error_code = 0;
  zip_t* copy = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error_code);
  if (copy == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    return ZipFailure(&error, "a zip in the private folder", p);
  }
  *largest = 0;
  for (std::size_t k = 0; k < outside.size(); ++k) {
    const Member& m = *outside[k];
    *largest = std::max(*largest, m.size);
    zip_source_t* data = zip_source_zip(copy, za, m.index, ZIP_FL_COMPRESSED, 0, -1);
    const zip_int64_t added =
        data == nullptr ? -1 : zip_file_add(copy, std::to_string(k + 1).c_str(), data, 0);
    // A plain file to unzip, whatever the member is (a link among them).
    if (added < 0 || zip_file_set_external_attributes(copy, static_cast<zip_uint64_t>(added), 0,
                                                      ZIP_OPSYS_UNIX, 0100600u << 16) != 0) {
      if (data != nullptr && added < 0) zip_source_free(data);
      ZipFailure(zip_get_error(copy), "member " + Shown(m.name), p);
      zip_discard(copy);
      return false;
    }
  }
  if (zip_close(copy) != 0) {
    ZipFailure(zip_get_error(copy), "a zip in the private folder", p);
    zip_discard(copy);
    return false;
  }
  return true;
}

// What unzip made of the member `m` as the file `fd`: a regular file of the
// declared size and check sum, given its mode, time and mark there.
bool CheckUnzipped(int fd, Member& m, std::vector<unsigned char>& buffer, Problem* p) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return FailMember(p, m, "unzip did not unpack it");
  if (static_cast<std::uint64_t>(st.st_size) != m.size)
    return FailMember(p, m, "its size is not the one the archive declares");
  // Read in pieces for the check sum; a link's target is kept (it is
  // short: its size was checked).
  std::uint32_t crc = 0;
  std::uint64_t read = 0;
  for (std::size_t got = buffer.size(); got == buffer.size();) {
    if (!ReadFull(fd, buffer.data(), buffer.size(), &got, "member " + Shown(m.name), p) ||
        CheckStop(p))
      return false;
    crc = libdeflate_crc32(crc, buffer.data(), got);
    read += got;
    if (m.kind == Kind::kLink) m.link_to.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  if (read != m.size) return FailMember(p, m, "its size is not the one the archive declares");
  if (crc != m.crc) return FailMember(p, m, "its check sum does not match");
  if (m.kind == Kind::kLink) return true;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {m.mtime, 0}};
  if (m.mark.dos_made) PutMark(fd, m.mark);  // before a read-only mode
  if (fchmod(fd, m.mode) != 0 || futimens(fd, times) != 0)
    return FailErrno(p, "member " + Shown(m.name), errno);
  return true;
}

// The members libzip cannot decode, decoded by one unzip run in `work`;
// each result checked (a regular file of the declared size and check sum)
// and given its mode and time there.
bool DecodeWithUnzip(zip_t* za, const std::string& work_path, const PrivateFolder& work,
                     std::vector<Member*>& outside, Problem* p) {
  const std::string unzip = FindTool("unzip");
  if (unzip.empty())
    return Fail(
        p, kCannotWork,
        "shrunk, imploded or deflate64 members need Info-ZIP unzip (apt-get install unzip)");
  std::uint64_t largest = 0;
  if (!CopyForUnzip(za, work_path + "/in.zip", outside, &largest, p)) return false;
  // -P '': an encrypted member (there is none) would fail, never prompt.
  DecoderRun run;
  // No file may grow past the largest declared size, and one byte more
  // shows which grew: a write past the limit fails (or kills unzip).
  if (!RunDecoder({unzip, "-qq", "-o", "-P", "", "-d", "out", "in.zip"}, work.fd(), largest + 1,
                  &run, p))
    return false;
  auto numbered = [&outside] {
    std::string names;
    for (std::size_t k = 0; k < outside.size() && k < 8; ++k)
      names += "\n  " + std::to_string(k + 1) + " is " + Shown(outside[k]->name);
    if (outside.size() > 8) names += "\n  ...";
    return names;
  };
  if (run.signal == SIGXFSZ || GrewPastItsSize(work.fd(), outside))
    return Fail(p, kBadArchive, "damaged: a member grows past the size the archive declares");
  if (run.exit_code == 50) return Fail(p, kDiskFull, "unzip: the disk is full:\n" + run.output);
  if (run.exit_code != 0 || !run.output.empty())
    return Fail(p, kBadArchive,
                "damaged: unzip, decoding the shrunk, imploded or deflate64 members, said:\n" +
                    run.output + "(exit " + std::to_string(run.exit_code) + ")" + numbered());
  const int out = OpenFolder(work.fd(), "out");
  if (out < 0) return Fail(p, kBadArchive, "unzip left no output");
  std::vector<unsigned char> buffer(256 * 1024);
  bool good = true;
  for (std::size_t k = 0; k < outside.size() && good; ++k) {
    const int fd = openat(out, std::to_string(k + 1).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    good = CheckUnzipped(fd, *outside[k], buffer, p);
    if (fd >= 0) close(fd);
  }
  close(out);
  return good;
}

// One member libzip decodes, streamed into `fd`: never more than it
// declares, and its check sum checked at its end (zip_fclose reports it).
bool Stream(zip_t* za, const Member& m, int fd, std::vector<char>& buffer, std::string* into,
            Problem* p) {
  zip_file_t* zf = zip_fopen_index(za, m.index, 0);
  if (zf == nullptr) return FailMember(p, m, LibzipError(zip_get_error(za)));
  std::uint64_t got = 0;
  bool good = true;
  for (;;) {
    // One byte more than is left: a member that grows past its size shows.
    const std::uint64_t want = std::min<std::uint64_t>(buffer.size(), m.size - got + 1);
    const zip_int64_t n = zip_fread(zf, buffer.data(), want);
    if (n < 0) {
      good = FailMember(p, m, "damaged: " + LibzipError(zip_file_get_error(zf)));
      break;
    }
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
    if (got > m.size) {
      good = FailMember(p, m, "damaged: it grows past the size the archive declares");
      break;
    }
    if (into != nullptr) {
      into->append(buffer.data(), static_cast<std::size_t>(n));
    } else if (!WriteAll(fd, buffer.data(), static_cast<std::size_t>(n), "member " + Shown(m.name),
                         p)) {
      good = false;
      break;
    }
    if (CheckStop(p)) {
      good = false;
      break;
    }
  }
  if (good && got != m.size) good = FailMember(p, m, "damaged: shorter than the archive declares");
  const int closed = zip_fclose(zf);
  if (good && closed != 0) {
    zip_error_t error;
    zip_error_init_with_code(&error, closed);
    good = FailMember(p, m, "damaged: " + LibzipError(&error));
    zip_error_fini(&error);
  }
  return good;
}

// Where each member's data begins, from its local header, which must agree
// with its record as libzip's consistency check has it: the method, time,
// date and name, and the check sum and sizes unless they follow the data.
// No member's data may run into the central directory at `cd_at`.
bool LocalHeaders(int fd, const std::vector<RawRecord>& records, std::uint64_t cd_at,
                  std::vector<Member>& members, Problem* p) {
  std::vector<unsigned char> h;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RawRecord& r = records[i];
    h.resize(30 + r.name.size());
    if (r.offset > cd_at || cd_at - r.offset < h.size() ||
        !ReadAt(fd, h.data(), h.size(), r.offset, p))
      return FailMember(p, members[i], "damaged: its local header is missing");
    auto same = [](std::uint64_t local, std::uint64_t central) {
      return local == central || local == k32Max;
    };
    const bool descriptor = (Get16(&h[6]) & kDescriptor) != 0;
    const bool sums = same(Get32(&h[14]), r.crc) && same(Get32(&h[18]), r.packed_size) &&
                      same(Get32(&h[22]), r.size);
    // After the data: the local fields zero, or Zip64's mark (Info-ZIP
    // streaming writes sizes of zero in the Zip64 field).
    auto unset = [](std::uint32_t v) { return v == 0 || v == k32Max; };
    const bool zeros = Get32(&h[14]) == 0 && unset(Get32(&h[18])) && unset(Get32(&h[22]));
    if (std::memcmp(h.data(), "PK\3\4", 4) != 0 || Get16(&h[4]) > r.needed ||
        Get16(&h[8]) != r.method || Get16(&h[10]) != r.time || Get16(&h[12]) != r.date ||
        Get16(&h[26]) != r.name.size() || std::memcmp(&h[30], r.name.data(), r.name.size()) != 0 ||
        (!sums && !(descriptor && zeros)))
      return FailMember(p, members[i], "damaged: its local header does not match its record");
    const std::uint64_t data = r.offset + h.size() + Get16(&h[28]);
    if (data > cd_at || cd_at - data < r.packed_size)
      return FailMember(p, members[i], "damaged: its data runs into the central directory");
    members[i].data_offset = data;
  }
  return true;
}

// Stored and deflated members read from the archive and decoded whole:
// never more than they declare, their check sums checked.
class WholeReader {
 public:
  explicit WholeReader(int fd) : fd_(fd) {}
  ~WholeReader() {
    if (d_ != nullptr) libdeflate_free_decompressor(d_);
  }
  WholeReader(const WholeReader&) = delete;
  WholeReader& operator=(const WholeReader&) = delete;

  // The member's data, decoded into data() (its size), or false.
  bool Decode(const Member& m, Problem* p) {
    // A byte more than either size, so that no buffer is empty.
    data_.resize(static_cast<std::size_t>(m.size) + 1);
    if (m.method == kStored) {
      if (m.packed_size > m.size)
        return FailMember(p, m, "damaged: it grows past the size the archive declares");
      if (m.packed_size < m.size)
        return FailMember(p, m, "damaged: shorter than the archive declares");
      if (!ReadAt(fd_, data_.data(), m.size, m.data_offset, p)) return false;
    } else {
      packed_.resize(static_cast<std::size_t>(m.packed_size) + 1);
      if (!ReadAt(fd_, packed_.data(), m.packed_size, m.data_offset, p)) return false;
      if (d_ == nullptr && (d_ = libdeflate_alloc_decompressor()) == nullptr)
        return Fail(p, kCannotWork, "libdeflate: out of memory");
      std::size_t got = 0;
      const libdeflate_result r = libdeflate_deflate_decompress(d_, packed_.data(), m.packed_size,
                                                                data_.data(), m.size, &got);
      if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        return FailMember(p, m, "damaged: it grows past the size the archive declares");
      if (r != LIBDEFLATE_SUCCESS) return FailMember(p, m, "damaged: its data does not decode");
      if (got != m.size) return FailMember(p, m, "damaged: shorter than the archive declares");
    }
    if (libdeflate_crc32(0, data_.data(), m.size) != m.crc)
      return FailMember(p, m, "damaged: its check sum does not match");
    return !CheckStop(p);
  }
  const unsigned char* data() const { return data_.data(); }

 private:
  int fd_;
  libdeflate_decompressor* d_ = nullptr;
  std::vector<unsigned char> packed_, data_;
};

// A member decoded whole, written into the new file `fd`.
bool LandWhole(WholeReader& whole, const Member& m, int fd, Problem* p) {
  return whole.Decode(m, p) && WriteAll(fd, whole.data(), m.size, "member " + Shown(m.name), p);
}

bool Land(zip_t* za, WholeReader& whole, Member& m, Landing& landing, int unzipped,
          std::vector<char>& buffer, Problem* p) {
  const std::string label = "member " + Shown(m.name);
  if (m.kind == Kind::kLabel) return true;
  if (m.kind == Kind::kFolder) return landing.Folder(m.name, p) >= 0;
  if (m.kind == Kind::kLink) {
    if (m.decoder == Decoder::kLibzip && !Stream(za, m, -1, buffer, &m.link_to, p)) return false;
    if (m.decoder == Decoder::kWhole) {
      if (!whole.Decode(m, p)) return false;
      m.link_to.assign(reinterpret_cast<const char*>(whole.data()), m.size);
    }
    if (m.link_to.find('\0') != std::string::npos)
      return FailMember(p, m, "a link whose target holds a NUL byte");
    return landing.MakeLink(m.name, m.link_to, p);
  }
  if (m.decoder == Decoder::kUnzip)
    return landing.MoveIn(unzipped, m.decoded_as.c_str(), m.name, p);
  const int fd = landing.CreateFile(m.name, p);
  if (fd < 0) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {m.mtime, 0}};
  bool good = m.decoder == Decoder::kWhole ? LandWhole(whole, m, fd, p)
                                           : Stream(za, m, fd, buffer, nullptr, p);
  // The mark first: a read-only file takes none from its owner.
  if (good && m.mark.dos_made) PutMark(fd, m.mark);
  if (good && (fchmod(fd, m.mode) != 0 || futimens(fd, times) != 0))
    good = FailErrno(p, label, errno);
  if (close(fd) != 0 && good) good = FailErrno(p, label, errno);
  return good;
}

struct ZipCloser {
  void operator()(zip_t* za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// The archive `fd` opened by libzip (on a descriptor of its own), which
// must find the `count` records read here; null with `p` filled in when
// it does not read.
ZipHandle OpenZip(int fd, std::size_t count, Problem* p) {
  if (!LibzipReady(p)) return nullptr;
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) {
    FailErrno(p, "the archive", errno);
    return nullptr;
  }
  int error_code = 0;
  ZipHandle za(zip_fdopen(own, ZIP_RDONLY | ZIP_CHECKCONS, &error_code));
  if (za == nullptr) {
    close(own);
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    Fail(p, kBadArchive, "damaged or not a zip archive: " + LibzipError(&error));
    zip_error_fini(&error);
    return nullptr;
  }
  const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
  if (entries < 0 || static_cast<std::uint64_t>(entries) != count) {
    Fail(p, kBadArchive, "damaged: its member table reads two ways");
    return nullptr;
  }
  return za;
}

// The date each folder is packed with: its own entry's, else the newest
// of what it holds (never the clock's, so that a rebuild is the same at
// any hour).
std::unordered_map<std::string, std::time_t> FolderTimes(const std::vector<Member>& members) {
  std::unordered_map<std::string, std::time_t> times;
  for (const Member& m : members)
    if (m.kind == Kind::kFolder) times[m.name] = m.mtime;
  std::unordered_map<std::string, std::time_t> newest;
  for (const Member& m : members) {
    if (m.kind == Kind::kLabel) continue;
    for (std::size_t slash = m.name.find('/'); slash != std::string::npos;
         slash = m.name.find('/', slash + 1)) {
      auto [it, added] = newest.emplace(m.name.substr(0, slash), m.mtime);
      if (!added) it->second = std::max(it->second, m.mtime);
    }
  }
  for (const auto& [folder, t] : newest) times.emplace(folder, t);
  return times;
}

// Each folder's own mode, time and mark last, once nothing more lands in
// it; the folders made on the way to a member get the usual 0755 and a
// mark that says the archive had no entry for them.
bool FinishFolders(Landing& landing, const std::vector<Member>& members, Problem* p) {
  const std::unordered_map<std::string, std::time_t> times = FolderTimes(members);
  std::unordered_set<std::string> named;
  for (const Member& m : members) {
    if (m.kind == Kind::kLink && !landing.FinishLink(m.name, m.mtime, p)) return false;
    if (m.kind != Kind::kFolder) continue;
    named.insert(m.name);
    Mark mark = m.mark;
    mark.has_time = true;
    mark.mtime = m.mtime;
    const int fd = landing.Folder(m.name, p);
    if (fd < 0) return false;
    PutMark(fd, mark);  // before its own mode, which may shut it
    if (!landing.FinishFolder(m.name, m.mode, &m.mtime, p)) return false;
  }
  for (const std::string& folder : landing.MadeFolders()) {
    if (named.count(folder) != 0) continue;
    auto t = times.find(folder);
    Mark mark;
    mark.own_entry = false;
    mark.has_time = t != times.end();
    mark.mtime = mark.has_time ? t->second : 0;
    const int fd = landing.Folder(folder, p);
    if (fd < 0) return false;
    PutMark(fd, mark);
    if (!landing.FinishFolder(folder, 0755, mark.has_time ? &mark.mtime : nullptr, p)) return false;
  }
  return true;
}

// Every member landed below `target_fd` and finished, or nothing of them.
bool LandAll(zip_t* za, int archive_fd, int target_fd, const std::string& target,
             std::vector<Member>& members, std::size_t folder_count, Problem* p) {
  std::vector<std::uint64_t> sizes;
  std::vector<Member*> outside;
  for (Member& m : members) {
    if (m.kind == Kind::kFolder || m.kind == Kind::kLabel) continue;
    sizes.push_back(m.size);
    if (m.decoder != Decoder::kUnzip) continue;
    sizes.push_back(m.packed_size);  // its copy for unzip
    outside.push_back(&m);
  }
  bool good = CheckRoom(target_fd, sizes, folder_count, p);
  Landing landing(target_fd);
  PrivateFolder work;
  int unzipped = -1;
  if (good && !outside.empty()) {
    good = work.Make(target_fd, p) &&
           DecodeWithUnzip(za, PathOfFolder(work.fd(), target + "/" + work.name()), work, outside,
                           p) &&
           ((unzipped = OpenFolder(work.fd(), "out")) >= 0 ||
            FailErrno(p, "the private folder", errno));
    for (std::size_t k = 0; k < outside.size(); ++k) outside[k]->decoded_as = std::to_string(k + 1);
  }
  std::vector<char> buffer;
  if (za != nullptr) buffer.resize(256 * 1024);
  WholeReader whole(archive_fd);
  for (std::size_t i = 0; good && i < members.size(); ++i)
    good = Land(za, whole, members[i], landing, unzipped, buffer, p) && !CheckStop(p);
  good = good && FinishFolders(landing, members, p);
  if (unzipped >= 0) close(unzipped);
  if (good) landing.Keep();
  return good;
}

// Every member's description, read from its record alone when the archive
// holds only what is decoded whole, else with libzip (opened into `za`).
bool ReadMembers(int fd, ZipHandle* za, std::vector<Member>* members, Problem* p) {
  std::vector<RawRecord> records;
  std::uint64_t cd_at = 0;
  if (!RawCentralRecords(fd, &records, &cd_at, p)) return false;
  const bool whole = std::all_of(records.begin(), records.end(), [](const RawRecord& r) {
    return Whole(r, {r.host, r.external, r.size, r.packed_size, r.crc, r.method,
                     (r.flags & kEncrypted) != 0});
  });
  if (!whole && (*za = OpenZip(fd, records.size(), p)) == nullptr) return false;
  members->resize(records.size());
  for (std::size_t i = 0; i < members->size(); ++i) {
    if (whole ? !ReadRecord(i, records[i], &(*members)[i], p)
              : !ReadMember(za->get(), i, records[i], &(*members)[i], p))
      return false;
  }
  return LocalHeaders(fd, records, cd_at, *members, p);
}

}  // namespace

bool Unzip(const std::string& archive, const std::string& target, Problem* p) {
  const int fd = OpenArchive(archive, p);
  if (fd < 0) return false;
  ZipHandle za;
  std::vector<Member> members;
  bool good = ReadMembers(fd, &za, &members, p);
  std::unordered_set<std::string> folders;
  good = good && CheckNames(members, &folders, p);
  const int target_fd = good ? OpenTarget(target, p) : -1;
  good = good && target_fd >= 0 &&
         LandAll(za.get(), fd, target_fd, target, members, folders.size(), p);
  if (target_fd >= 0) close(target_fd);
  close(fd);
  return good;
}

}  // namespace archiver
