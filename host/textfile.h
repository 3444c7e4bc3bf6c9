// Text files in the DOS manner, over the disk: buffered, lines read up to
// CR, CR LF or a lone LF, ended at byte 26; lines written with CR LF. The
// unchecked forms return the DOS number (0 on success); the checked forms
// without "Try" end the program with a run-time error naming the
// operation and the file instead.
#ifndef TROVEX_HOST_TEXTFILE_H_
#define TROVEX_HOST_TEXTFILE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/dos_error.h"
#include "core/text.h"
#include "host/disk.h"
#include "host/files.h"

struct TextFile {
  enum Mode { kClosed, kInput, kOutput };
  std::unique_ptr<DiskFile> file;
  Mode mode = kClosed;
  bool line_at_once = false;  // every line goes out in one write (logs)
  bool ended = false;         // an end-of-text mark was met
  bool after_cr = false;      // a line ended in a CR that was the buffer's last byte
  std::string name;           // as the program named it, for its messages
  std::string buf;
  std::size_t pos = 0, end = 0;
  std::uint64_t written = 0;  // bytes that went out to the file
  std::uint64_t read = 0;     // bytes read from the file into the buffer
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();
};

// `name` is looked up in `at`.
int TryReset(TextFile& f, const DiskDir& at, std::string_view name);      // open for reading
int TryRewrite(TextFile& f, const DiskDir& at, std::string_view name);    // create or empty
int TryAppend(TextFile& f, const DiskDir& at, std::string_view name);     // write at the end
int TryCreateNew(TextFile& f, const DiskDir& at, std::string_view name);  // never an existing file
// As TryRewrite, but a file that is there and empty is written from its
// start without being emptied again: ext4 writes out a file emptied by
// O_TRUNC as it is closed, which costs a large file's time.
int TryRewriteKeepingEmpty(TextFile& f, const DiskDir& at, std::string_view name);
// A file opened already (and looked at) taken as a text file for writing
// from its place on; `name` names it in messages.
void AdoptForWriting(TextFile& f, std::unique_ptr<DiskFile> file, std::string_view name);
int TryClose(TextFile& f);
void Reset(TextFile& f, const DiskDir& at, std::string_view name);
void Rewrite(TextFile& f, const DiskDir& at, std::string_view name);
void Append(TextFile& f, const DiskDir& at, std::string_view name);
// For a file made only when missing: one that is there after all (the test
// for it failed for some other reason) is never emptied, the create fails.
void CreateNew(TextFile& f, const DiskDir& at, std::string_view name);
void Close(TextFile& f);
// The log files' way of opening: append when FileExists says so, else create.
void AppendOrCreate(TextFile& f, const DiskDir& at, std::string_view name);

// Reading. A line longer than 255 characters is cut and its rest skipped.
Text ReadLine(TextFile& f);
// The whole line, however long; the view lives until the next read.
std::string_view ReadLongLine(TextFile& f, std::string& spill);
// The next piece of the line being read, at most what the buffer holds, so
// that a line of any length goes through in bounded memory; `*line_end`
// tells whether the line ended with it (at its line end, an end-of-text
// mark or the end of the file). The view lives until the next read.
std::string_view ReadLinePiece(TextFile& f, bool* line_end);
// The bytes from the read position on, end-of-text marks included, a
// buffer at a time; empty at the end of the file.
std::string_view ReadRawChunk(TextFile& f);
// True when no character is left or an end-of-text mark is next.
bool Eof(TextFile& f);
// A line holding a signed decimal number; anything else is run-time error 106.
long ReadNumberLine(TextFile& f);
// For a reader that looks at lines where they lie, and may change them
// there: the bytes read into the buffer and not yet taken, refilled when
// none are left (empty at the end of the file or after an end-of-text
// mark); Consume takes the first `n` of them as read.
std::span<char> Buffered(TextFile& f);
void Consume(TextFile& f, std::size_t n);

// Writing; a write the disk does not take whole is run-time error 101.
void Write(TextFile& f, std::string_view text);
void WriteLine(TextFile& f, std::string_view text = {});
void FlushFile(TextFile& f);
// How many bytes have been written so far, buffered or not.
std::uint64_t Position(const TextFile& f);
// Puts `bytes` over what was written at `at` (all of them written already),
// in the file or still in the buffer.
void Overwrite(TextFile& f, std::uint64_t at, std::string_view bytes);
// Takes back what was written from `at` on.
void CutBack(TextFile& f, std::uint64_t at);

#endif  // TROVEX_HOST_TEXTFILE_H_
