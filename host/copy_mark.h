// The mark that stands while a file is written over in place from a new
// text (the last way of ReplaceFile, host/replace_file.h): as long as it
// is there, the new text is whole and the target may be cut short. A
// stopped run leaves both; the next one finishes the copy before anything
// else. It is a small text that says so to whoever finds it, and one that
// is not whole marks nothing: the target is only touched once the mark is
// complete.
#ifndef TROVEX_HOST_COPY_MARK_H_
#define TROVEX_HOST_COPY_MARK_H_

#include <cstdint>
#include <string>
#include <string_view>

struct CopyMark {
  std::string target;        // the file written over, as the host names it
  std::uint64_t length = 0;  // of the new text, in bytes
};

// The mark's text; `new_text` names the file that holds the new text.
std::string CopyMarkText(const CopyMark& mark, std::string_view new_text);
// False for anything but a whole mark.
bool ReadCopyMark(std::string_view text, CopyMark* mark);

#endif  // TROVEX_HOST_COPY_MARK_H_
