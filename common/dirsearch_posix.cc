/*
 * Finds files by DOS wildcards and empties directories on a POSIX host. FindFirst splits a mask
 * into directory and pattern, collects the matching regular files with their DOS times, sorts them
 * by name and hands out the first through FindNext, which then walks the lists in the SearchRec
 * without touching the disk. EmptyDirectory deletes what a directory holds but keeps the directory
 * itself, recursing through open descriptors and not through symbolic links.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/dirsearch.h"
#include "common/host.h"

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// '*' and '?' over the whole name, with the usual backtracking to the last star.
bool Glob(std::string_view p, std::string_view n) {
  // star is the last '*' seen, mark the place in the name where its match ends so far.
  std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && Fold(p[pi]) == Fold(n[ni])))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      // Lets the star take one more character and retries: '*ab' on 'aab' first fails at the
      // second 'a', then matches with mark at 1.
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

// Empties the directory open as `dfd` (named `path` for the report); the
// descriptor is closed.
int EmptyOpenDirectory(int dfd, const std::string& path, std::string* failed) {
  // On success d takes over dfd, and closedir below closes both.
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    close(dfd);
    *failed = path;
    return DosErrorFromErrno(errno, path);
  }
  // The names are gathered first because deleting entries while readdir is running may upset the
  // listing.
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
      // O_NOFOLLOW makes the open fail if the name became a link since the fstatat, so the
      // deletion stays inside the tree.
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

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  if (name.empty()) return false;
  // A final '.*' also fits names without a dot: 'READ*.*' finds 'README'. A final '.' fits nothing
  // but such names, so 'READ*.' finds 'README' and not 'README.TXT'.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*") {
    if (Glob(pattern, name)) return true;
    return name.find('.') == std::string_view::npos &&
           Glob(pattern.substr(0, pattern.size() - 2), name);
  }
  if (!pattern.empty() && pattern.back() == '.')
    return name.find('.') == std::string_view::npos &&
           Glob(pattern.substr(0, pattern.size() - 1), name);
  return Glob(pattern, name);
}

int FindFirst(std::string_view mask, SearchRec& rec) {
  rec = SearchRec{};
  std::size_t slash = mask.rfind('/');
  std::string dir, pattern;
  if (slash == std::string_view::npos) {
    dir = ".";
    pattern = std::string(mask);
  } else {
    dir = slash == 0 ? std::string("/") : std::string(mask.substr(0, slash));
    pattern = std::string(mask.substr(slash + 1));
  }

  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return kPathNotFound;
    return DosErrorFromErrno(err, dir);
  }
  int dfd = dirfd(d);
  std::vector<std::pair<std::string, DosFileTime>> found;
  while (dirent* e = readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == ".." || !MatchesWildcard(pattern, n)) continue;
    struct stat st;
    // Links are not followed, so a link to a file is left out, as are folders.
    if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    found.emplace_back(std::string(n), DosFromUnix(st.st_mtime));
  }
  closedir(d);
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, stamp] : found) {
    rec.matches.push_back(std::move(name));
    rec.stamps.push_back(stamp);
  }
  return FindNext(rec);
}

int FindNext(SearchRec& rec) {
  if (rec.next >= rec.matches.size()) return kNoMoreFiles;
  rec.name = rec.matches[rec.next];
  rec.stamp = rec.stamps[rec.next];
  ++rec.next;
  return kDosOk;
}

int EmptyDirectory(std::string_view dir, std::string* failed) {
  std::string path(dir);
  int dfd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    // A missing path, a plain file or a link counts as nothing to empty, not as an error.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return kDosOk;
    *failed = path;
    return DosErrorFromErrno(errno, path);
  }
  return EmptyOpenDirectory(dfd, path, failed);
}
