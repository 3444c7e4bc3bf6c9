#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "core/dos_error.h"
#include "core/wildcard.h"
#include "host/clock.h"
#include "host/dirsearch.h"
#include "host/posix/posix_error.h"

namespace {

// Empties the directory open as `dfd` (named `path` for the report); the
// descriptor is closed.
int EmptyOpenDirectory(int dfd, const std::string& path, std::string* failed) {
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    *failed = path;
    return DosErrorFromErrno(errno, path);
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  int rc = kDosOk;
  for (const std::string& n : names) {
    std::string sub = path + "/" + n;
    struct stat st;
    if (fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone already
    if (S_ISDIR(st.st_mode)) {
      int child = openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        *failed = sub;
        rc = DosErrorFromErrno(errno, sub);
        break;
      }
      rc = EmptyOpenDirectory(child, sub, failed);
      if (rc != kDosOk) break;
      if (unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0) {
        *failed = sub;
        rc = DosErrorFromErrno(errno, sub);
        break;
      }
    } else if (unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) {
      *failed = sub;
      rc = DosErrorFromErrno(errno, sub);
      break;
    }
  }
  closedir(d);
  return rc;
}

}  // namespace

namespace {

// The directory and the wildcard name of a mask.
std::pair<std::string, std::string> SplitMask(std::string_view mask) {
  std::size_t slash = mask.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(mask)};
  return {slash == 0 ? std::string("/") : std::string(mask.substr(0, slash)),
          std::string(mask.substr(slash + 1))};
}

// Names are kept in blocks of this size; a name is at most 255 bytes.
constexpr std::size_t kNameBlock = 1 << 16;

const char* MatchName(const SearchRec& rec, const SearchRec::Match& m) {
  return rec.names[m.at >> 16].data() + (m.at & 0xFFFF);
}

int OpenSearch(const std::string& dir, DIR** d) {
  *d = opendir(dir.c_str());
  if (*d != nullptr) return kDosOk;
  int err = errno;
  if (err == ENOENT || err == ENOTDIR) return kPathNotFound;
  return DosErrorFromErrno(err, dir);
}

// The next entry of `d` that the search lists, with its time; null at the
// end. Names are matched (and filtered) first; the entry's type, where the
// directory tells it, spares a look at every directory and link; a regular
// file is looked at for its time, and to be sure it still is one.
dirent* NextMatch(DIR* d, const std::string& pattern, NameFilter want, DosFileTime* stamp) {
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !MatchesWildcard(pattern, n)) continue;
    if (want != nullptr && !want(n)) continue;
    if (e->d_type != DT_REG && e->d_type != DT_UNKNOWN) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    *stamp = DosFromUnix(st.st_mtime);
    return e;
  }
  return nullptr;
}

}  // namespace

int FindFirst(std::string_view mask, SearchRec& rec, NameFilter want) {
  rec = SearchRec{};
  auto [dir, pattern] = SplitMask(mask);
  DIR* d;
  if (int rc = OpenSearch(dir, &d)) return rc;
  DosFileTime stamp;
  while (dirent* e = NextMatch(d, pattern, want, &stamp)) {
    std::size_t size = std::strlen(e->d_name) + 1;
    if (rec.names.empty() || rec.names.back().size() + size > kNameBlock) {
      rec.names.emplace_back();
      rec.names.back().reserve(kNameBlock);
    }
    std::string& block = rec.names.back();
    rec.matches.push_back(
        {static_cast<std::uint32_t>((rec.names.size() - 1) << 16 | block.size()), stamp});
    block.append(e->d_name, size);
  }
  closedir(d);
  std::sort(rec.matches.begin(), rec.matches.end(),
            [&rec](const SearchRec::Match& a, const SearchRec::Match& b) {
              return std::strcmp(MatchName(rec, a), MatchName(rec, b)) < 0;
            });
  return FindNext(rec);
}

int FindNext(SearchRec& rec) {
  if (rec.next >= rec.matches.size()) return kNoMoreFiles;
  const SearchRec::Match& m = rec.matches[rec.next++];
  rec.name.assign(MatchName(rec, m));
  rec.stamp = m.stamp;
  return kDosOk;
}

int FindAny(std::string_view mask) {
  auto [dir, pattern] = SplitMask(mask);
  DIR* d;
  if (int rc = OpenSearch(dir, &d)) return rc;
  DosFileTime stamp;
  bool found = NextMatch(d, pattern, nullptr, &stamp) != nullptr;
  closedir(d);
  return found ? kDosOk : kNoMoreFiles;
}

int EmptyDirectory(std::string_view dir, std::string* failed) {
  std::string path(dir);
  int dfd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return kDosOk;
    *failed = path;
    return DosErrorFromErrno(errno, path);
  }
  return EmptyOpenDirectory(dfd, path, failed);
}
