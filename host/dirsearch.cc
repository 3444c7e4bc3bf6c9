/*
 * Searches a directory by reading it once: FindFirst splits the mask, gathers the matches in the
 * caller's record and sorts them, and FindNext hands them out from there without asking the disk
 * again. FindAny matches names the same way but ends the listing at the first hit and keeps none.
 */
#include "host/dirsearch.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/dos_error.h"
#include "core/wildcard.h"
#include "host/clock.h"

namespace {

// The directory and the wildcard name of a mask.
std::pair<std::string, std::string> SplitMask(std::string_view mask) {
  // "*.arc" gives "." and "*.arc"; "/U*.ZIP" gives "/", as the part before its slash is empty and
  // would name no directory.
  std::size_t slash = mask.rfind('/');
  if (slash == std::string_view::npos) return {".", std::string(mask)};
  return {slash == 0 ? std::string("/") : std::string(mask.substr(0, slash)),
          std::string(mask.substr(slash + 1))};
}

// Names are kept in blocks of this size; a name is at most 255 bytes.
constexpr std::size_t kNameBlock = 1 << 16;

const char* MatchName(const SearchRec& rec, const SearchRec::Match& m) {
  // An `at` of 0x00020010 is byte 16 of the third block. The name's closing NUL lets the pointer
  // serve as a C string.
  return rec.names[m.at >> 16].data() + (m.at & 0xFFFF);
}

// The names a search lists: matched (and filtered) first, so that the
// disk looks at no other.
class Matcher : public FileLister {
 public:
  Matcher(std::string pattern, NameFilter want) : pattern_(std::move(pattern)), want_(want) {}
  bool Wanted(std::string_view name) override {
    // The caller's filter is asked only about names that already fit the wildcard.
    return MatchesWildcard(pattern_, name) && (want_ == nullptr || want_(name));
  }

 private:
  std::string pattern_;
  NameFilter want_;
};

// Keeps every match, its name in the search's blocks.
class Collector final : public Matcher {
 public:
  Collector(std::string pattern, NameFilter want, SearchRec* rec)
      : Matcher(std::move(pattern), want), rec_(rec) {}
  bool Found(std::string_view name, std::int64_t mtime) override {
    const std::size_t size = name.size() + 1;
    // A name that does not fit whole, with its NUL, starts a new block. So each name begins below
    // 65536 and its offset fits the low 16 bits of `at`.
    if (rec_->names.empty() || rec_->names.back().size() + size > kNameBlock) {
      rec_->names.emplace_back();
      rec_->names.back().reserve(kNameBlock);
    }
    std::string& block = rec_->names.back();
    // Noted before the name is appended, while the block's size is still the place where the name
    // will begin.
    rec_->matches.push_back(
        {static_cast<std::uint32_t>((rec_->names.size() - 1) << 16 | block.size()),
         DosFromUnix(static_cast<std::time_t>(mtime))});
    block.append(name);
    block.push_back('\0');
    return true;
  }

 private:
  SearchRec* rec_;
};

// Stops at the first match.
class FirstMatch final : public Matcher {
 public:
  using Matcher::Matcher;
  bool Found(std::string_view, std::int64_t) override {
    found = true;
    // Tells the disk to end the listing.
    return false;
  }
  bool found = false;
};

}  // namespace

int FindFirst(const DiskDir& at, std::string_view mask, SearchRec& rec, NameFilter want) {
  // Emptied first, so that after a failed listing FindNext has nothing left of an earlier search
  // to give.
  rec = SearchRec{};
  auto [dir, pattern] = SplitMask(mask);
  Collector collect(pattern, want, &rec);
  if (int rc = at.disk->ListFiles(at.path, dir, collect)) return rc;
  // Only the small match entries move; the names stay where they are. strcmp orders by bytes, so
  // capitals come before small letters.
  std::sort(rec.matches.begin(), rec.matches.end(),
            [&rec](const SearchRec::Match& a, const SearchRec::Match& b) {
              return std::strcmp(MatchName(rec, a), MatchName(rec, b)) < 0;
            });
  return FindNext(rec);
}

int FindNext(SearchRec& rec) {
  // At the end `next` stays put, so further calls give the same answer, and `rec` keeps the last
  // match's name and time.
  if (rec.next >= rec.matches.size()) return kNoMoreFiles;
  const SearchRec::Match& m = rec.matches[rec.next++];
  rec.name.assign(MatchName(rec, m));
  rec.stamp = m.stamp;
  return kDosOk;
}

int FindAny(const DiskDir& at, std::string_view mask) {
  auto [dir, pattern] = SplitMask(mask);
  FirstMatch first(pattern, nullptr);
  if (int rc = at.disk->ListFiles(at.path, dir, first)) return rc;
  return first.found ? kDosOk : kNoMoreFiles;
}
