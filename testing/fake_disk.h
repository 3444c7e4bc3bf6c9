// An in-memory disk for unit tests: a tree of directories, files and
// links, each with its owner, permission bits and modification time, on
// one or more file systems. It answers as the host's disk does for an
// ordinary user who owns every file (the owner's permission bits count),
// with the same DOS numbers, so the programs' routines run on it
// unchanged. What it holds is set up and read back through the helpers
// below, by absolute path.
#ifndef TROVEX_TESTING_FAKE_DISK_H_
#define TROVEX_TESTING_FAKE_DISK_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/disk.h"
#include "host/links.h"

// It tells what its links say too (Links).
class FakeDisk : public Disk, public Links {
 public:
  // Holds only the root, "/", a directory of the first file system.
  FakeDisk();
  ~FakeDisk() override;

  // Setting up. Missing directories on the way are made; a file's bytes
  // replace what it held. Times are seconds since 1970.
  void AddDir(std::string_view path, std::uint32_t mode = 0755);
  void AddFile(std::string_view path, std::string_view bytes, std::uint32_t mode = 0644);
  // The link itself belongs to `owner`.
  void AddLink(std::string_view path, std::string_view target, Owner owner = {});
  // A second name for the file `existing`.
  void AddHardLink(std::string_view existing, std::string_view path);
  void SetTime(std::string_view path, std::int64_t mtime);
  // Another process opens the file at `path` for writing (or closes it):
  // Inspect tells of it while it is held.
  void HoldForWriting(std::string_view path, bool held = true);
  // Inspect cannot tell of writers, as on a file system without leases.
  bool tells_writers = true;
  // Makes `dir` (and what is made below it from now on) a file system of
  // its own: a rename across it is refused.
  void Mount(std::string_view dir);
  // What FreeSpace answers.
  std::uint64_t free_space = std::uint64_t{1} << 40;
  // False for a file system that cannot set space aside: Reserve then
  // writes zeros past a file's end, as the host does there.
  bool reserves = true;
  // The time given to files that are made or written.
  std::int64_t now = 700000000;

  // Reading back; a path that is not there gives false, "" or -1.
  bool Exists(std::string_view path) const;  // the link itself where it is one
  bool IsDir(std::string_view path) const;
  bool IsFile(std::string_view path) const;  // a regular file, through links
  std::string Read(std::string_view path) const;
  std::int64_t ModTime(std::string_view path) const;
  std::int64_t Mode(std::string_view path) const;
  // The names a directory holds, in name order.
  std::vector<std::string> List(std::string_view dir) const;
  // Every path below `dir` (all of the disk for "/"), in name order, a
  // directory's with a "/" after it.
  std::vector<std::string> Tree(std::string_view dir = "/") const;
  // Files open now; a routine that leaves one open has lost a handle.
  int open_files() const { return open_files_; }

  // The disk.
  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override;
  int Create(std::string_view at, std::string_view name, std::uint32_t mode,
             std::unique_ptr<DiskFile>* file) override;
  bool OpensForUpdate(std::string_view at, std::string_view name) override;
  bool IsProgram(std::string_view at, std::string_view name) override;
  // Root (user 0) and `self_user` are this disk's trusted accounts;
  // `self_user` is the one it runs as.
  bool OthersMayChange(std::string_view at, std::string_view name, std::string* why) override;
  std::uint32_t self_user = 0;
  int Stat(std::string_view at, std::string_view name, FileInfo* info) override;
  int StatTarget(std::string_view at, std::string_view name, FileInfo* info) override;
  int RealName(std::string_view at, std::string_view name, std::string* real) override;
  int SetMode(std::string_view at, std::string_view name, std::uint32_t mode) override;
  int SetOwner(std::string_view at, std::string_view name, Owner owner) override;
  int SetModTime(std::string_view at, std::string_view name, std::int64_t mtime) override;
  int Erase(std::string_view at, std::string_view name) override;
  int Rename(std::string_view at, std::string_view from, std::string_view to) override;
  int RenameNoReplace(std::string_view at, std::string_view from, std::string_view to) override;
  int Inspect(std::string_view at, std::string_view name, FileInfo* info,
              Writers* writers) override;
  int MakeDir(std::string_view at, std::string_view name) override;
  int RemoveDir(std::string_view at, std::string_view name) override;
  int ListFiles(std::string_view at, std::string_view dir, FileLister& lister) override;
  int EmptyDir(std::string_view at, std::string_view dir, std::string* failed) override;
  // Checks the directory as the host does, but holds nothing: names are
  // looked up along their paths as before.
  int HoldDir(std::string_view at, std::string_view dir, HoldAs as,
              std::unique_ptr<HeldDir>* held) override;
  // `self_user`.
  std::uint32_t RunningUser() override;
  int ReadLink(std::string_view at, std::string_view name, std::string* text) override;
  int FreeSpace(std::string_view at, std::string_view dir, std::uint64_t* bytes) override;
  int LockDir(std::string_view at, std::string_view dir, std::unique_ptr<DirLock>* lock) override;
  int LockFile(std::string_view at, std::string_view name, bool make,
               std::unique_ptr<DirLock>* lock, bool* made) override;

  struct Node {
    FileKind kind = FileKind::kRegular;
    std::string bytes;  // a file's bytes, a link's target
    std::uint32_t mode = 0644;
    Owner owner;
    std::int64_t mtime = 0;
    std::uint64_t device = 1, inode = 0;
    std::uint32_t links = 1;
    std::uint64_t reserved = 0;  // space taken for the file beyond its bytes
    bool written_elsewhere = false;
  };

 private:
  class File;
  class Lock;
  class Held;
  // Where a name leads: the absolute path it stands for, with every link
  // on the way followed (the last one too when `follow`), and the node
  // there; `error` is 0, kFileNotFound (the last name is missing, its
  // directory is there) or kPathNotFound.
  struct Found {
    std::string path;
    std::shared_ptr<Node> node;
    int error = 0;
  };
  Found Resolve(std::string_view at, std::string_view name, bool follow) const;
  std::shared_ptr<Node> Lookup(const std::string& path) const;
  bool ForeignOnTheWay(const std::string& path, std::string* why) const;
  std::shared_ptr<Node> Parent(const std::string& path) const;
  std::shared_ptr<Node> Make(const std::string& path, FileKind kind, std::uint32_t mode);
  bool HasChildren(const std::string& path) const;
  void InfoOf(const Node& n, FileInfo* info) const;
  void Unlink(const std::string& path);
  std::vector<std::string> Children(const std::string& path) const;
  int EmptyTree(const std::string& path, const std::string& shown, std::string* failed);

  std::map<std::string, std::shared_ptr<Node>> nodes_;
  // Every call, and every call on a file it opened, holds this: jobs work
  // on the disk from several threads at once.
  mutable std::recursive_mutex mutex_;
  std::uint64_t next_inode_ = 2;
  std::uint64_t next_device_ = 2;
  int open_files_ = 0;
  std::set<std::string> locked_;
};

#endif  // TROVEX_TESTING_FAKE_DISK_H_
