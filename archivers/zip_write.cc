// A small zip writer: each member's local header with its sizes and check
// sum (no data descriptors), its data, then the central directory and the
// end record with the comment. Deflate is libdeflate's (libzip would not
// take data that another deflater made, nor write these fields exactly).
// Nothing in the archive depends on when or where it was made: no extra
// fields (no access times, no owners), members in the bytewise order of
// their names, so two packs of one tree are byte for byte the same.
#include "archivers/zip_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/dos_time.h"
#include "archivers/io.h"
#include "archivers/marks.h"
#include "archivers/paths.h"
#include "core/archiver_exit.h"

namespace archiver {
namespace {

constexpr std::uint8_t kHostDos = 0, kHostUnix = 3, kHostMacOsX = 19;
constexpr std::uint16_t kStored = 0, kDeflated = 8;
constexpr std::uint16_t kNeedStored = 10, kNeedDeflate = 20, kNeedZip64 = 45;
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint32_t kDosReadOnly = 0x01, kDosFolder = 0x10;
// Hidden, system and archive: what a mark gives back beyond the mode.
constexpr std::uint32_t kDosKept = 0x26;
constexpr std::uint32_t k32Max = 0xffffffff;
constexpr std::size_t kCommentMax = 65535, kNameMax = 65535;

// Members up to this size are read whole and packed by libdeflate, which
// packs only whole buffers; larger ones are streamed through zlib's
// deflate, so that memory never grows with a member's data.
constexpr std::uint64_t kWholeMax = 8 << 20;
constexpr std::size_t kPiece = 256 * 1024;

struct LevelChoice {
  int libdeflate;       // 0: stored
  int zlib;             // for a member streamed
  std::uint16_t flags;  // deflate's option bits 1 and 2, as PKZIP sets them
};

// On what boards hold (program sources, documentation, programs) libdeflate
// 9 packs about 1% smaller than zip -9 in about 0.6 times its time; 10 to
// 12 gain 3% more at twice that time and more (bench/archiver.py measures
// it). zlib's levels are zip's own.
LevelChoice Choice(Level level) {
  switch (level) {
    case Level::kStore:
      return {0, 0, 0};
    case Level::kSuperFast:
      return {1, 1, 0x0006};
    case Level::kFast:
      return {3, 3, 0x0004};
    case Level::kNormal:
      return {6, 6, 0x0000};
    case Level::kBest:
      return {9, 9, 0x0002};
  }
  return {6, 6, 0};
}

enum class Kind { kFile, kFolder, kLink };

struct Item {
  std::string name;  // as stored: a folder's ends in '/'
  Kind kind = Kind::kFile;
  mode_t mode = 0;  // a folder's, read on the walk
  std::time_t mtime = 0;
  Mark mark;  // a folder's, as the unpacker left it
  bool marked = false;
  bool left_out = false;  // a folder the old archive had no entry for, and not empty

  Item(std::string n, Kind k, mode_t m = 0, std::time_t t = 0)
      : name(std::move(n)), kind(k), mode(m), mtime(t) {}
};

void Put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xffff);
  Put16(out, v >> 16);
}
void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}
std::uint32_t Field32(std::uint64_t v) {
  return v >= k32Max ? k32Max : static_cast<std::uint32_t>(v);
}

// Well-formed UTF-8: shortest forms, no surrogates, at most U+10FFFF.
bool IsUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xbf;  // the bounds of the byte after the first
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (s.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xbf)) return false;
    }
    i += more + 1;
  }
  return true;
}

bool HasHighBytes(std::string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Every file, folder and link under `dir`, found by name and never by a
// link. The work file is left out where it lies in the tree.
struct Walk {
  dev_t skip_dev = 0;
  ino_t skip_ino = 0;
  std::string skip_name;
  std::vector<Item>* items = nullptr;

  bool Folder(int dir, const std::string& prefix, Problem* p) {
    struct stat self;
    if (fstat(dir, &self) != 0) return FailErrno(p, Shown(prefix), errno);
    const bool holds_work_file = self.st_dev == skip_dev && self.st_ino == skip_ino;
    const int listing = dup(dir);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (d == nullptr) {
      if (listing >= 0) close(listing);
      return FailErrno(p, "cannot list " + Shown(prefix.empty() ? "." : prefix), errno);
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    errno = 0;
    while (const dirent* e = readdir(d)) {
      const std::string_view n = e->d_name;
      if (n == "." || n == ".." || (holds_work_file && n == skip_name)) continue;
      entries.emplace_back(n, e->d_type);
    }
    const int err = errno;
    closedir(d);
    if (err != 0) return FailErrno(p, "cannot list " + Shown(prefix), err);
    for (auto& [name, type] : entries) {
      const std::string path = prefix + name;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
          return FailErrno(p, "cannot pack " + Shown(path), errno);
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_FIFO;
      }
      if (type == DT_REG) {
        items->emplace_back(path, Kind::kFile);
      } else if (type == DT_LNK) {
        items->emplace_back(path, Kind::kLink);
      } else if (type == DT_DIR) {
        const int sub = OpenFolder(dir, name.c_str());
        struct stat st;
        if (sub < 0 || fstat(sub, &st) != 0) {
          const int e = errno;
          if (sub >= 0) close(sub);
          return FailErrno(p, "cannot pack " + Shown(path), e);
        }
        const std::size_t at = items->size();
        items->emplace_back(path + "/", Kind::kFolder, st.st_mode & 07777, st.st_mtime);
        Item& folder = items->back();
        folder.marked = GetMark(sub, &folder.mark);
        if (folder.marked && folder.mark.has_time) folder.mtime = folder.mark.mtime;
        const bool implied = folder.marked && !folder.mark.own_entry;
        const bool good = Folder(sub, path + "/", p);
        close(sub);
        if (!good) return false;
        // Packed only where the old archive had it, or where it is empty.
        (*items)[at].left_out = implied && items->size() > at + 1;
      } else {
        return Fail(p, kCannotWork, "cannot pack " + Shown(path) + ": a device, fifo or socket");
      }
    }
    return true;
  }
};

struct Marks {
  std::uint8_t host = kHostDos;
  std::uint32_t external = 0;
  std::uint16_t internal = 0;
};

// The marking rule: what the unpacker makes of a DOS-made member (files
// 0644, read-only ones 0444, folders 0755) is marked DOS-made again, with
// its read-only and folder attributes, and, where the unpacker left its
// mark, the host, the hidden, system and archive attributes and the text
// flag it had; every other mode, and every link, is marked Unix-made with
// the mode itself.
Marks Marking(Kind kind, mode_t mode, const Mark* mark) {
  const mode_t perms = mode & 07777;
  const bool dos = (kind == Kind::kFolder && perms == 0755) ||
                   (kind == Kind::kFile && (perms == 0644 || perms == 0444));
  const std::uint32_t dos_bits = (kind == Kind::kFolder ? kDosFolder : 0) |
                                 ((mode & S_IWUSR) == 0 && kind != Kind::kLink ? kDosReadOnly : 0);
  Marks m;
  if (dos && mark != nullptr && mark->dos_made) {
    m.host = mark->host == kHostUnix || mark->host == kHostMacOsX ? kHostDos : mark->host;
    m.external = (mark->attributes & kDosKept) | dos_bits;
    m.internal = mark->text ? 1 : 0;
  } else if (dos) {
    m.external = dos_bits;
  } else {
    const mode_t type = kind == Kind::kFolder ? S_IFDIR : kind == Kind::kLink ? S_IFLNK : S_IFREG;
    m.host = kHostUnix;
    m.external = static_cast<std::uint32_t>(type | perms) << 16 | dos_bits;
  }
  return m;
}

// One entry, as its local header and its central directory entry hold it.
struct Entry {
  const std::string* name = nullptr;
  Kind kind = Kind::kFile;
  mode_t mode = 0;
  std::time_t mtime = 0;
  std::uint16_t method = kStored;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t offset = 0;  // of its local header
  bool zip64_sizes = false;  // the sizes in a Zip64 extra field
  Mark mark;                 // as the unpacker left it, when `marked`
  bool marked = false;
};

// Sums `data` and, for a file, deflates it into `packed` when that shrinks
// it; what does not shrink is stored. Safe on any thread with its own
// compressor (null: stored).
void Squeeze(Entry* e, const unsigned char* data, std::size_t size, libdeflate_compressor* c,
             std::vector<unsigned char>* packed) {
  e->size = size;
  e->crc = size == 0 ? 0 : libdeflate_crc32(0, data, size);
  e->method = kStored;
  e->packed_size = size;
  if (e->kind == Kind::kFile && c != nullptr && size > 1) {
    // Room for one byte less than the data: what does not shrink is stored.
    packed->resize(size - 1);
    const std::size_t n =
        libdeflate_deflate_compress(c, data, size, packed->data(), packed->size());
    if (n != 0) {
      e->method = kDeflated;
      e->packed_size = n;
    }
  }
}

// A regular file read whole, summed and packed, ready to be written.
struct Ready {
  Entry e;
  int fd = -1;  // open until it is read
  std::string label;
  std::vector<unsigned char> data, packed;
  bool good = false;
  Problem problem;
  bool done = false;  // made: under its queue's lock while others make it

  Ready() = default;
  Ready(const Ready&) = delete;
  Ready& operator=(const Ready&) = delete;
  ~Ready() { CloseFile(); }

  void CloseFile() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  const unsigned char* body() const { return e.method == kDeflated ? packed.data() : data.data(); }
  // Reads, sums and packs the file; `good` says how it went.
  void Make(libdeflate_compressor* c) {
    try {
      data.resize(static_cast<std::size_t>(e.size) + 1);  // a byte more shows a file that grew
      std::size_t got = 0;
      good = !CheckStop(&problem) &&
             ReadFull(fd, data.data(), data.size(), &got, label, &problem) &&
             (got == e.size || Fail(&problem, kCannotWork, label + ": it changed while packing"));
      CloseFile();
      if (good) Squeeze(&e, data.data(), got, c, &packed);
    } catch (const std::bad_alloc&) {
      CloseFile();
      good = Fail(&problem, kCannotWork, "out of memory");
    }
  }
};

class ZipWriter {
 public:
  ZipWriter(OutFile* out, LevelChoice level) : out_(out), level_(level) {}
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // The regular file open as `fd`, of the size and time in `st`, too large
  // to hold whole. Its size must stay that while it is read: the header is
  // written before the data.
  bool AddLarge(const std::string& name, int fd, const struct stat& st, const std::string& label,
                Problem* p) {
    Entry e;
    e.name = &name;
    e.mode = st.st_mode;
    e.mtime = st.st_mtime;
    e.marked = GetMark(fd, &e.mark);
    e.size = static_cast<std::uint64_t>(st.st_size);
    return AddStreamed(e, fd, label, p);
  }

  // A member made ready by Ready::Make.
  bool Put(const Ready& r, Problem* p) {
    if (!r.good) {
      *p = r.problem;
      return false;
    }
    return PutMember(r.e, r.body(), p);
  }

  const LevelChoice& level() const { return level_; }

  bool Finish(const std::string& comment, Problem* p) {
    const std::uint64_t cd_offset = out_->offset();
    const std::uint64_t cd_size = central_.size();
    if (!out_->Put(central_, p)) return false;
    std::string end;
    const bool zip64 = count_ > 0xffff || cd_size >= k32Max || cd_offset >= k32Max;
    if (zip64) {
      const std::uint64_t record = out_->offset();
      Put32(end, 0x06064b50);
      Put64(end, 44);
      Put16(end, kNeedZip64);
      Put16(end, kNeedZip64);
      Put32(end, 0);
      Put32(end, 0);
      Put64(end, count_);
      Put64(end, count_);
      Put64(end, cd_size);
      Put64(end, cd_offset);
      Put32(end, 0x07064b50);
      Put32(end, 0);
      Put64(end, record);
      Put32(end, 1);
    }
    Put32(end, 0x06054b50);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, count_ > 0xffff ? 0xffff : static_cast<unsigned>(count_));
    Put16(end, count_ > 0xffff ? 0xffff : static_cast<unsigned>(count_));
    Put32(end, Field32(cd_size));
    Put32(end, Field32(cd_offset));
    Put16(end, static_cast<unsigned>(comment.size()));
    end += comment;
    return out_->Put(end, p) && out_->Flush(p);
  }

 private:
  std::uint16_t Flags(const Entry& e) const {
    return static_cast<std::uint16_t>((e.method == kDeflated ? level_.flags : 0) |
                                      (HasHighBytes(*e.name) && IsUtf8(*e.name) ? kUtf8Name : 0));
  }
  static bool Zip64(const Entry& e) { return e.zip64_sizes || e.offset >= k32Max; }
  static std::uint16_t Need(const Entry& e) {
    return Zip64(e)                                           ? kNeedZip64
           : e.method == kDeflated || e.kind == Kind::kFolder ? kNeedDeflate
                                                              : kNeedStored;
  }

  std::string LocalHeader(const Entry& e) const {
    const DosStamp stamp = ToDos(e.mtime);
    std::string header;
    header.reserve(30 + e.name->size() + 20);
    Put32(header, 0x04034b50);
    Put16(header, Need(e));
    Put16(header, Flags(e));
    Put16(header, e.method);
    Put16(header, stamp.time);
    Put16(header, stamp.date);
    Put32(header, e.crc);
    Put32(header, e.zip64_sizes ? k32Max : static_cast<std::uint32_t>(e.packed_size));
    Put32(header, e.zip64_sizes ? k32Max : static_cast<std::uint32_t>(e.size));
    Put16(header, static_cast<unsigned>(e.name->size()));
    Put16(header, e.zip64_sizes ? 20 : 0);
    header += *e.name;
    if (e.zip64_sizes) {
      Put16(header, 0x0001);
      Put16(header, 16);
      Put64(header, e.size);
      Put64(header, e.packed_size);
    }
    return header;
  }

  void AddCentral(const Entry& e) {
    const Marks marks = Marking(e.kind, e.mode, e.marked ? &e.mark : nullptr);
    const DosStamp stamp = ToDos(e.mtime);
    std::string extra;
    if (Zip64(e)) {
      std::string fields;
      if (e.size >= k32Max) Put64(fields, e.size);
      if (e.packed_size >= k32Max) Put64(fields, e.packed_size);
      if (e.offset >= k32Max) Put64(fields, e.offset);
      Put16(extra, 0x0001);
      Put16(extra, static_cast<unsigned>(fields.size()));
      extra += fields;
    }
    Put32(central_, 0x02014b50);
    Put16(central_,
          static_cast<unsigned>(marks.host) << 8 | (Zip64(e) ? kNeedZip64 : kNeedDeflate));
    Put16(central_, Need(e));
    Put16(central_, Flags(e));
    Put16(central_, e.method);
    Put16(central_, stamp.time);
    Put16(central_, stamp.date);
    Put32(central_, e.crc);
    Put32(central_, Field32(e.packed_size));
    Put32(central_, Field32(e.size));
    Put16(central_, static_cast<unsigned>(e.name->size()));
    Put16(central_, static_cast<unsigned>(extra.size()));
    Put16(central_, 0);  // comment
    Put16(central_, 0);  // disk
    Put16(central_, marks.internal);
    Put32(central_, marks.external);
    Put32(central_, Field32(e.offset));
    central_ += *e.name;
    central_ += extra;
    ++count_;
  }

  bool PutMember(Entry e, const unsigned char* body, Problem* p) {
    e.offset = out_->offset();
    e.zip64_sizes = e.size >= k32Max || e.packed_size >= k32Max;
    if (!out_->Put(LocalHeader(e), p) || !out_->Put(body, e.packed_size, p)) return false;
    AddCentral(e);
    return true;
  }

  // A member too large to hold: its local header first with the sizes and
  // check sum to come (their fields are there, a Zip64 extra among them when
  // the size from fstat needs it), the data streamed, then the header put
  // again, whole. What deflate does not shrink is written again, stored,
  // from the file read once more: such a member is as it would be whole.
  bool AddStreamed(Entry e, int fd, const std::string& label, Problem* p) {
    e.method = level_.libdeflate > 0 ? kDeflated : kStored;
    e.offset = out_->offset();
    e.zip64_sizes = e.size >= k32Max;
    if (!out_->Put(LocalHeader(e), p)) return false;
    const std::uint64_t data_at = out_->offset();
    if (e.method == kDeflated) {
      bool shrunk = false;
      if (!Deflate(&e, fd, label, &shrunk, p)) return false;
      if (!shrunk) {
        e.method = kStored;
        if (!out_->Rewind(data_at, p)) return false;
        if (lseek(fd, 0, SEEK_SET) != 0) return FailErrno(p, label, errno);
      }
    }
    if (e.method == kStored && !Store(&e, fd, label, p)) return false;
    if (!out_->PutAt(e.offset, LocalHeader(e), p)) return false;
    AddCentral(e);
    return true;
  }

  // Reads the next piece of the member into `in_`, counting it against
  // the size it had: false, with `p` filled in, when it grows past it.
  bool NextPiece(int fd, const Entry& e, std::uint64_t* read, std::size_t* got,
                 const std::string& label, Problem* p) {
    if (CheckStop(p) || !ReadFull(fd, in_.data(), in_.size(), got, label, p)) return false;
    *read += *got;
    if (*read > e.size || (*got < in_.size() && *read != e.size))
      return Fail(p, kCannotWork, label + ": it changed while packing");
    return true;
  }

  bool Deflate(Entry* e, int fd, const std::string& label, bool* shrunk, Problem* p) {
    in_.resize(kPiece);
    piece_out_.resize(kPiece);
    z_stream z{};
    // Raw deflate (no zlib header), zlib's usual window and memory.
    if (deflateInit2(&z, level_.zlib, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return Fail(p, kCannotWork, "zlib: out of memory");
    std::uint32_t crc = 0;
    std::uint64_t read = 0;
    bool good = true, last = false;
    // Once the output is as large as the data, deflate cannot shrink it.
    while (good && !last && z.total_out < e->size) {
      std::size_t got = 0;
      good = NextPiece(fd, *e, &read, &got, label, p);
      if (!good) break;
      last = got < in_.size();
      crc = libdeflate_crc32(crc, in_.data(), got);
      z.next_in = in_.data();
      z.avail_in = static_cast<uInt>(got);
      do {
        z.next_out = piece_out_.data();
        z.avail_out = static_cast<uInt>(piece_out_.size());
        if (deflate(&z, last ? Z_FINISH : Z_NO_FLUSH) == Z_STREAM_ERROR) {
          good = Fail(p, kCannotWork, label + ": zlib failed");
          break;
        }
        good = out_->Put(piece_out_.data(), piece_out_.size() - z.avail_out, p);
      } while (good && z.avail_out == 0);
    }
    *shrunk = last && z.total_out < e->size;
    e->crc = crc;
    e->packed_size = z.total_out;
    deflateEnd(&z);
    return good;
  }

  bool Store(Entry* e, int fd, const std::string& label, Problem* p) {
    in_.resize(kPiece);
    std::uint32_t crc = 0;
    std::uint64_t read = 0;
    for (bool last = false; !last;) {
      std::size_t got = 0;
      if (!NextPiece(fd, *e, &read, &got, label, p)) return false;
      last = got < in_.size();
      crc = libdeflate_crc32(crc, in_.data(), got);
      if (!out_->Put(in_.data(), got, p)) return false;
    }
    e->crc = crc;
    e->packed_size = e->size;
    return true;
  }

  OutFile* out_;
  LevelChoice level_;
  std::vector<unsigned char> in_;         // a piece of a member streamed
  std::vector<unsigned char> piece_out_;  // and of its deflated data
  std::string central_;
  std::uint64_t count_ = 0;
};

bool ReadComment(std::string* comment, Problem* p) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR && !StopRequested()) continue;
    if (n < 0) return FailErrno(p, "reading the comment", errno);
    if (n == 0) return true;
    comment->append(buffer, static_cast<std::size_t>(n));
    if (comment->size() > kCommentMax)
      return Fail(p, kCannotWork, "the comment is longer than 65535 bytes");
  }
}

// Whole members are read and packed on other threads while the ones
// before them are written, in the order given. At most kAheadBytes of
// their data (or one member) and kAheadCount members are held at once, so
// memory does not grow with the tree.
constexpr std::uint64_t kAheadBytes = 16 << 20;
constexpr std::size_t kAheadCount = 64;
constexpr std::size_t kThreadsMax = 8;
// Smaller members are packed on the writing thread: handing them over
// would cost more than it saves (a thread, its compressor's tables).
constexpr std::uint64_t kThreadMin = 64 << 10;
constexpr std::size_t kThreadStack = 512 << 10;  // libdeflate keeps its state on the heap

// How many threads may pack: TROVEX_PACK_THREADS when it is a number (a
// caller running a packer on every CPU already sets 1), else the CPUs this
// process may run on; none when that is one (the writing thread packs then).
std::size_t PackingThreads() {
  std::size_t cpus = 0;
  const char* told = std::getenv("TROVEX_PACK_THREADS");
  char* end = nullptr;
  const long n = told != nullptr ? std::strtol(told, &end, 10) : 0;
  if (told != nullptr && *told != '\0' && *end == '\0' && n > 0) {
    cpus = static_cast<std::size_t>(std::min<long>(n, kThreadsMax));
  } else {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    cpus = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return cpus < 2 ? 0 : std::min(cpus, kThreadsMax);
}

class Ahead {
 public:
  Ahead(ZipWriter& zip, std::size_t threads) : zip_(zip), max_threads_(threads) {}
  ~Ahead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    queued_.notify_all();
    for (pthread_t t : threads_) pthread_join(t, nullptr);
    if (own_ != nullptr) libdeflate_free_compressor(own_);
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // A file open as r->fd, to be read and packed; or, with `made`, a member
  // whose data and sums are already in `r`.
  bool Add(std::unique_ptr<Ready> r, bool made, Problem* p) {
    // Made on this thread: what is small, and all when no other packs.
    if (!made && (max_threads_ == 0 || r->e.size < kThreadMin)) {
      Make(*r, &own_);
      made = true;
    }
    if (made && window_.empty()) return zip_.Put(*r, p);
    while (!window_.empty() && (held_ + r->e.size > kAheadBytes || window_.size() >= kAheadCount)) {
      if (!WriteOldest(p)) return false;
    }
    held_ += r->e.size;
    Ready* ready = r.get();
    window_.push_back(std::move(r));
    if (made) {
      ready->done = true;
      return true;
    }
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(ready);
      start = idle_ < queue_.size() && threads_.size() < max_threads_;
    }
    if (start) Start();
    if (threads_.empty()) {
      // No thread could be made: this one packs, as with one CPU.
      max_threads_ = 0;
      queue_.clear();
      Make(*ready, &own_);
      ready->done = true;
    } else {
      queued_.notify_one();
    }
    return true;
  }

  // Writes every member queued, in order.
  bool Drain(Problem* p) {
    while (!window_.empty())
      if (!WriteOldest(p)) return false;
    return true;
  }

 private:
  void Make(Ready& r, libdeflate_compressor** c) {
    const int level = zip_.level().libdeflate;
    if (level > 0 && *c == nullptr) *c = libdeflate_alloc_compressor(level);
    if (level > 0 && *c == nullptr) {
      r.CloseFile();
      r.good = Fail(&r.problem, kCannotWork, "libdeflate: out of memory");
      return;
    }
    r.Make(*c);
  }

  void Start() {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setstacksize(&attr, kThreadStack);
    HoldStopSignals(&attr);
    pthread_t t;
    if (pthread_create(&t, &attr, Serve, this) == 0) threads_.push_back(t);
    pthread_attr_destroy(&attr);
  }

  static void* Serve(void* self) {
    static_cast<Ahead*>(self)->Work();
    return nullptr;
  }

  void Work() {
    libdeflate_compressor* c = nullptr;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      queued_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      --idle_;
      if (closing_) break;
      Ready* r = queue_.front();
      queue_.pop_front();
      lock.unlock();
      Make(*r, &c);
      lock.lock();
      r->done = true;
      made_.notify_one();
    }
    lock.unlock();
    if (c != nullptr) libdeflate_free_compressor(c);
  }

  bool WriteOldest(Problem* p) {
    Ready* oldest = window_.front().get();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      made_.wait(lock, [oldest] { return oldest->done; });
    }
    if (!zip_.Put(*oldest, p)) return false;
    held_ -= oldest->e.size;
    window_.pop_front();
    return true;
  }

  ZipWriter& zip_;
  std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable queued_, made_;
  std::deque<Ready*> queue_;  // to be made, oldest first
  std::size_t idle_ = 0;      // threads waiting for one
  bool closing_ = false;
  std::vector<pthread_t> threads_;
  std::deque<std::unique_ptr<Ready>> window_;  // to be written, in order: this thread's
  std::uint64_t held_ = 0;                     // their data's bytes
  libdeflate_compressor* own_ = nullptr;       // this thread's, when it packs
};

// Packs every item, in the order given.
bool PackItems(int source, const std::vector<Item>& items, ZipWriter& zip, Problem* p) {
  FolderChain folders(source, false);
  Ahead ahead(zip, PackingThreads());
  // A failure of this thread's comes after those of the members before it.
  auto fail_errno = [&](const std::string& label, int err) {
    return ahead.Drain(p) && FailErrno(p, label, err);
  };
  auto fail = [&](const std::string& text) { return ahead.Drain(p) && Fail(p, kCannotWork, text); };
  for (const Item& item : items) {
    if (CheckStop(p)) return false;
    if (item.name.size() > kNameMax) return fail(Shown(item.name) + ": too long a name");
    auto r = std::make_unique<Ready>();
    r->e.name = &item.name;
    r->e.kind = item.kind;
    if (item.kind == Kind::kFolder) {
      r->e.mode = item.mode;
      r->e.mtime = item.mtime;
      r->e.mark = item.mark;
      r->e.marked = item.marked;
      Squeeze(&r->e, nullptr, 0, nullptr, nullptr);
      r->good = true;
      if (!ahead.Add(std::move(r), true, p)) return false;
      continue;
    }
    const std::size_t slash = item.name.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : item.name.substr(0, slash);
    const std::string base = item.name.substr(slash + 1);
    const std::string label = "cannot pack " + Shown(item.name);
    std::string failed;
    const int dir = folders.Open(parent, &failed);
    if (dir < 0) return fail_errno(label, errno);
    struct stat st;
    if (item.kind == Kind::kLink) {
      if (fstatat(dir, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_errno(label, errno);
      if (!S_ISLNK(st.st_mode)) return fail(label + ": it changed while packing");
      r->data.resize(static_cast<std::size_t>(st.st_size) + 1);
      const ssize_t n =
          readlinkat(dir, base.c_str(), reinterpret_cast<char*>(r->data.data()), r->data.size());
      if (n < 0) return fail_errno(label, errno);
      if (static_cast<std::size_t>(n) >= r->data.size())
        return fail(label + ": it changed while packing");
      r->e.mode = st.st_mode;
      r->e.mtime = st.st_mtime;
      Squeeze(&r->e, r->data.data(), static_cast<std::size_t>(n), nullptr, nullptr);
      r->good = true;
      if (!ahead.Add(std::move(r), true, p)) return false;
      continue;
    }
    const int fd =
        openat(dir, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail_errno(label, errno);
    r->fd = fd;
    if (fstat(fd, &st) != 0) return fail_errno(label, errno);
    if (!S_ISREG(st.st_mode)) return fail(label + ": it changed while packing");
    r->e.mode = st.st_mode;
    r->e.mtime = st.st_mtime;
    r->e.size = static_cast<std::uint64_t>(st.st_size);
    r->e.marked = GetMark(fd, &r->e.mark);
    if (r->e.size > kWholeMax) {
      // Streamed here, after every member before it.
      if (!ahead.Drain(p) || !zip.AddLarge(item.name, fd, st, label, p)) return false;
      continue;
    }
    r->label = label;
    if (!ahead.Add(std::move(r), false, p)) return false;
  }
  return ahead.Drain(p);
}

}  // namespace

bool Pack(const PackJob& job, Problem* p) {
  const int source = OpenSource(job.source, p);
  if (source < 0) return false;
  std::string zip_name, failed;
  const int into = OpenParentOf(job.name + ".ZIP", &zip_name, &failed);
  if (into < 0) {
    const int err = errno;
    close(source);
    return Fail(p, kCannotWork, "cannot write " + WayFault(job.name + ".ZIP", failed, err));
  }
  bool good = true;
  struct stat st;
  if (fstatat(into, zip_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    good = Fail(p, kCannotWork, Shown(zip_name) + " is a directory");
  std::string comment;
  if (good && job.comment) good = ReadComment(&comment, p);

  const std::string work = "." + zip_name + ".pkzip";
  int fd = -1;
  if (good) {
    RemoveTree(into, work.c_str());  // what a killed run left
    fd = openat(into, work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) good = FailErrno(p, "cannot write " + Shown(work), errno);
  }
  // Out of memory (under a tight limit) is a failure like any other: the
  // work file goes.
  try {
    std::vector<Item> items;
    if (good) {
      struct stat into_st;
      fstat(into, &into_st);
      Walk walk{into_st.st_dev, into_st.st_ino, work, &items};
      good = walk.Folder(source, "", p);
    }
    if (good) {
      std::erase_if(items, [](const Item& i) { return i.left_out; });
      std::sort(items.begin(), items.end(),
                [](const Item& a, const Item& b) { return a.name < b.name; });
      OutFile out(fd, Shown(zip_name));
      ZipWriter zip(&out, Choice(job.level));
      good = PackItems(source, items, zip, p) && zip.Finish(comment, p);
    }
  } catch (const std::bad_alloc&) {
    good = Fail(p, kCannotWork, "out of memory");
  }
  if (fd >= 0 && close(fd) != 0 && good) good = FailErrno(p, Shown(zip_name), errno);
  if (good && renameat(into, work.c_str(), into, zip_name.c_str()) != 0)
    good = FailErrno(p, "cannot write " + Shown(zip_name), errno);
  if (!good && fd >= 0) unlinkat(into, work.c_str(), 0);
  close(into);
  close(source);
  return good;
}

}  // namespace archiver
