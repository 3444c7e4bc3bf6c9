// A file's whole text replaced by a new one, written once over the disk's
// small operations, so that the host's disk and the fake one do the same.
#ifndef TROVEX_HOST_REPLACE_FILE_H_
#define TROVEX_HOST_REPLACE_FILE_H_

#include <string>
#include <string_view>

#include "host/disk.h"

// Puts the text of the file `new_text` in the place of the file `target`
// and removes `new_text`, so that `target` is at every moment its old or
// its whole new text. The new text keeps the target's owner, group and
// permission bits; a target reached through links is replaced where it
// lies, the links stay. In one rename: of `new_text` itself where it is a
// plain file of its own (no second name, no link) on the target's file
// system, else of a copy made beside the target as ".NAME.filomend"
// (which a stopped run removes); where neither can be made, and for a
// target that is no plain file (a device, a FIFO), the text is written
// over the target in place. A plain target is then never shortened by a
// failure: the space for the whole new text is reserved before a byte
// changes (a full disk fails there), the target is cut to length only
// once the whole text is in, and while it is written the file `mark`
// (host/copy_mark.h), written and synced before the target changes, says
// that `new_text` holds its whole new text. A failure or a stop after the
// first byte leaves both: calling this again with them finishes the job.
// A failure gives its DOS number and in `where` the operation and the
// file, as a run-time error names them ("rename NEW", "write COPY",
// "reserve space for FILE", ...). The mark is gone after a success, and
// after a failure that left the target as it was; a mark that was there
// before the call (a stopped copy's) stays until the copy is finished.
// Names are looked up in `at`, as the disk's own calls do.
//
// What the caller made or read, where it knows: a name that leads to
// another file by now (its device and inode differ) is access denied
// ("open NAME"), and nothing is changed: the new text as made, the target
// as it was read.
struct KnownFiles {
  const FileInfo* new_text = nullptr;
  const FileInfo* target = nullptr;
};
int ReplaceFile(Disk& disk, std::string_view at, std::string_view target, std::string_view new_text,
                std::string_view mark, std::string* where, KnownFiles known = {});

// Where the new text for `target` is best written before ReplaceFile: the
// work file `work` where it can be renamed onto the target, else (a plain
// target on another file system than `work`) the copy beside the target,
// ".NAME.filomend", which ReplaceFile then renames onto it, so that the
// text is written once and never copied. The caller removes that copy at
// a stop, as it would the work file.
std::string NewTextName(Disk& disk, std::string_view at, std::string_view target,
                        std::string_view work);

#endif  // TROVEX_HOST_REPLACE_FILE_H_
