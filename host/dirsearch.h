// DOS's directory search (find first, find next) over the disk's
// directories: a mask of a directory and a wildcard name, matched as DOS
// does and without regard to case, listing regular files only.
#ifndef TROVEX_HOST_DIRSEARCH_H_
#define TROVEX_HOST_DIRSEARCH_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "host/files.h"

// DOS's answer when a search has nothing (more) to give.
inline constexpr int kNoMoreFiles = 18;

// Names a search is to pass over before it asks the host anything about
// them (such as their time): false for a name that is not wanted.
using NameFilter = bool (*)(std::string_view name);

struct SearchRec {
  std::string name;   // as the host has it
  DosFileTime stamp;  // the file's modification time, DOS-packed

  // The search's own state: the names FindFirst found, in blocks (each
  // name ended by a NUL, none split between two blocks); each match, in
  // name order, as where its name begins and its time; and the next. Kept
  // this tight, in pieces that grow without being copied, because a file
  // area may hold tens of thousands of archives.
  struct Match {
    std::uint32_t at;  // block number << 16 | offset in the block
    DosFileTime stamp;
  };
  std::vector<std::string> names;
  std::deque<Match> matches;
  std::size_t next = 0;
};

// `mask` is a directory path, a separator and a wildcard name ("lower/*.*",
// "*.arc", "/srv/files/U*.ZIP"), looked up in `at`. Returns 0 with the first match in `rec`;
// kNoMoreFiles when nothing matches, 3 when the directory is missing, 5
// when it cannot be read. Directories are skipped, symbolic links neither
// listed nor followed; with `want`, so are the names it refuses. The
// matches are taken when the search starts, in name order, so files made
// while the caller works through them are not met.
int FindFirst(const DiskDir& at, std::string_view mask, SearchRec& rec, NameFilter want = nullptr);
// Returns 0 with the next match, or kNoMoreFiles.
int FindNext(SearchRec& rec);

// What FindFirst would return for `mask`, found by reading the directory
// only as far as its first match, and keeping nothing.
int FindAny(const DiskDir& at, std::string_view mask);

#endif  // TROVEX_HOST_DIRSEARCH_H_
