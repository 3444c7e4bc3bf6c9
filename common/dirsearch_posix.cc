#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/dirsearch.h"
#include "common/host.h"

namespace {

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// '*' and '?' over the whole name, with the usual backtracking to the last star.
bool Glob(std::string_view p, std::string_view n) {
  std::size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || (p[pi] != '*' && Fold(p[pi]) == Fold(n[ni])))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  if (name.empty()) return false;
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
