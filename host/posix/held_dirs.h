// The directories this process holds open (Disk::HoldDir), process-wide:
// a name at or below one is looked up from its descriptor, one component
// at a time and without following a link, never along its path again.
#ifndef TROVEX_HOST_POSIX_HELD_DIRS_H_
#define TROVEX_HOST_POSIX_HELD_DIRS_H_

#include <fcntl.h>
#include <limits.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

// `path` (the host's form of a name, absolute or from the current
// directory) made absolute, with no ".", ".." or doubled "/" left; the
// root is the empty text. False when it does not fit in `cap` bytes.
// Allocates nothing. The current directory is named as it was entered
// (NoteCurrentDir) or first seen, while it stays the same directory.
bool NormalPath(const char* path, char* out, std::size_t cap);

// The current directory was just entered by the normal path `normal`
// (null: by a name not known), which names it for relative names while it
// is the current directory, whatever takes that name meanwhile.
void NoteCurrentDir(const char* normal);

// Registers the directory open as `fd` under the normal path `path`; the
// registry owns `fd` from then on. The same path may be held more than
// once: the latest hold counts until it is let go. Returns the hold's key.
std::uint64_t HoldPath(std::string_view path, int fd);
// Lets the hold `key` go and closes its descriptor.
void LetGo(std::uint64_t key);

// Where a name is acted on: the directory it is in, as a descriptor, and
// the last component, to hand to the *at calls. Not below any held
// directory it is the current directory's AT_FDCWD and the path itself.
// Allocates nothing, so a halt hook may use it.
class HeldPlace {
 public:
  // What the name is: an entry of its directory, for the calls on names
  // (erase, rename, make, open); or the object itself, which may be a
  // held directory (its leaf is then ".").
  enum Kind { kEntry, kObject };
  HeldPlace(const char* path, Kind kind);
  ~HeldPlace();
  HeldPlace(const HeldPlace&) = delete;
  HeldPlace& operator=(const HeldPlace&) = delete;

  // The DOS number of a walk that failed (a link or a missing directory
  // on the way: path not found), else 0.
  int error() const { return error_; }
  bool held() const { return held_; }
  int dir() const { return held_ ? fd_ : AT_FDCWD; }
  const char* leaf() const { return leaf_; }
  // O_NOFOLLOW where the leaf is below a held directory, else 0.
  int nofollow() const { return held_ ? O_NOFOLLOW : 0; }
  // The normal path, when held.
  std::string_view normal() const { return {normal_, size_}; }

 private:
  int Walk(const char* rest, std::size_t size);

  bool held_ = false;
  int fd_ = -1;
  int error_ = 0;
  const char* leaf_;
  std::size_t size_ = 0;
  char normal_[PATH_MAX];
};

// The directory `path` as a descriptor to enter (fchdir) where it is at or
// below a held one: 0 with the descriptor in `*fd` (-1 where it is not
// held, and the path is entered as it stands), or the DOS number of why
// it cannot be entered.
int HeldDirToEnter(const char* path, int* fd);

#endif  // TROVEX_HOST_POSIX_HELD_DIRS_H_
