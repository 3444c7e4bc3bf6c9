// A zip's member table: libzip over the archive's bytes, and the central
// directory's records once more for what libzip does not give as stored.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "cleaner/members.h"

namespace {

// These are the fixed parts only. A comment may follow the end record, and a name, an extra field
// and a comment may follow each central record, so both sizes are minimums to check before a field
// is read.
constexpr std::size_t kEndRecord = 22, kCentralRecord = 46;
constexpr std::uint8_t kHostUnix = 3, kHostMacOsX = 19;
constexpr std::uint32_t kDosVolumeLabel = 0x08, kDosFolder = 0x10;
// Masks for a Unix mode, which has to be shifted down from the upper half of the attributes before
// they apply.
constexpr std::uint32_t kUnixTypeMask = 0170000, kUnixFolder = 0040000, kUnixLink = 0120000;

// Joins the bytes low one first, whatever the host's byte order or the pointer's alignment: 0x34
// 0x12 gives 0x1234.
std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const unsigned char* p) {
  // Both halves are widened to unsigned before the shift, so a high half of 0x8000 or more cannot
  // run into an int's sign bit.
  return static_cast<std::uint32_t>(Get16(p)) | static_cast<std::uint32_t>(Get16(p + 2)) << 16;
}
std::uint64_t Get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(Get32(p)) | static_cast<std::uint64_t>(Get32(p + 4)) << 32;
}

// Turns a short count, which ReadAt reports as success at the end of the file, into a failure, so
// callers may parse the whole buffer once this returns true.
bool ReadExactly(ArchiveBytes& file, std::uint64_t offset, void* into, std::size_t size,
                 std::string* why) {
  if (size == 0) return true;  // an empty directory's buffer may be null
  std::size_t got = 0;
  if (!file.ReadAt(offset, into, size, &got, why)) return false;
  if (got == size) return true;
  *why = "damaged: cut short";
  return false;
}

// libzip reads the archive through this: the archive's bytes, read only.
struct Reading {
  // Borrowed: the caller's archive has to outlive the libzip handle that reads through it.
  ArchiveBytes* file;
  // Offset of the next read, moved only by open, read and seek.
  std::uint64_t at = 0;
  // Holds the last failure until libzip asks for it with ZIP_SOURCE_ERROR. The function that owns
  // the Reading initialises it before the source is created and finishes it after the handle is
  // gone.
  zip_error_t error;
};

// libzip's single entry point for every operation on the source; `cmd` decides what `data` and
// `len` mean. Failures return -1 with the cause left in `r->error`.
zip_int64_t ReadCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* r = static_cast<Reading*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      r->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t size = r->file->Size();
      // Zero tells libzip the source has ended. The test also keeps the subtraction below from
      // wrapping when a seek has put `at` at the end.
      if (r->at >= size || len == 0) return 0;
      std::size_t got = 0;
      std::string why;
      // Clamped to what remains: with 100 bytes in the file, `at` 90 and `len` 64, only 10 are
      // asked for.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(len, size - r->at));
      if (!r->file->ReadAt(r->at, data, want, &got, &why)) {
        // libzip's error carries a code and no text, so the reason in `why` goes no further than
        // here.
        zip_error_set(&r->error, ZIP_ER_READ, 0);
        return -1;
      }
      r->at += got;
      return static_cast<zip_int64_t>(got);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = r->file->Size();
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_SEEK: {
      // libzip works out the target from its own seek arguments, and refuses one outside 0 to
      // Size() by setting the error itself.
      const zip_int64_t to =
          zip_source_seek_compute_offset(r->at, r->file->Size(), data, len, &r->error);
      if (to < 0) return -1;
      r->at = static_cast<std::uint64_t>(to);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(r->at);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE:
      // Nothing to release: the Reading lives on the stack of the function that opened the
      // archive.
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // The list ends at -1. No write command is in it, which is what makes the source read only
      // for libzip.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One directory entry in the stored order, so its index is also libzip's index for the same
// member.
struct RawRecord {
  std::string name;
  std::uint16_t time, date;
};

// The central directory's records as stored: raw names and DOS times.
// Where the central directory lies and how many records it says it holds,
// from the end record (or the Zip64 one it points to).
struct CentralDirectory {
  std::uint64_t entries = 0, size = 0, offset = 0;
};

// Finds the end record by searching backwards, takes the Zip64 values where the plain ones are
// full, and accepts the result only if the directory fits in the file. `*dir` is written on
// success only.
bool ReadEndRecord(ArchiveBytes& file, CentralDirectory* dir, std::string* why) {
  const std::uint64_t file_size = file.Size();
  if (file_size < kEndRecord) {
    *why = "damaged or no zip archive (too short)";
    return false;
  }
  // The archive comment's length is a 16-bit field, so the record starts at most 22 + 65535 =
  // 65557 bytes before the end.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, kEndRecord + 65535);
  std::vector<unsigned char> tail(tail_size);
  if (!ReadExactly(file, file_size - tail_size, tail.data(), tail.size(), why)) return false;
  std::size_t end = tail.size();
  // The decrement happens in the test, so the first position tried is size - 22 and the last is 0.
  // A 22-byte tail is tried once, at 0.
  for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
    // The signature may also turn up by chance inside a comment, so the comment length found there
    // must fit in the bytes left. Bytes after the comment are tolerated.
    if (std::memcmp(&tail[at], "PK\5\6", 4) == 0 &&
        at + kEndRecord + Get16(&tail[at + 20]) <= tail.size()) {
      end = at;
      break;
    }
  }
  if (end == tail.size()) {
    *why = "damaged or no zip archive (no end record)";
    return false;
  }
  const unsigned char* e = &tail[end];
  std::uint64_t entries = Get16(e + 10), cd_size = Get32(e + 12), cd_offset = Get32(e + 16);
  // A field with all bits set means the value did not fit and stands in the Zip64 record instead.
  if (entries == 0xffff || cd_size == 0xffffffff || cd_offset == 0xffffffff) {
    const std::uint64_t end_offset = file_size - tail_size + end;
    unsigned char locator[20], record[56];
    // The 20-byte locator sits directly before the end record and gives the Zip64 record's offset
    // at byte 8. The size test comes first so that the subtraction cannot wrap, and each read
    // comes before the comparison that uses its buffer.
    if (end_offset < sizeof locator ||
        !ReadExactly(file, end_offset - sizeof locator, locator, sizeof locator, why) ||
        std::memcmp(locator, "PK\6\7", 4) != 0 ||
        !ReadExactly(file, Get64(locator + 8), record, sizeof record, why) ||
        std::memcmp(record, "PK\6\6", 4) != 0) {
      *why = "damaged: its Zip64 end record is missing";
      return false;
    }
    entries = Get64(record + 32);
    cd_size = Get64(record + 40);
    cd_offset = Get64(record + 48);
  }
  // cd_offset is checked first so that the subtraction cannot wrap; adding the two could overflow
  // with Zip64 values. The entry count is held to what the directory has room for: 100 bytes allow
  // at most 2 records. Later allocations are thereby bounded by the file's size.
  if (cd_offset > file_size || cd_size > file_size - cd_offset ||
      entries > cd_size / kCentralRecord) {
    *why = "damaged: its central directory lies outside the file";
    return false;
  }
  *dir = {entries, cd_size, cd_offset};
  return true;
}

// Walks the directory record by record, checking the fixed part before its lengths are read and
// the variable part before the name is copied.
bool ReadRawRecords(ArchiveBytes& file, std::vector<RawRecord>* records, std::string* why) {
  CentralDirectory dir;
  if (!ReadEndRecord(file, &dir, why)) return false;
  const std::uint64_t entries = dir.entries, cd_size = dir.size, cd_offset = dir.offset;
  std::vector<unsigned char> cd(cd_size);
  if (!ReadExactly(file, cd_offset, cd.data(), cd.size(), why)) return false;
  records->clear();
  records->reserve(entries);
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (at + kCentralRecord > cd.size() || std::memcmp(&cd[at], "PK\1\2", 4) != 0) {
      *why = "damaged: its central directory is cut short";
      return false;
    }
    const std::size_t name_size = Get16(&cd[at + 28]);
    // Extra field and comment are not kept, but their lengths are needed to reach the next record:
    // a 5-byte name with 9 bytes of extra field puts it 46 + 14 = 60 bytes on.
    const std::size_t rest = name_size + Get16(&cd[at + 30]) + Get16(&cd[at + 32]);
    if (at + kCentralRecord + rest > cd.size()) {
      *why = "damaged: its central directory is cut short";
      return false;
    }
    records->push_back(
        {std::string(reinterpret_cast<const char*>(&cd[at + kCentralRecord]), name_size),
         Get16(&cd[at + 12]), Get16(&cd[at + 14])});
    at += kCentralRecord + rest;
  }
  return true;
}

// A trailing slash decides first, whatever the attributes say. Next comes the Unix mode in the
// upper 16 bits, if the host is a Unix one and the mode is not zero: 0x41ED0000 holds mode 040755,
// a folder. Otherwise the DOS folder bit counts.
MemberKind KindOf(const std::string& name, std::uint8_t host, std::uint32_t attributes) {
  if (!name.empty() && name.back() == '/') return MemberKind::kFolder;
  const std::uint32_t unix_mode = attributes >> 16;
  if ((host == kHostUnix || host == kHostMacOsX) && unix_mode != 0) {
    if ((unix_mode & kUnixTypeMask) == kUnixFolder) return MemberKind::kFolder;
    if ((unix_mode & kUnixTypeMask) == kUnixLink) return MemberKind::kLink;
    // Any other type, or a mode with no type bits, is a file here; the DOS bits are not consulted.
    return MemberKind::kFile;
  }
  return (attributes & kDosFolder) != 0 ? MemberKind::kFolder : MemberKind::kFile;
}

// Relies on `m.kind` and `m.size`, so both must be set before the call.
bool IsVolumeLabel(const Member& m, std::uint8_t host, std::uint32_t attributes) {
  const bool unix_made = (host == kHostUnix || host == kHostMacOsX) && (attributes >> 16) != 0;
  return !unix_made && m.kind == MemberKind::kFile && (attributes & kDosVolumeLabel) != 0 &&
         m.size == 0;
}

}  // namespace

// Reads the directory twice, by hand and through libzip, and fills the table only while both
// agree. On false the table may already hold the members before the bad one.
bool ReadZipMembers(ArchiveBytes& file, MemberTable* table, std::string* why) {
  std::vector<RawRecord> records;
  if (!ReadRawRecords(file, &records, why)) return false;

  // libzip keeps a pointer to this, so it must stay in place until zip_discard has returned.
  Reading reading{&file, 0, {}};
  zip_error_init(&reading.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(ReadCallback, &reading, &error);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (za == nullptr) {
    *why = std::string("damaged or no zip archive: ") + zip_error_strerror(&error);
    // A successful open hands the source over to the archive handle; only after a failed one does
    // it still have to be freed here.
    if (source) zip_source_free(source);
    zip_error_fini(&error);
    zip_error_fini(&reading.error);
    return false;
  }
  zip_error_fini(&error);

  table->format = ArchiveFormat::kZip;
  table->members.clear();
  table->unpacked_size = 0;
  bool good = true;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  // The negative count is ruled out before the cast, and equal counts are what allow one index to
  // serve both lists below.
  if (count < 0 || static_cast<std::uint64_t>(count) != records.size()) {
    *why = "damaged: its member table reads two ways";
    good = false;
  }
  for (zip_uint64_t i = 0; good && i < records.size(); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    zip_uint8_t host = 0;
    zip_uint32_t attributes = 0;
    // The raw flag makes libzip return the name without converting its character set, as the
    // comparison with the stored bytes needs.
    if (zip_stat_index(za, i, ZIP_FL_ENC_RAW, &st) != 0 ||
        zip_file_get_external_attributes(za, i, 0, &host, &attributes) != 0) {
      *why = std::string("damaged: ") + zip_strerror(za);
      good = false;
      break;
    }
    Member m;
    m.name = records[i].name;
    // libzip shows a NUL as something else; any other difference is two
    // readings of one directory.
    if (m.name.find('\0') == std::string::npos && (st.name == nullptr || m.name != st.name)) {
      *why = "damaged: its member table reads two ways";
      good = false;
      break;
    }
    m.kind = KindOf(m.name, host, attributes);
    m.size = st.size;
    m.crc = st.crc;
    m.time = records[i].time;
    m.date = records[i].date;
    m.volume_label = IsVolumeLabel(m, host, attributes);
    // Adds up the sizes the directory declares; nothing has been unpacked at this point.
    table->unpacked_size += m.size;
    table->members.push_back(std::move(m));
  }
  // Closes without writing anything back and releases the source, so the error inside `reading`
  // can be finished only afterwards.
  zip_discard(za);
  zip_error_fini(&reading.error);
  return good;
}

namespace {

// One member read through to its end; its bytes kept in `*bytes` when not
// null. A method libzip has no decoder for (PKZIP 1.x's shrinking,
// reducing and imploding, which the archiver program unpacks) is left
// unchecked: `*unread` says so.
bool ReadMember(zip_t* za, zip_uint64_t index, std::string* bytes, bool* unread, std::string* why) {
  *unread = false;
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  if (zf == nullptr) {
    // An unsupported method counts as success with `*unread` set; other failures to open, such as
    // a missing password, make the member bad.
    if (zip_error_code_zip(zip_get_error(za)) == ZIP_ER_COMPNOTSUPP) {
      *unread = true;
      return true;
    }
    *why = std::string("cannot be read: ") + zip_strerror(za);
    return false;
  }
  std::vector<char> buffer(64 * 1024);
  bool good = true;
  for (;;) {
    // Reading on until 0 matters even when the bytes are dropped, since libzip compares the check
    // sum only once it reaches the member's end.
    const zip_int64_t got = zip_fread(zf, buffer.data(), buffer.size());
    if (got < 0) {
      *why = std::string("damaged: ") + zip_file_strerror(zf);
      good = false;
      break;
    }
    if (got == 0) break;
    if (bytes) bytes->append(buffer.data(), static_cast<std::size_t>(got));
  }
  zip_fclose(zf);
  return good;
}

}  // namespace

// Unpacks the plain files in table order and stops at the first bad one. `table` has to come from
// the same archive, because its positions are used as libzip indexes. Members passed to `kept`
// before a failure have already been delivered.
bool CheckZipData(ArchiveBytes& file, const MemberTable& table,
                  const std::function<bool(const Member&)>& keep,
                  const std::function<void(const Member&, std::string bytes)>& kept,
                  std::string* why) {
  Reading reading{&file, 0, {}};
  zip_error_init(&reading.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(ReadCallback, &reading, &error);
  zip_t* za = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  bool good = za != nullptr;
  if (!good) {
    *why = std::string("damaged or no zip archive: ") + zip_error_strerror(&error);
    if (source) zip_source_free(source);
  }
  zip_error_fini(&error);
  for (zip_uint64_t i = 0; good && i < table.members.size(); ++i) {
    const Member& m = table.members[i];
    // Folders and links are passed over without being read or offered to `keep`.
    if (m.kind != MemberKind::kFile) continue;
    std::string bytes, member_why;
    const bool keeping = keep(m);
    bool unread = false;
    // Without a buffer the member is still unpacked and checked, but takes no memory for its
    // contents.
    if (!ReadMember(za, i, keeping ? &bytes : nullptr, &unread, &member_why)) {
      *why = "member \"" + ShownName(m.name) + "\": " + member_why;
      good = false;
    } else if (keeping && !unread) {
      kept(m, std::move(bytes));
    }
  }
  // Null when the open failed, in which case the source was freed above.
  if (za) zip_discard(za);
  zip_error_fini(&reading.error);
  return good;
}

// Sums the whole archive file in pieces of up to 256 KiB, so memory use does not grow with its
// size. `*crc` is set on success only.
bool FileCrc32(ArchiveBytes& file, std::uint32_t* crc, std::string* why) {
  std::vector<unsigned char> buffer(256 * 1024);
  // zlib's starting value, which is also the result for an empty file.
  uLong sum = crc32(0L, Z_NULL, 0);
  for (std::uint64_t at = 0;;) {
    std::size_t got = 0;
    if (!file.ReadAt(at, buffer.data(), buffer.size(), &got, why)) return false;
    if (got == 0) break;
    sum = crc32(sum, buffer.data(), static_cast<uInt>(got));
    at += got;
  }
  *crc = static_cast<std::uint32_t>(sum);
  return true;
}

// Takes the count from the end record alone, so the member records themselves are neither read nor
// checked.
bool CountZipMembers(ArchiveBytes& file, std::uint64_t* count, std::string* why) {
  CentralDirectory dir;
  if (!ReadEndRecord(file, &dir, why)) return false;
  *count = dir.entries;
  return true;
}
