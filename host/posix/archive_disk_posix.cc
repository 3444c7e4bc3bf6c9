/*
 * Reads archives, searches folder trees and handles free space, ownership and renames through
 * POSIX calls, turning errno into DOS numbers. An archive is opened once, checked on its open
 * descriptor, and then read by offset through an object that owns that descriptor. The tree search
 * lists one folder at a time and goes down through descriptors, not full paths, and it never
 * follows a link below or at its root.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/dos_error.h"
#include "core/wildcard.h"
#include "host/archive_disk.h"
#include "host/posix/posix_error.h"

namespace {

class HostArchiveFile : public ArchiveBytes {
 public:
  // Takes over `fd`, which the destructor closes; the size is the one seen at opening.
  HostArchiveFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~HostArchiveFile() override { close(fd_); }
  std::uint64_t Size() const override { return size_; }
  // Reads until `size` bytes are in or the file ends; a short read at the end is still true, with
  // `*got` telling how much came. In a 10-byte file, 8 bytes asked at offset 6 give 4, then 0 ends
  // the loop.
  bool ReadAt(std::uint64_t offset, void* into, std::size_t size, std::size_t* got,
              std::string* why) override {
    *got = 0;
    auto* at = static_cast<char*>(into);
    while (*got < size) {
      // pread takes its own offset and leaves the descriptor's position alone, so reads do not
      // depend on one another.
      const ssize_t n = pread(fd_, at + *got, size - *got, static_cast<off_t>(offset + *got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
      }
      if (n == 0) break;
      *got += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

// The names in the open folder `dfd`, sorted, split into regular files
// that match and folders; links and everything else are left out.
int ListFolder(int dfd, std::string_view mask, std::vector<std::string>* files,
               std::vector<std::string>* folders) {
  // closedir closes the descriptor it was given, so the listing gets a duplicate; `dfd` is still
  // needed for the folders below.
  const int listing = dup(dfd);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (d == nullptr) {
    // Saved first, since close may change errno.
    const int err = errno;
    if (listing >= 0) close(listing);
    return DosErrorFromErrno(err);
  }
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry that vanished since it was listed is skipped, not an error.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Folders are taken whatever their name; the mask applies to files alone.
    if (S_ISDIR(st.st_mode))
      folders->push_back(name);
    else if (S_ISREG(st.st_mode) && MatchesWildcard(mask, name))
      files->push_back(name);
  }
  closedir(d);
  std::sort(files->begin(), files->end());
  std::sort(folders->begin(), folders->end());
  return kDosOk;
}

// Adds this folder's matches, then those of each subfolder in turn. `prefix` is the path from the
// root: "a/" and "deep" make "a/deep/". The first error ends the search, and names found before it
// stay in `found`.
int SearchFolder(int dfd, const std::string& prefix, std::string_view mask,
                 std::vector<std::string>* found) {
  std::vector<std::string> files, folders;
  if (int rc = ListFolder(dfd, mask, &files, &folders)) return rc;
  for (const std::string& f : files) found->push_back(prefix + f);
  for (const std::string& sub : folders) {
    // O_NOFOLLOW again, because a folder may have been replaced by a link since the listing. One
    // descriptor stays open for each level of depth.
    const int sfd = openat(dfd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sfd < 0) return DosErrorFromErrno(errno);
    const int rc = SearchFolder(sfd, prefix + sub + "/", mask, found);
    close(sfd);
    if (rc) return rc;
  }
  return kDosOk;
}

}  // namespace

std::unique_ptr<ArchiveBytes> OpenArchiveFile(std::string_view path, int* error) {
  const std::string p(path);
  int fd;
  do {
    // O_NONBLOCK keeps a FIFO under this name from holding up the open; the type check below then
    // turns it away. A link as the last part of the path fails with ELOOP.
    fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *error = errno == ELOOP ? kAccessDenied : DosErrorFromErrno(errno, path);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = kAccessDenied;
    return nullptr;
  }
  return std::make_unique<HostArchiveFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

// Counts the blocks open to ordinary users, not those kept for root: 1000 blocks of 4096 bytes
// give 4096000.
int FreeSpace(std::string_view dir, std::uint64_t* bytes) {
  struct statvfs vfs;
  if (statvfs(std::string(dir).c_str(), &vfs) != 0) return DosErrorFromErrno(errno, dir);
  *bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return kDosOk;
}

Ownership OwnershipOf(std::string_view path) {
  Ownership o;
  struct stat st;
  if (lstat(std::string(path).c_str(), &st) != 0) return o;
  // The mask drops the file type and keeps permissions and set-id bits: 0100640 becomes 0640.
  o.mode = st.st_mode & 07777;
  o.user = st.st_uid;
  o.group = st.st_gid;
  o.known = true;
  return o;
}

// EPERM from the owner change is let pass, as an ordinary user may not give files away; the mode
// is set all the same.
int SetOwnership(std::string_view path, const Ownership& o) {
  const std::string p(path);
  // The owner first: a change of owner clears set-id bits.
  if (lchown(p.c_str(), o.user, o.group) != 0 && errno != EPERM)
    return DosErrorFromErrno(errno, path);
  if (chmod(p.c_str(), static_cast<mode_t>(o.mode)) != 0) return DosErrorFromErrno(errno, path);
  return kDosOk;
}

int RenameFile(std::string_view from, std::string_view to) {
  // An existing `to` is replaced in one step; a move to another file system fails.
  if (rename(std::string(from).c_str(), std::string(to).c_str()) == 0) return kDosOk;
  return DosErrorFromErrno(errno, to);
}

bool Present(std::string_view path) {
  struct stat st;
  // lstat looks at the name itself, so a link counts even when it leads nowhere.
  return lstat(std::string(path).c_str(), &st) == 0;
}

int FindInTree(std::string_view root, std::string_view mask, std::vector<std::string>* found) {
  const std::string r(root);
  const int dfd = open(r.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return DosErrorFromErrno(errno, root);
  const int rc = SearchFolder(dfd, "", mask, found);
  close(dfd);
  return rc;
}
