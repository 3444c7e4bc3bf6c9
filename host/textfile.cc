#include "host/textfile.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text_lines.h"
#include "host/files.h"
#include "host/halt.h"

namespace {

constexpr std::size_t kBufSize = 256 * 1024;

void Take(TextFile& f, std::unique_ptr<DiskFile> file, std::string_view name, TextFile::Mode mode) {
  f.file = std::move(file);
  f.mode = mode;
  f.ended = false;
  f.after_cr = false;
  f.name = std::string(name);
  f.buf.resize(kBufSize);
  f.pos = f.end = 0;
  f.written = 0;
  f.read = 0;
}

int OpenText(TextFile& f, const DiskDir& at, std::string_view name, OpenMode how) {
  if (f.mode != TextFile::kClosed) TryClose(f);
  std::unique_ptr<DiskFile> file;
  if (int rc = at.disk->Open(at.path, name, how, &file)) return rc;
  Take(f, std::move(file), name, how == OpenMode::kRead ? TextFile::kInput : TextFile::kOutput);
  return kDosOk;
}

// Refills the input buffer when it is used up; false at the end of the file.
bool Fill(TextFile& f) {
  if (f.mode != TextFile::kInput) RunTimeError(kFileNotOpenForInput, Where("read", f.name));
  while (f.pos >= f.end) {
    SafePoint();  // a long file's lines take a signal every buffer
    std::size_t n = 0;
    if (int rc = f.file->Read(f.buf.data(), f.buf.size(), &n))
      RunTimeError(rc, Where("read", f.name));
    f.pos = 0;
    f.end = n;
    f.read += n;
    if (n == 0) return false;
    // A line feed right after a carriage return belongs to the line end,
    // even when it comes in the next buffer.
    if (f.after_cr && f.buf[0] == 10) f.pos = 1;
    f.after_cr = false;
  }
  return true;
}

// Writes `size` bytes at `data` to the file; the DOS number, and in
// `*done` how many went out.
int WriteRaw(TextFile& f, const char* data, std::size_t size, std::size_t* done) {
  for (*done = 0; *done < size;) {
    std::size_t n = 0;
    if (int rc = f.file->Write(data + *done, size - *done, &n)) return rc;
    *done += n;
    f.written += n;
  }
  return kDosOk;
}

int FlushRaw(TextFile& f) {
  std::size_t done = 0;
  if (int rc = WriteRaw(f, f.buf.data(), f.end, &done)) {
    // Keep what did not go out, so a caller that carries on loses nothing.
    f.buf.erase(0, done);
    f.end -= done;
    f.buf.resize(kBufSize);
    return rc;
  }
  f.end = 0;
  return kDosOk;
}

}  // namespace

TextFile::~TextFile() {
  if (file != nullptr && mode == kOutput) FlushRaw(*this);
}

int TryReset(TextFile& f, const DiskDir& at, std::string_view name) {
  return OpenText(f, at, name, OpenMode::kRead);
}

int TryRewrite(TextFile& f, const DiskDir& at, std::string_view name) {
  return OpenText(f, at, name, OpenMode::kWrite);
}

int TryRewriteKeepingEmpty(TextFile& f, const DiskDir& at, std::string_view name) {
  FileInfo info;
  if (at.disk->Stat(at.path, name, &info) == kDosOk && info.kind == FileKind::kRegular &&
      info.size == 0 && OpenText(f, at, name, OpenMode::kOverwrite) == kDosOk) {
    // Looked at again on the file opened: it may have changed between.
    if (f.file->Info(&info) == kDosOk && info.kind == FileKind::kRegular && info.size == 0)
      return kDosOk;
    TryClose(f);
  }
  return TryRewrite(f, at, name);
}

int TryAppend(TextFile& f, const DiskDir& at, std::string_view name) {
  return OpenText(f, at, name, OpenMode::kAppend);
}

int TryCreateNew(TextFile& f, const DiskDir& at, std::string_view name) {
  return OpenText(f, at, name, OpenMode::kMakeNew);
}

void AdoptForWriting(TextFile& f, std::unique_ptr<DiskFile> file, std::string_view name) {
  if (f.mode != TextFile::kClosed) TryClose(f);
  Take(f, std::move(file), name, TextFile::kOutput);
}

int TryClose(TextFile& f) {
  if (f.mode == TextFile::kClosed) return kInvalidHandle;
  int rc = f.mode == TextFile::kOutput ? FlushRaw(f) : kDosOk;
  int closed = f.file->Close();
  if (rc == kDosOk) rc = closed;
  f.file.reset();
  f.mode = TextFile::kClosed;
  f.buf.clear();
  f.buf.shrink_to_fit();
  f.pos = f.end = 0;
  return rc;
}

void Reset(TextFile& f, const DiskDir& at, std::string_view name) {
  if (int rc = TryReset(f, at, name)) RunTimeError(rc, Where("open", name));
}
void Rewrite(TextFile& f, const DiskDir& at, std::string_view name) {
  if (int rc = TryRewrite(f, at, name)) RunTimeError(rc, Where("create", name));
}
void Append(TextFile& f, const DiskDir& at, std::string_view name) {
  if (int rc = TryAppend(f, at, name)) RunTimeError(rc, Where("append", name));
}
void CreateNew(TextFile& f, const DiskDir& at, std::string_view name) {
  if (int rc = TryCreateNew(f, at, name)) RunTimeError(rc, Where("create", name));
}
void Close(TextFile& f) {
  std::string name = f.name;
  if (int rc = TryClose(f)) RunTimeError(rc, Where("close", name));
}

void AppendOrCreate(TextFile& f, const DiskDir& at, std::string_view name) {
  if (FileExists(at, name)) {
    Append(f, at, name);
  } else if (int rc = OpenText(f, at, name, OpenMode::kAppendOrMake)) {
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

std::string_view ReadLinePiece(TextFile& f, bool* line_end) {
  *line_end = true;
  if (f.ended || !Fill(f)) return {};
  const char* p = f.buf.data() + f.pos;
  const char* e = f.buf.data() + f.end;
  const char* q = FindLineEnd(p, e);
  const std::string_view piece(p, static_cast<std::size_t>(q - p));
  f.pos += piece.size();
  if (q == e) {  // the line goes on past the buffer
    *line_end = false;
    return piece;
  }
  if (*q == 26) {
    f.ended = true;  // the mark stays next, for ReadRawChunk
    return piece;
  }
  ++f.pos;
  if (*q == 13) {
    if (f.pos == f.end)
      f.after_cr = true;  // the refill looks at what comes next
    else if (f.buf[f.pos] == 10)
      ++f.pos;
  }
  return piece;
}

std::string_view ReadLongLine(TextFile& f, std::string& spill) {
  spill.clear();
  bool line_end;
  const std::string_view piece = ReadLinePiece(f, &line_end);
  if (line_end) return piece;  // the usual case: in the buffer as it is
  spill.assign(piece);
  while (!line_end) spill.append(ReadLinePiece(f, &line_end));
  return spill;
}

std::string_view ReadRawChunk(TextFile& f) {
  if (!Fill(f)) return {};
  std::string_view chunk(f.buf.data() + f.pos, f.end - f.pos);
  f.pos = f.end;
  return chunk;
}

Text ReadLine(TextFile& f) {
  // The rest of a longer line is read and passed over, never kept.
  Text line;
  for (bool line_end = false; !line_end;) line += ReadLinePiece(f, &line_end);
  return line;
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
  SafePoint();  // and every buffer written
  if (int rc = FlushRaw(f)) RunTimeError(rc, Where("write", f.name));
}

void Write(TextFile& f, std::string_view text) {
  if (f.mode != TextFile::kOutput) RunTimeError(kFileNotOpenForOutput, Where("write", f.name));
  if (text.empty()) return;
  if (!f.line_at_once && text.size() >= f.buf.size() / 2) {
    // A large piece goes out as it is, after what the buffer holds.
    FlushFile(f);
    std::size_t done;
    if (int rc = WriteRaw(f, text.data(), text.size(), &done))
      RunTimeError(rc, Where("write", f.name));
    return;
  }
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

std::span<char> Buffered(TextFile& f) {
  if (f.ended || !Fill(f)) return {};
  return {f.buf.data() + f.pos, f.end - f.pos};
}

void Consume(TextFile& f, std::size_t n) { f.pos += std::min(n, f.end - f.pos); }

std::uint64_t Position(const TextFile& f) { return f.written + f.end; }

void Overwrite(TextFile& f, std::uint64_t at, std::string_view bytes) {
  if (f.mode != TextFile::kOutput) RunTimeError(kFileNotOpenForOutput, Where("write", f.name));
  while (!bytes.empty() && at < f.written) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), f.written - at));
    std::size_t wrote = 0;
    if (int rc = f.file->WriteAt(at, bytes.data(), n, &wrote))
      RunTimeError(rc, Where("write", f.name));
    at += wrote;
    bytes.remove_prefix(wrote);
  }
  if (!bytes.empty()) std::memcpy(f.buf.data() + (at - f.written), bytes.data(), bytes.size());
}

void CutBack(TextFile& f, std::uint64_t at) {
  if (f.mode != TextFile::kOutput) RunTimeError(kFileNotOpenForOutput, Where("write", f.name));
  if (at >= f.written) {
    f.end = std::min(f.end, static_cast<std::size_t>(at - f.written));
    return;
  }
  f.end = 0;
  if (int rc = f.file->Truncate(at)) RunTimeError(rc, Where("write", f.name));
  f.written = at;
}
