#include "host/textfile.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/files.h"
#include "host/halt.h"

namespace {

constexpr std::size_t kBufSize = 256 * 1024;

int OpenText(TextFile& f, const DiskDir& at, std::string_view name, OpenMode how) {
  if (f.mode != TextFile::kClosed) TryClose(f);
  std::unique_ptr<DiskFile> file;
  if (int rc = at.disk->Open(at.path, name, how, &file)) return rc;
  f.file = std::move(file);
  f.mode = how == OpenMode::kRead ? TextFile::kInput : TextFile::kOutput;
  f.ended = false;
  f.name = std::string(name);
  f.buf.resize(kBufSize);
  f.pos = f.end = 0;
  return kDosOk;
}

// Refills the input buffer when it is used up; false at the end of the file.
bool Fill(TextFile& f) {
  if (f.pos < f.end) return true;
  if (f.mode != TextFile::kInput) RunTimeError(kFileNotOpenForInput, Where("read", f.name));
  std::size_t n = 0;
  if (int rc = f.file->Read(f.buf.data(), f.buf.size(), &n))
    RunTimeError(rc, Where("read", f.name));
  f.pos = 0;
  f.end = n;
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
    std::size_t n = 0;
    if (int rc = f.file->Write(f.buf.data() + done, f.end - done, &n)) {
      // Keep what did not go out, so a caller that carries on loses nothing.
      f.buf.erase(0, done);
      f.end -= done;
      f.buf.resize(kBufSize);
      return rc;
    }
    done += n;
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

int TryAppend(TextFile& f, const DiskDir& at, std::string_view name) {
  return OpenText(f, at, name, OpenMode::kAppend);
}

int TryCreateNew(TextFile& f, const DiskDir& at, std::string_view name) {
  return OpenText(f, at, name, OpenMode::kMakeNew);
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

std::string_view Buffered(TextFile& f) {
  if (!Fill(f)) return {};
  return std::string_view(f.buf.data() + f.pos, f.end - f.pos);
}

void Consume(TextFile& f, std::size_t n) { f.pos += n; }
