/*
 * Splits and joins path names as plain text, with the separator and the drive rule taken from the
 * style passed in. Nothing here asks the file system, so whether a name is a file mask or a
 * directory is judged by its spelling alone. StartDirectory and DirectoryToEnter are a pair: one
 * strips a root's separator, the other puts it back.
 */
#include "cleaner/pathstyle.h"

#include <algorithm>

namespace {

bool BareDrive(PathStyle style, std::string_view s) {
  return style.drives && s.size() == 2 && s[1] == ':';
}

}  // namespace

SearchSpec DeriveSearch(PathStyle style, std::string_view argument) {
  const std::string a(argument);
  const char sep = style.separator;
  if (BareDrive(style, a)) return {a + sep, a + sep + "*.*"};
  if (!a.empty() && a.back() == sep) return {a, a + "*.*"};
  std::size_t last = a.rfind(sep);
  std::string head = last == std::string::npos ? std::string() : a.substr(0, last + 1);
  std::string tail = last == std::string::npos ? a : a.substr(last + 1);
  bool self_or_parent = !style.drives && (tail == "." || tail == "..");
  // A dotted directory needs a trailing separator to be taken as one: "D:\OLD.BBS" is a mask in
  // "D:\".
  if (tail.find('.') != std::string::npos && !self_or_parent) return {head, a};
  return {a + sep, a + sep + "*.*"};
}

std::string ArchiveDirectory(PathStyle style, std::string_view name) {
  std::size_t last = name.rfind(style.separator);
  if (last == std::string_view::npos) return {};
  if (last == 0) return std::string(1, style.separator);
  return std::string(name.substr(0, last));
}

std::string ArchiveFileName(PathStyle style, std::string_view name) {
  std::size_t last = name.rfind(style.separator);
  return std::string(last == std::string_view::npos ? name : name.substr(last + 1));
}

std::string ZipBaseName(std::string_view name) {
  // Names shorter than four characters give an empty base, as size() - 4 would wrap around.
  return std::string(name.substr(0, name.size() < 4 ? 0 : name.size() - 4));
}

std::string StartDirectory(PathStyle style, std::string_view cwd) {
  std::string d(cwd);
  if (!d.empty() && d.back() == style.separator) d.pop_back();
  return d;
}

std::string DirectoryToEnter(PathStyle style, std::string_view dir) {
  if (BareDrive(style, dir)) return std::string(dir) + style.separator;
  if (dir.empty() && !style.drives) return std::string(1, style.separator);
  return std::string(dir);
}

std::string EnteredDirectory(PathStyle style, std::string_view current, std::string_view dir) {
  const char sep = style.separator;
  const bool drive = style.drives && dir.size() >= 2 && dir[1] == ':';
  if (drive || (!dir.empty() && dir.front() == sep)) return std::string(dir);
  std::string cur(current);
  if (dir == "..") {
    // The root is the part up to its separator ("/", "C:\\").
    std::size_t root = style.drives && cur.size() >= 2 && cur[1] == ':' ? 3 : 1;
    std::size_t last = cur.rfind(sep);
    // From "/srv" the last separator is at 0, and 0 + 1 <= 1 keeps "/". From "/srv/files" it is at
    // 4, which gives "/srv".
    if (last == std::string::npos || last + 1 <= root)
      return cur.substr(0, std::min(root, cur.size()));
    return cur.substr(0, last);
  }
  if (cur.empty() || cur.back() != sep) cur += sep;
  return cur + std::string(dir);
}
