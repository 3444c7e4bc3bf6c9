// Path safety: which member names can land unchanged, and the folder
// operations that write only below a target folder. Every path below a
// folder is opened part by part with openat and O_NOFOLLOW, so no link, old
// or new, is ever followed, and no name can climb out.
#ifndef TROVEX_ARCHIVERS_PATHS_H_
#define TROVEX_ARCHIVERS_PATHS_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archivers/problem.h"

namespace archiver {

// Why the member path `path` (parts separated by '/', a folder's trailing
// '/' already taken off) cannot land under exactly its own bytes, or nullptr
// when it can: an empty name or part, a part "." or "..", a name from the
// root, a control character (bytes below 32 and 127), a backslash (DOS's
// folder separator: a DOS user would unpack the name as a path), a part
// longer than a file name can be.
const char* PathFault(std::string_view path);
// The same for a single file name (an ARC member's): a '/' is a fault too.
const char* FileNameFault(std::string_view name);

// `name` in the folder `dirfd` opened as a folder without following a link;
// -1 and errno when it is not one.
int OpenFolder(int dirfd, const char* name);

// Removes `name` in `dirfd` with all it holds, following no link. Folders
// are opened up for their owner first, as unpacked ones may be shut.
void RemoveTree(int dirfd, const char* name);

// Renames `from` in `from_dir` to `to` in `to_dir`, never over a name that
// exists there; false with errno (EEXIST for a name in the way).
bool MoveNoReplace(int from_dir, const char* from, int to_dir, const char* to);

// The folders below a root folder, opened part by part, with the chain of
// the last path kept open: the members of one folder cost no opens. In
// making mode, missing parts are made (mode 0700 until the caller sets the
// member's own), and a part that was there before, not made by this chain,
// is refused with EEXIST: an unpacked tree never merges into old folders.
class FolderChain {
 public:
  FolderChain(int root_fd, bool make);
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // The folder `path` ("" for the root): a descriptor that stays open until
  // the next call, or -1 with errno and `*failed_part` the path up to the
  // part that failed.
  int Open(std::string_view path, std::string* failed_part);
  void CloseAll();
  bool Made(const std::string& path) const { return made_.count(path) != 0; }
  const std::unordered_set<std::string>& MadeSet() const { return made_; }
  const std::vector<std::string>& MadeAtTop() const { return made_at_top_; }

 private:
  int root_;
  bool make_;
  std::vector<std::pair<std::string, int>> open_;  // each open part and its descriptor
  std::unordered_set<std::string> made_;
  std::vector<std::string> made_at_top_;
};

// Where an archive's members land: below the target folder, each made new
// (never over or through something that was there), with everything made
// removed again unless Keep() is called.
class Landing {
 public:
  explicit Landing(int target_fd);
  ~Landing();
  Landing(const Landing&) = delete;
  Landing& operator=(const Landing&) = delete;

  // The folder `path`, made when missing.
  int Folder(std::string_view path, Problem* p);
  // A new regular file (mode 0600 until the caller sets its own), open for
  // writing; -1 with `p` filled in.
  int CreateFile(std::string_view path, Problem* p);
  bool MakeLink(std::string_view path, const std::string& to, Problem* p);
  // Moves the file `from` of the folder `from_dir` in as `path`.
  bool MoveIn(int from_dir, const char* from, std::string_view path, Problem* p);
  // The folder's own mode and, unless `mtime` is null, time, set once all it
  // holds has landed.
  bool FinishFolder(std::string_view path, mode_t mode, const std::time_t* mtime, Problem* p);
  // Every folder made, explicit or on the way to a member.
  const std::unordered_set<std::string>& MadeFolders() const { return chain_.MadeSet(); }
  bool FinishLink(std::string_view path, std::time_t mtime, Problem* p);
  void Keep() { kept_ = true; }

 private:
  // The folder holding `path` and the last part of `path`.
  int Parent(std::string_view path, std::string_view* base, Problem* p);
  bool FailMaking(std::string_view path, int err, Problem* p);
  void MadeTop(std::string_view path);

  int target_;
  FolderChain chain_;
  std::vector<std::string> made_files_at_top_;
  bool kept_ = false;
};

// A private folder (mode 0700, a fresh random name) in a folder, for an
// outside decoder to write into; removed with all it holds at the end.
class PrivateFolder {
 public:
  PrivateFolder() = default;
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  bool Make(int dirfd, Problem* p);
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

 private:
  int dir_ = -1;
  int fd_ = -1;
  std::string name_;
};

// Fails with kDoesNotFit unless the file system holding `dirfd` has room
// for files of `sizes` bytes (each taking whole blocks) and `folders` more
// folders (a block each), and as many free file slots where it counts them.
bool CheckRoom(int dirfd, const std::vector<std::uint64_t>& sizes, std::uint64_t folders,
               Problem* p);

// The folder that holds the last part of `path`, and that part in `*base`
// ("" when `path` names a folder itself: ".", "/"). A relative path's
// folders are opened one by one from the current folder, no link followed,
// so that a part swapped for a link leads nowhere; an absolute path's
// folders are the caller's own and followed. -1 with errno, and `*failed`
// the folder that could not be opened.
int OpenParentOf(std::string_view path, std::string* base, std::string* failed);

// Why the folder `failed` on the way to `path` (unnamed when "") could not
// be opened, errno `err`: a link (or a file) where a folder was, for one.
std::string WayFault(const std::string& path, const std::string& failed, int err);

// A path that reaches the open folder `fd` itself rather than by its names
// (its entry under /proc), or `by_name` where there is no /proc.
std::string PathOfFolder(int fd, const std::string& by_name);

// The archive to unpack: a regular file that can be read, opened without
// following a link at its name or (relative) on the way to it, and without
// waiting on a FIFO. Its descriptor, or -1 with `p` filled in (kBadArchive).
int OpenArchive(const std::string& path, Problem* p);
// The target folder, made when missing (one level, as `mkdir` does), found
// as OpenParentOf finds it and never through a link at its name.
int OpenTarget(const std::string& path, Problem* p);
// The folder to pack, found the same way: -1 with `p` filled in.
int OpenSource(const std::string& path, Problem* p);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_PATHS_H_
