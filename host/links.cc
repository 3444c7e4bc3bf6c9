/*
 * Walks a path part by part and records each symbolic link it meets. The parts still to visit wait
 * in a queue; a link's text is split and put at its front. The walk ends when the queue is empty,
 * a lookup fails, or a link's text cannot be read or may no longer be.
 */
#include "host/links.h"

#include <deque>

namespace {

constexpr int kMaxLinks = 40;

std::deque<std::string> Split(std::string_view path) {
  std::deque<std::string> parts;
  // Empty parts are dropped, so "a//b/" gives a and b.
  for (std::size_t from = 0; from <= path.size();) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    if (slash > from) parts.emplace_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return parts;
}

std::string Join(const std::string& dir, std::string_view name) {
  return (dir.ends_with('/') ? dir : dir + "/") + std::string(name);
}

// Where `cur` (a directory without links) has its parent; the root is its own.
std::string Parent(const std::string& cur) {
  const std::size_t slash = cur.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : cur.substr(0, slash);
}

}  // namespace

std::vector<LinkOnTheWay> LinksOnTheWay(Disk& disk, Links* links, std::string_view at,
                                        std::string_view name) {
  std::vector<LinkOnTheWay> met;
  if (name.empty()) return met;
  // `cur` is always a directory reached without links, so ".." is lexical.
  std::string cur = name.front() == '/' ? std::string("/") : std::string(at);
  // A relative name needs an absolute `at`; without one nothing is looked up.
  if (cur.empty() || cur.front() != '/') return met;
  std::deque<std::string> rest = Split(name);
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      cur = Parent(cur);
      continue;
    }
    const std::string next = Join(cur, part);
    FileInfo info;
    if (disk.Stat("/", next, &info) != kDosOk) break;
    if (info.kind != FileKind::kLink) {
      cur = next;
      continue;
    }
    // Recorded before the limit is checked, so a 41st link is still listed but its text is not
    // read.
    met.push_back({next, info.owner});
    std::string text;
    if (links == nullptr || met.size() > kMaxLinks || links->ReadLink("/", next, &text) != kDosOk ||
        text.empty())
      break;
    const std::deque<std::string> target = Split(text);
    // With /a/dir saying "real" and "file" still to visit, the queue becomes real, file. `cur`
    // stays /a, where a relative text starts.
    rest.insert(rest.begin(), target.begin(), target.end());
    if (text.front() == '/') cur = "/";
  }
  return met;
}
