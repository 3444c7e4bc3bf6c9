// Text files in the DOS manner, and the run-time error convention for
// them: the unchecked forms return the DOS number, the checked ones end
// the program with a run-time error.
#ifndef TROVEX_HOST_TEXTFILE_H_
#define TROVEX_HOST_TEXTFILE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/dos_error.h"
#include "core/text.h"

// A text file in the DOS manner: buffered, lines read up to CR, CR LF or a
// lone LF, ended at byte 26; lines written with CR LF.
struct TextFile {
  enum Mode { kClosed, kInput, kOutput };
  int fd = -1;
  Mode mode = kClosed;
  bool line_at_once = false;  // every line goes out in one write (logs)
  bool ended = false;         // an end-of-text mark was met
  std::string name;
  std::string buf;
  std::size_t pos = 0, end = 0;
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();
};

// Unchecked forms return the DOS number (0 on success); the checked forms
// without "Try" end the program with a run-time error instead.
int TryReset(TextFile& f, std::string_view name);      // open for reading
int TryRewrite(TextFile& f, std::string_view name);    // create or empty, for writing
int TryAppend(TextFile& f, std::string_view name);     // open for writing at the end
int TryCreateNew(TextFile& f, std::string_view name);  // create; never an existing file
int TryClose(TextFile& f);
void Reset(TextFile& f, std::string_view name);
void Rewrite(TextFile& f, std::string_view name);
void Append(TextFile& f, std::string_view name);
// For a file made only when missing: one that is there after all (the test
// for it failed for some other reason) is never emptied, the create fails.
void CreateNew(TextFile& f, std::string_view name);
void Close(TextFile& f);
// The log files' way of opening: append when FileExists says so, else create.
void AppendOrCreate(TextFile& f, std::string_view name);

// Reading. A line longer than 255 characters is cut and its rest skipped.
Text ReadLine(TextFile& f);
// The whole line, however long; the view lives until the next read.
std::string_view ReadLongLine(TextFile& f, std::string& spill);
// The bytes from the read position on, end-of-text marks included, a
// buffer at a time; empty at the end of the file.
std::string_view ReadRawChunk(TextFile& f);
// True when no character is left or an end-of-text mark is next.
bool Eof(TextFile& f);
// A line holding a signed decimal number; anything else is run-time error 106.
long ReadNumberLine(TextFile& f);

// Copies the text lines of `in` to `out` as `ReadLongLine` and `WriteLine`
// would, through `edit`: given a line, it may put a new one into `changed`
// and return true. Lines that stay as they are and already end in CR LF go
// out in runs, untouched. The first line is read before the first end test,
// so an empty file gives one empty line.
using LineEdit = bool (*)(void* ctx, std::string_view line, std::string& changed);
void CopyTextLines(TextFile& in, TextFile& out, LineEdit edit, void* ctx);

// Writing; a write the disk does not take whole is run-time error 101.
void Write(TextFile& f, std::string_view text);
void WriteLine(TextFile& f, std::string_view text = {});
void FlushFile(TextFile& f);
// Copies what is left of `from`, byte for byte, to the end of `to`; in the
// kernel where it can.
void CopyRest(TextFile& from, TextFile& to);

#endif  // TROVEX_HOST_TEXTFILE_H_
