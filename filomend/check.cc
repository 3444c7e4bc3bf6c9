/*
 * Reopens an upload listing after its rewrite and reports each line whose first word is a zip name
 * with no such file beside the listing. Each line passes through FirstWord, then NamesZip, then a
 * Stat in the listing's directory. The run log must still be open, since results go to both screen
 * and log.
 */
#include "filomend/check.h"

#include "host/halt.h"

namespace {

constexpr int kLightGreen = 10, kYellow = 14;

// The listing's directory with its "/", or empty when it has none.
std::string ListingDirectory(std::string_view listing) {
  // The slash is kept so that a name can be appended directly: "files/files.bbs" gives "files/",
  // "files.bbs" gives nothing.
  const std::size_t slash = listing.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(listing.substr(0, slash + 1));
}

// A file, or a link to one, stands under the name; a directory is none.
bool FileThere(const DiskDir& at, const std::string& name) {
  FileInfo info;
  // A failed Stat counts as not there, whatever its error.
  return at.disk->Stat(at.path, name, &info) == kDosOk && info.kind != FileKind::kDirectory &&
         info.kind != FileKind::kOther;
}

}  // namespace

std::string_view FirstWord(std::string_view line) {
  const std::size_t from = line.find_first_not_of(' ');
  if (from == std::string_view::npos) return {};
  const std::size_t to = line.find(' ', from);
  return line.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

bool NamesZip(std::string_view word) {
  // Keeps the unsigned size() - 4 from wrapping, and turns down a bare ".ZIP".
  if (word.size() < 5) return false;
  const std::string_view ext = word.substr(word.size() - 4);
  return ext == ".ZIP" || ext == ".zip";
}

std::int64_t CheckListedZips(FilomendState& st) {
  const std::string dir = ListingDirectory(st.listing_name);
  TextFile listing;
  // Read in its held directory; named as it was given.
  const std::string& path = st.listing_path.empty() ? st.listing_name : st.listing_path;
  if (int rc = TryReset(listing, st.here, path)) RunTimeError(rc, Where("open", st.listing_name));
  listing.name = st.listing_name;
  Screen& scr = *st.screen;
  std::int64_t missing = 0;
  std::string spill;
  while (!Eof(listing)) {
    SafePoint();
    const std::string_view word = FirstWord(ReadLongLine(listing, spill));
    if (!NamesZip(word) || FileThere(st.here, dir + std::string(word))) continue;
    const std::string line = "listed but missing: " + std::string(word);
    scr.TextColor(kYellow);
    scr.WriteLn(line);
    WriteLine(st.log, line);
    // Counts lines, not names: a missing zip listed twice is reported twice.
    ++missing;
  }
  Close(listing);
  // Also the outcome when the listing names no zip.
  if (missing == 0) {
    scr.TextColor(kLightGreen);
    scr.WriteLn("every listed zip is there");
    WriteLine(st.log, "every listed zip is there");
  }
  return missing;
}
