#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/files.h"
#include "host/halt.h"
#include "host/posix/posix_error.h"
#include "host/textfile.h"

namespace {

constexpr std::size_t kBufSize = 256 * 1024;

bool ParentMissing(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return false;
  std::string dir(path.substr(0, slash));
  struct stat st;
  return stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

std::string Where(std::string_view what, std::string_view name) {
  std::string w(what);
  w += ' ';
  w += name;
  return w;
}

int OpenText(TextFile& f, std::string_view name, int flags, TextFile::Mode mode) {
  if (f.mode != TextFile::kClosed) TryClose(f);
  std::string n(name);
  if (n.empty()) return kFileNotFound;
  int fd;
  do {
    fd = ::open(n.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return DosErrorFromErrno(errno, n);
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  f.fd = fd;
  f.mode = mode;
  f.ended = false;
  f.name = std::move(n);
  f.buf.resize(kBufSize);
  f.pos = f.end = 0;
  return kDosOk;
}

// Refills the input buffer when it is used up; false at the end of the file.
bool Fill(TextFile& f) {
  if (f.pos < f.end) return true;
  if (f.mode != TextFile::kInput) RunTimeError(kFileNotOpenForInput, Where("read", f.name));
  ssize_t n;
  do {
    n = ::read(f.fd, f.buf.data(), f.buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) RunTimeError(DosErrorFromErrno(errno), Where("read", f.name));
  f.pos = 0;
  f.end = static_cast<std::size_t>(n);
  return n > 0;
}

// The first CR, LF or end-of-text mark in [p, e), or e. Eight bytes at a
// time: only a word holding a byte below 27 needs a closer look.
const char* FindLineEnd(const char* p, const char* e) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  for (;;) {
    while (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (((w - kOnes * 27) & ~w & kHigh) != 0) break;
      p += 8;
    }
    const char* stop = e - p > 8 ? p + 8 : e;
    for (; p < stop; ++p) {
      auto c = static_cast<unsigned char>(*p);
      if (c == 13 || c == 10 || c == 26) return p;
    }
    if (p == e) return e;
  }
}

int FlushRaw(TextFile& f) {
  std::size_t done = 0;
  while (done < f.end) {
    ssize_t n = ::write(f.fd, f.buf.data() + done, f.end - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      // Keep what did not go out, so a caller that carries on loses nothing.
      f.buf.erase(0, done);
      f.end -= done;
      f.buf.resize(kBufSize);
      return DosErrorFromErrno(err, f.name, true);
    }
    done += static_cast<std::size_t>(n);
  }
  f.end = 0;
  return kDosOk;
}

}  // namespace

int DosErrorFromErrno(int err, std::string_view path, bool writing) {
  switch (err) {
    case 0:
      return kDosOk;
    case ENOENT:
      return ParentMissing(path) ? kPathNotFound : kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kNotEnoughMemory;
    case ENOEXEC:
      return kBadFormat;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    case EIO:
      return writing ? kDiskWriteError : kDiskReadError;
    default:
      // EACCES, EPERM, EROFS, EEXIST, ENOTEMPTY, EISDIR, EBUSY and the rest:
      // DOS says "access denied" for all of them.
      return writing ? kDiskWriteError : kAccessDenied;
  }
}

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  std::string n(name);
  // Read and write, as DOS's access mode 2; never blocking on a FIFO.
  int fd = ::open(n.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

TextFile::~TextFile() {
  if (fd >= 0) {
    if (mode == kOutput) FlushRaw(*this);
    ::close(fd);
  }
}

int TryReset(TextFile& f, std::string_view name) {
  // Opened without blocking so a FIFO cannot hang the open; reads block again.
  int rc = OpenText(f, name, O_RDONLY | O_NONBLOCK, TextFile::kInput);
  if (rc == kDosOk) fcntl(f.fd, F_SETFL, 0);
  return rc;
}

int TryRewrite(TextFile& f, std::string_view name) {
  return OpenText(f, name, O_WRONLY | O_CREAT | O_TRUNC, TextFile::kOutput);
}

int TryAppend(TextFile& f, std::string_view name) {
  return OpenText(f, name, O_WRONLY | O_APPEND, TextFile::kOutput);
}

int TryCreateNew(TextFile& f, std::string_view name) {
  return OpenText(f, name, O_WRONLY | O_CREAT | O_EXCL, TextFile::kOutput);
}

int TryClose(TextFile& f) {
  if (f.mode == TextFile::kClosed) return kInvalidHandle;
  int rc = f.mode == TextFile::kOutput ? FlushRaw(f) : kDosOk;
  if (::close(f.fd) != 0 && rc == kDosOk && errno != EINTR)
    rc = DosErrorFromErrno(errno, f.name, f.mode == TextFile::kOutput);
  f.fd = -1;
  f.mode = TextFile::kClosed;
  f.buf.clear();
  f.buf.shrink_to_fit();
  f.pos = f.end = 0;
  return rc;
}

void Reset(TextFile& f, std::string_view name) {
  if (int rc = TryReset(f, name)) RunTimeError(rc, Where("open", name));
}
void Rewrite(TextFile& f, std::string_view name) {
  if (int rc = TryRewrite(f, name)) RunTimeError(rc, Where("create", name));
}
void Append(TextFile& f, std::string_view name) {
  if (int rc = TryAppend(f, name)) RunTimeError(rc, Where("append", name));
}
void CreateNew(TextFile& f, std::string_view name) {
  if (int rc = TryCreateNew(f, name)) RunTimeError(rc, Where("create", name));
}
void Close(TextFile& f) {
  std::string name = f.name;
  if (int rc = TryClose(f)) RunTimeError(rc, Where("close", name));
}

void AppendOrCreate(TextFile& f, std::string_view name) {
  if (FileExists(name)) {
    Append(f, name);
  } else if (int rc = OpenText(f, name, O_WRONLY | O_CREAT | O_APPEND, TextFile::kOutput)) {
    RunTimeError(rc, Where("create", name));
  }
  // Made without emptying it: a log the existence test missed (the other
  // program made it a moment ago, or the test itself failed) keeps its lines.
  f.line_at_once = true;
}

bool Eof(TextFile& f) {
  if (f.mode != TextFile::kInput) RunTimeError(kFileNotOpenForInput, Where("read", f.name));
  if (f.ended) return true;
  if (!Fill(f)) return true;
  if (f.buf[f.pos] == 26) f.ended = true;
  return f.ended;
}

std::string_view ReadLongLine(TextFile& f, std::string& spill) {
  if (f.mode != TextFile::kInput) RunTimeError(kFileNotOpenForInput, Where("read", f.name));
  spill.clear();
  if (f.ended) return {};
  bool spilled = false;
  while (Fill(f)) {
    const char* p = f.buf.data() + f.pos;
    const char* e = f.buf.data() + f.end;
    const char* q = FindLineEnd(p, e);
    std::size_t len = static_cast<std::size_t>(q - p);
    std::size_t start = f.pos;
    f.pos += len;
    if (q == e) {  // the line goes on past the buffer
      spill.append(p, len);
      spilled = true;
      continue;
    }
    auto c = static_cast<unsigned char>(*q);
    if (c == 26) {
      f.ended = true;
    } else {
      ++f.pos;
      if (c == 13) {
        // A line feed right after the carriage return belongs to the line end,
        // even when it comes in the next buffer.
        if (f.pos < f.end) {
          if (f.buf[f.pos] == 10) ++f.pos;
        } else {
          // The line is taken out before the refill overwrites it.
          spill.append(p, len);
          if (Fill(f) && f.buf[f.pos] == 10) ++f.pos;
          return spill;
        }
      }
    }
    if (!spilled) return std::string_view(f.buf.data() + start, len);
    spill.append(p, len);
    return spill;
  }
  return spill;
}

std::string_view ReadRawChunk(TextFile& f) {
  if (!Fill(f)) return {};
  std::string_view chunk(f.buf.data() + f.pos, f.end - f.pos);
  f.pos = f.end;
  return chunk;
}

void CopyTextLines(TextFile& in, TextFile& out, LineEdit edit, void* ctx) {
  std::string spill, changed;
  for (bool first = true;; first = false) {
    if (!first && Eof(in)) return;
    // Lines that lie whole in the buffer with their CR LF: unchanged ones are
    // left where they are and written as one run.
    if (!in.ended && Fill(in)) {
      const char* base = in.buf.data();
      const char* p = base + in.pos;
      const char* e = base + in.end;
      // Up to an end-of-text mark, only CR and LF end lines.
      if (const void* mark = std::memchr(p, 26, static_cast<std::size_t>(e - p)))
        e = static_cast<const char*>(mark);
      const char* run = p;
      bool any = false;
      while (p < e) {
        auto* lf = static_cast<const char*>(std::memchr(p, 10, static_cast<std::size_t>(e - p)));
        if (lf == nullptr || lf == p || lf[-1] != 13) break;
        if (std::memchr(p, 13, static_cast<std::size_t>(lf - p)) != lf - 1) break;  // a lone CR
        std::string_view line(p, static_cast<std::size_t>(lf - 1 - p));
        changed.clear();
        if (edit(ctx, line, changed)) {
          Write(out, std::string_view(run, static_cast<std::size_t>(p - run)));
          Write(out, changed);
          Write(out, "\r\n");
          run = lf + 1;
        }
        p = lf + 1;
        any = true;
      }
      Write(out, std::string_view(run, static_cast<std::size_t>(p - run)));
      in.pos = static_cast<std::size_t>(p - base);
      if (any) continue;
    }
    // Any other line: one at a time.
    std::string_view line = ReadLongLine(in, spill);
    changed.clear();
    Write(out, edit(ctx, line, changed) ? std::string_view(changed) : line);
    Write(out, "\r\n");
  }
}

Text ReadLine(TextFile& f) {
  std::string spill;
  return Text(ReadLongLine(f, spill));
}

long ReadNumberLine(TextFile& f) {
  Text line = ReadLine(f);
  std::string_view v = line.view();
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string s(v);
  errno = 0;
  char* endp = nullptr;
  long n = s.empty() ? 0 : std::strtol(s.c_str(), &endp, 10);
  // The number must take the whole line (a zero byte in it is no end), and
  // strtol's own skipping of other white space is none of the rules'.
  if (s.empty() || endp != s.data() + s.size() || errno == ERANGE ||
      std::isspace(static_cast<unsigned char>(s.front())) ||
      !(std::isdigit(static_cast<unsigned char>(s.back()))))
    RunTimeError(kInvalidNumber, Where("read number from", f.name));
  return n;
}

void FlushFile(TextFile& f) {
  if (f.mode != TextFile::kOutput) RunTimeError(kFileNotOpenForOutput, Where("write", f.name));
  if (int rc = FlushRaw(f)) RunTimeError(rc, Where("write", f.name));
}

void Write(TextFile& f, std::string_view text) {
  if (f.mode != TextFile::kOutput) RunTimeError(kFileNotOpenForOutput, Where("write", f.name));
  if (text.empty()) return;
  if (text.size() <= f.buf.size() - f.end) {  // the usual case: it fits
    std::memcpy(f.buf.data() + f.end, text.data(), text.size());
    f.end += text.size();
    return;
  }
  while (!text.empty()) {
    if (f.end == f.buf.size()) {
      // A log line is kept whole in the buffer so it goes out in one append.
      if (f.line_at_once)
        f.buf.resize(f.buf.size() * 2);
      else
        FlushFile(f);
    }
    std::size_t n = std::min(text.size(), f.buf.size() - f.end);
    std::memcpy(f.buf.data() + f.end, text.data(), n);
    f.end += n;
    text.remove_prefix(n);
  }
}

void WriteLine(TextFile& f, std::string_view text) {
  Write(f, text);
  Write(f, "\r\n");
  if (f.line_at_once) FlushFile(f);
}

void CopyRest(TextFile& from, TextFile& to) {
  if (from.mode != TextFile::kInput) RunTimeError(kFileNotOpenForInput, Where("read", from.name));
  Write(to, std::string_view(from.buf.data() + from.pos, from.end - from.pos));
  from.pos = from.end;
  FlushFile(to);
  for (;;) {
    ssize_t n = ::copy_file_range(from.fd, nullptr, to.fd, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
        errno == EBADF)
      break;  // not between these two files: copy through the buffer
    RunTimeError(DosErrorFromErrno(errno, to.name, true), Where("write", to.name));
  }
  for (std::string_view chunk; !(chunk = ReadRawChunk(from)).empty();) Write(to, chunk);
}

int TryErase(std::string_view name) {
  std::string n(name);
  if (::unlink(n.c_str()) == 0) return kDosOk;
  return DosErrorFromErrno(errno, n);
}
void Erase(std::string_view name) {
  if (int rc = TryErase(name)) RunTimeError(rc, Where("erase", name));
}

NameKind KindOf(std::string_view name) {
  std::string n(name);
  struct stat st;
  if (::lstat(n.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? NameKind::kMissing : NameKind::kOther;
  if (S_ISREG(st.st_mode)) return NameKind::kFile;
  if (S_ISDIR(st.st_mode)) return NameKind::kDirectory;
  return NameKind::kOther;
}

namespace {

int MakeDirWithMode(std::string_view name, mode_t mode) {
  std::string n(name);
  if (::mkdir(n.c_str(), mode) == 0) return kDosOk;
  return errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno, n);
}

}  // namespace

int TryMakeDir(std::string_view name) { return MakeDirWithMode(name, 0777); }
void MakeDir(std::string_view name) {
  if (int rc = TryMakeDir(name)) RunTimeError(rc, Where("make directory", name));
}
int TryMakeOwnDir(std::string_view name) { return MakeDirWithMode(name, 0700); }
void MakeOwnDir(std::string_view name) {
  if (int rc = TryMakeOwnDir(name)) RunTimeError(rc, Where("make directory", name));
}

int TryRemoveDir(std::string_view name) {
  std::string n(name);
  if (::rmdir(n.c_str()) == 0) return kDosOk;
  return errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno, n);
}
void RemoveDir(std::string_view name) {
  if (int rc = TryRemoveDir(name)) RunTimeError(rc, Where("remove directory", name));
}

int TryChangeDir(std::string_view name) {
  std::string n(name);
  if (::chdir(n.c_str()) == 0) return kDosOk;
  return errno == ENOENT ? kPathNotFound : DosErrorFromErrno(errno, n);
}
void ChangeDir(std::string_view name) {
  if (int rc = TryChangeDir(name)) RunTimeError(rc, Where("change directory", name));
}

std::string CurrentDir() {
  std::string buf(PATH_MAX, '\0');
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) RunTimeError(DosErrorFromErrno(errno), "get current directory");
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}
