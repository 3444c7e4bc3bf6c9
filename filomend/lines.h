// The rewrite pass's loop: a listing's lines copied to the work file
// through an edit, fast over the lines that stay as they are.
#ifndef TROVEX_FILOMEND_LINES_H_
#define TROVEX_FILOMEND_LINES_H_

#include <string>
#include <string_view>

#include "host/textfile.h"

// Copies the text lines of `in` to `out` as `ReadLongLine` and `WriteLine`
// would, through `edit`: given a line, it may put a new one into `changed`
// and return true. Lines that stay as they are and already end in CR LF go
// out in runs, untouched. The first line is read before the first end test,
// so an empty file gives one empty line.
using LineEdit = bool (*)(void* ctx, std::string_view line, std::string& changed);
void CopyTextLines(TextFile& in, TextFile& out, LineEdit edit, void* ctx);

#endif  // TROVEX_FILOMEND_LINES_H_
