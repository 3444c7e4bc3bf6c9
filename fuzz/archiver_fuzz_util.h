// What the fuzz targets of the archiver program share: a scratch folder of
// their own to unpack into, emptied after each input, and a look at what an
// unpack left there.
#ifndef TROVEX_FUZZ_ARCHIVER_FUZZ_UTIL_H_
#define TROVEX_FUZZ_ARCHIVER_FUZZ_UTIL_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/paths.h"
#include "fuzz/fuzz_util.h"

namespace fuzz {

class Scratch {
 public:
  Scratch() {
    char path[] = "/tmp/trovex-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(path) != nullptr);
    path_ = path;
    fd_ = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    FUZZ_CHECK(fd_ >= 0);
  }
  ~Scratch() {
    Clear();
    close(fd_);
    rmdir(path_.c_str());
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  int fd() const { return fd_; }

  void Put(const std::string& name, std::string_view bytes) const {
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  // Everything in it goes.
  void Clear() const {
    DIR* d = fdopendir(dup(fd_));
    FUZZ_CHECK(d != nullptr);
    rewinddir(d);  // the copy shares the offset the last listing left
    std::vector<std::string> names;
    while (const dirent* e = readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        names.emplace_back(e->d_name);
    closedir(d);
    for (const std::string& n : names) archiver::RemoveTree(fd_, n.c_str());
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// What lies below `path`, links not followed: relative path -> "f" and the
// bytes, "d", "l" and the target.
inline void TreeOf(int dir, const std::string& prefix, std::map<std::string, std::string>* out) {
  DIR* d = fdopendir(dup(dir));
  FUZZ_CHECK(d != nullptr);
  rewinddir(d);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    FUZZ_CHECK(fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
    const std::string path = prefix + name;
    if (S_ISDIR(st.st_mode)) {
      (*out)[path] = "d";
      const int sub = archiver::OpenFolder(dir, name.c_str());
      FUZZ_CHECK(sub >= 0);
      TreeOf(sub, path + "/", out);
      close(sub);
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
      FUZZ_CHECK(n >= 0);
      (*out)[path] = "l" + std::string(target, static_cast<std::size_t>(n));
    } else {
      FUZZ_CHECK(S_ISREG(st.st_mode));
      const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      FUZZ_CHECK(fd >= 0);
      std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
      FUZZ_CHECK(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
      close(fd);
      (*out)[path] = "f" + bytes;
    }
  }
  closedir(d);
}

inline std::map<std::string, std::string> TreeOf(const Scratch& s, const std::string& name) {
  std::map<std::string, std::string> out;
  const int fd = archiver::OpenFolder(s.fd(), name.c_str());
  if (fd < 0) return out;
  TreeOf(fd, "", &out);
  close(fd);
  return out;
}

// An unpack that failed, saying `why`, left nothing of the archive in its
// target.
inline void ExpectNothingLeft(const Scratch& s, const std::string& target, const std::string& why) {
  const std::map<std::string, std::string> left = TreeOf(s, target);
  for (const auto& [path, what] : left) std::fprintf(stderr, "left: %s\n", path.c_str());
  if (!left.empty()) std::fprintf(stderr, "the call failed: %s\n", why.c_str());
  FUZZ_CHECK(left.empty());
}

}  // namespace fuzz

#endif  // TROVEX_FUZZ_ARCHIVER_FUZZ_UTIL_H_
