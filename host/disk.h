// The disk: every file and directory operation the programs make, behind
// one interface, so that a test can put an in-memory disk in its place
// (testing/fake_disk.h) or fail any one call (DiskWrapper).
//
// Every operation is given the directory it works in, `at`: a relative name
// is looked up there, an absolute one as it stands. Nothing is looked up in
// the process's current directory, so work in several directories can go
// on at once. Failures are the DOS numbers of core/dos_error.h; 0 is
// success. A name that holds a NUL byte names no file.
#ifndef TROVEX_HOST_DISK_H_
#define TROVEX_HOST_DISK_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/dos_error.h"

struct Owner {
  std::uint32_t user = 0, group = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};

enum class FileKind { kRegular, kDirectory, kLink, kOther };

struct FileInfo {
  FileKind kind = FileKind::kOther;
  std::uint32_t mode = 0;  // the permission bits, 07777
  Owner owner;
  std::int64_t mtime = 0;  // the modification time, seconds since 1970 (UTC)
  std::uint64_t size = 0;
  std::uint64_t device = 0, inode = 0;  // two names with the same pair: one file
  std::uint32_t links = 1;              // names the file has
};

enum class OpenMode {
  kRead,          // an existing file, for reading
  kWrite,         // made, or emptied, for writing
  kAppend,        // an existing file, written at its end
  kAppendOrMake,  // as kAppend; made when missing, never emptied
  kMakeNew,       // made for writing; never an existing file
  kOverwrite,     // an existing file, written from its first byte; never emptied
};

// What a copy from one open file to another got through (DiskFile::CopyFrom).
struct Copied {
  std::uint64_t bytes = 0;  // written to the copy
  bool reading = false;     // the failure was in reading the source
};

// Whether a file is held open for writing by another process.
enum class Writers {
  kNone,     // nobody writes it
  kSome,     // someone does
  kUnknown,  // the host cannot tell here
};

// An open file. Destroying it closes it (unchecked); Close says how that went.
class DiskFile {
 public:
  virtual ~DiskFile() = default;
  // Up to `size` bytes; `*got` is 0 at the end of the file.
  virtual int Read(char* buf, std::size_t size, std::size_t* got) = 0;
  // Up to `size` bytes at `offset`, the file's place for Read left as it
  // is; `*got` is 0 at or past the end.
  virtual int ReadAt(std::uint64_t offset, char* buf, std::size_t size, std::size_t* got) = 0;
  // Some of the bytes, `*wrote` of them, at the end for an appending file.
  // A disk that takes none is a disk write error.
  virtual int Write(const char* data, std::size_t size, std::size_t* wrote) = 0;
  // The same at `offset`, over bytes written before, wherever the next
  // Write goes (not for an appending file).
  virtual int WriteAt(std::uint64_t offset, const char* data, std::size_t size,
                      std::size_t* wrote) = 0;
  // Cuts the file to `size` bytes; the next Write goes there.
  virtual int Truncate(std::uint64_t size) = 0;
  // A failing close of a file written to is a disk write error.
  virtual int Close() = 0;
  virtual int Info(FileInfo* info) = 0;
  virtual int SetOwner(Owner owner) = 0;
  virtual int SetMode(std::uint32_t mode) = 0;
  // The `size` bytes at `from` will not be read again: the host may drop
  // them from its cache (a hint; nothing is lost, and a failure is none).
  virtual void Forget(std::uint64_t from, std::uint64_t size) = 0;
  // The `size` bytes written at `from` may start out to the disk now,
  // without waiting for them (a hint, as Forget).
  virtual void StartWriteOut(std::uint64_t from, std::uint64_t size) = 0;
  // The modification time, seconds since 1970 (UTC), set on this file
  // whatever its name leads to meanwhile; the access time is left as it is.
  virtual int SetModTime(std::int64_t mtime) = 0;
  // Space on the disk for the file to grow to `size` bytes, so that writing
  // them cannot fill it. The file keeps its size, except on a file system
  // that cannot set space aside: there the part past the end is written
  // with zeros, which is as good (a failure leaves the size as it was).
  virtual int Reserve(std::uint64_t size) = 0;
  // What was written is on the disk, not only in the host's cache (a file
  // that cannot be synced, a pipe say, has nothing to sync).
  virtual int Sync() = 0;
  // The rest of `from`, from its place to its end, written here at this
  // file's place; both places move on. In pieces of bounded size, in the
  // host's kernel where it can. A failure gives its DOS number, and in
  // `done` how far the copy got and which side failed.
  virtual int CopyFrom(DiskFile& from, Copied* done) = 0;
};

// The copy any two open files can make, through a buffer of bounded size;
// for CopyFrom where the host has no better way.
int CopyThroughBuffer(DiskFile& from, DiskFile& to, Copied* done);

// An advisory lock on a directory, held until destroyed and never past the
// process's end; it leaves no file behind.
class DirLock {
 public:
  virtual ~DirLock() = default;
};

// A directory held open (Disk::HoldDir), let go when destroyed.
class HeldDir {
 public:
  virtual ~HeldDir() = default;
};

// How a directory is held.
enum class HoldAs {
  // The directory the name leads to now: links on its way, which the user
  // gave, are followed this once.
  kNamed,
  // One this process made: no link at the name, and owned by the account
  // the process runs as (anything else is access denied).
  kOwn,
};

// What a listing of a directory is told.
class FileLister {
 public:
  virtual ~FileLister() = default;
  // Asked of every name but "." and ".." before anything else is looked
  // at; false passes the name over.
  virtual bool Wanted(std::string_view name) = 0;
  // A wanted name of a regular file (a link is neither followed nor
  // listed), with its modification time; false ends the listing.
  virtual bool Found(std::string_view name, std::int64_t mtime) = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Files. Only a regular file opens: a directory, a FIFO or a device is
  // access denied, at once (no open waits for a FIFO's other end). An
  // open for writing never goes through a link at the name (access
  // denied, nothing written), and kWrite empties a file only once it is
  // known to be one.
  virtual int Open(std::string_view at, std::string_view name, OpenMode mode,
                   std::unique_ptr<DiskFile>* file) = 0;
  // Made, or emptied, for writing as kWrite, but never through a link that
  // stands at the name (path not found), and made with the permission bits
  // `mode` (less the process's mask), for a file that must not be seen
  // with wider ones.
  virtual int Create(std::string_view at, std::string_view name, std::uint32_t mode,
                     std::unique_ptr<DiskFile>* file) = 0;
  // DOS's existence test: the file opens for reading and writing (a
  // read-only file or a directory does not), and is closed again.
  virtual bool OpensForUpdate(std::string_view at, std::string_view name) = 0;
  // A regular file this process may run.
  virtual bool IsProgram(std::string_view at, std::string_view name) = 0;
  // Whether an account other than root and this process's own could
  // change what `name` is or holds: it, or a directory on its way from the
  // root (the way as written, each link on it, and the way the links lead),
  // belongs to another account or may be written by its group or by others
  // (a directory with the sticky bit excepted, as /tmp). `*why` then names
  // that path and what is wrong with it. What is not there is no danger.
  virtual bool OthersMayChange(std::string_view at, std::string_view name, std::string* why) = 0;

  // Metadata. Stat tells of a link itself, not of what it points to;
  // StatTarget of what the name leads to through every link (below a held
  // directory it follows none, and tells of a link itself too).
  virtual int Stat(std::string_view at, std::string_view name, FileInfo* info) = 0;
  virtual int StatTarget(std::string_view at, std::string_view name, FileInfo* info) = 0;
  // The absolute name of what `name` leads to, every link on the way and
  // at its end followed; a name that leads to nothing fails. Below a held
  // directory no link is followed: it is the name itself, made absolute,
  // where something (a link too) stands at it.
  virtual int RealName(std::string_view at, std::string_view name, std::string* real) = 0;
  virtual int SetMode(std::string_view at, std::string_view name, std::uint32_t mode) = 0;
  virtual int SetOwner(std::string_view at, std::string_view name, Owner owner) = 0;
  // The modification time, set the way DOS sets a file's date: through the
  // file opened for reading and writing (so a read-only file keeps its
  // date); the access time is left as it is. Below a held directory these
  // three act on a descriptor of the name itself: a link there is access
  // denied, and what it points to is never changed.
  virtual int SetModTime(std::string_view at, std::string_view name, std::int64_t mtime) = 0;

  // Names. Erase and Rename of absolute names allocate nothing on the host
  // disk, so a halt hook may call them while a fatal signal is handled.
  virtual int Erase(std::string_view at, std::string_view name) = 0;
  // `from` takes the place of `to` (a file `to` is replaced in one step);
  // both are looked up in `at`.
  virtual int Rename(std::string_view at, std::string_view from, std::string_view to) = 0;
  // The same, but only where nothing stands at `to`: what is there stays
  // as it is and the call fails with kFileExists.
  virtual int RenameNoReplace(std::string_view at, std::string_view from, std::string_view to) = 0;
  // The regular file `name` (a link is not followed) as one open
  // descriptor of it sees it: what file it is, in `info`, and whether
  // another process holds it open for writing.
  virtual int Inspect(std::string_view at, std::string_view name, FileInfo* info,
                      Writers* writers) = 0;

  // Directories. Making one that exists, or removing one that is not
  // empty, is access denied; a missing one is path not found.
  virtual int MakeDir(std::string_view at, std::string_view name) = 0;
  virtual int RemoveDir(std::string_view at, std::string_view name) = 0;
  // The names in `dir`, told to `lister` in the directory's own order.
  // A missing directory, or a file in its place, is path not found.
  virtual int ListFiles(std::string_view at, std::string_view dir, FileLister& lister) = 0;
  // Removes everything `dir` holds, files and folders at any depth, and
  // leaves `dir` itself. Links are removed, never followed, and a `dir`
  // that is itself a link or no directory is left alone (nothing is
  // removed). Returns 0, or the DOS number of the first removal that
  // failed with its path (`dir` as given, then the names below it) in
  // `failed`; a missing `dir` is no failure.
  virtual int EmptyDir(std::string_view at, std::string_view dir, std::string* failed) = 0;

  // From now on, and until `*held` is destroyed, the name `dir` stands for
  // the directory it leads to now: a name below it is looked up from that
  // directory, never along its path again, and no link below it is
  // followed (a link on the way is path not found; one at the end is
  // neither opened nor changed through). A child started in it, or below
  // it, starts there too, and so does a change of the current directory.
  // Names are matched as written, made absolute, with "." and ".." taken
  // out as text (no link on the way is looked at), whole components at a
  // time: a name that reaches the directory another way is looked up as
  // it stands. A directory may be held more than once, and one inside
  // another: the longest held name, then the latest hold, counts. Safe to
  // call, and to let go, from any thread. On the host disk; another disk
  // may only check.
  virtual int HoldDir(std::string_view at, std::string_view dir, HoldAs as,
                      std::unique_ptr<HeldDir>* held) = 0;
  // The account this process runs as.
  virtual std::uint32_t RunningUser() = 0;

  // The space free for this process on the file system that holds `dir`.
  virtual int FreeSpace(std::string_view at, std::string_view dir, std::uint64_t* bytes) = 0;
  // An exclusive advisory lock on the directory `dir`, without waiting: a
  // lock that another holder has is a lock violation (kLockViolation).
  virtual int LockDir(std::string_view at, std::string_view dir,
                      std::unique_ptr<DirLock>* lock) = 0;
  // The same on the file `name` as it stands once the lock is taken: a
  // file that a rename put in its place meanwhile is locked in its turn.
  // With `make` a missing file is made (`*made` says whether this call made
  // it), for a file that is to be made anyway; without it only a regular
  // file is locked, and anything else is file not found.
  virtual int LockFile(std::string_view at, std::string_view name, bool make,
                       std::unique_ptr<DirLock>* lock, bool* made) = 0;
};

// Forwards every call to another disk, so that a test double overrides
// only the calls it is about (a failing one, say).
class DiskWrapper : public Disk {
 public:
  explicit DiskWrapper(Disk* target) : target_(target) {}
  Disk* target() const { return target_; }

  int Open(std::string_view at, std::string_view name, OpenMode mode,
           std::unique_ptr<DiskFile>* file) override {
    return target_->Open(at, name, mode, file);
  }
  int Create(std::string_view at, std::string_view name, std::uint32_t mode,
             std::unique_ptr<DiskFile>* file) override {
    return target_->Create(at, name, mode, file);
  }
  bool OpensForUpdate(std::string_view at, std::string_view name) override {
    return target_->OpensForUpdate(at, name);
  }
  bool OthersMayChange(std::string_view at, std::string_view name, std::string* why) override {
    return target_->OthersMayChange(at, name, why);
  }
  bool IsProgram(std::string_view at, std::string_view name) override {
    return target_->IsProgram(at, name);
  }
  int Stat(std::string_view at, std::string_view name, FileInfo* info) override {
    return target_->Stat(at, name, info);
  }
  int StatTarget(std::string_view at, std::string_view name, FileInfo* info) override {
    return target_->StatTarget(at, name, info);
  }
  int RealName(std::string_view at, std::string_view name, std::string* real) override {
    return target_->RealName(at, name, real);
  }
  int SetMode(std::string_view at, std::string_view name, std::uint32_t mode) override {
    return target_->SetMode(at, name, mode);
  }
  int SetOwner(std::string_view at, std::string_view name, Owner owner) override {
    return target_->SetOwner(at, name, owner);
  }
  int SetModTime(std::string_view at, std::string_view name, std::int64_t mtime) override {
    return target_->SetModTime(at, name, mtime);
  }
  int Erase(std::string_view at, std::string_view name) override {
    return target_->Erase(at, name);
  }
  int Rename(std::string_view at, std::string_view from, std::string_view to) override {
    return target_->Rename(at, from, to);
  }
  int RenameNoReplace(std::string_view at, std::string_view from, std::string_view to) override {
    return target_->RenameNoReplace(at, from, to);
  }
  int Inspect(std::string_view at, std::string_view name, FileInfo* info,
              Writers* writers) override {
    return target_->Inspect(at, name, info, writers);
  }
  int MakeDir(std::string_view at, std::string_view name) override {
    return target_->MakeDir(at, name);
  }
  int RemoveDir(std::string_view at, std::string_view name) override {
    return target_->RemoveDir(at, name);
  }
  int ListFiles(std::string_view at, std::string_view dir, FileLister& lister) override {
    return target_->ListFiles(at, dir, lister);
  }
  int EmptyDir(std::string_view at, std::string_view dir, std::string* failed) override {
    return target_->EmptyDir(at, dir, failed);
  }
  int HoldDir(std::string_view at, std::string_view dir, HoldAs as,
              std::unique_ptr<HeldDir>* held) override {
    return target_->HoldDir(at, dir, as, held);
  }
  std::uint32_t RunningUser() override { return target_->RunningUser(); }
  int FreeSpace(std::string_view at, std::string_view dir, std::uint64_t* bytes) override {
    return target_->FreeSpace(at, dir, bytes);
  }
  int LockDir(std::string_view at, std::string_view dir, std::unique_ptr<DirLock>* lock) override {
    return target_->LockDir(at, dir, lock);
  }
  int LockFile(std::string_view at, std::string_view name, bool make,
               std::unique_ptr<DirLock>* lock, bool* made) override {
    return target_->LockFile(at, name, make, lock, made);
  }

 private:
  Disk* target_;
};

// The host's own disk.
std::unique_ptr<Disk> MakeHostDisk();

#endif  // TROVEX_HOST_DISK_H_
