#include "cleaner/worklist.h"

#include <set>

#include "cleaner/lines.h"
#include "cleaner/loose.h"
#include "cleaner/pathstyle.h"
#include "cleaner/setaside.h"
#include "core/cp437.h"
#include "core/window.h"
#include "host/dirsearch.h"
#include "host/stop_note.h"

namespace {

// A DOS word written as the signed number the reader gives back exactly.
Text SignedWord(std::uint16_t w) { return Decimal(static_cast<std::int16_t>(w)); }

// The extension is "zip" in any case, after a dot and a name in front.
bool HasZipExtension(std::string_view name) {
  if (name.size() < 5) return false;
  return LowerStr(Text(name.substr(name.size() - 4))) == ".zip";
}

// The names the work list is made of; the search passes over the others
// before it looks at them.
bool ListedName(std::string_view name) { return !IsCleanerWorkName(name) && HasZipExtension(name); }
// With --loose, the .arc and .pak archives beside them too.
bool ListedWithLoose(std::string_view name) {
  return ListedName(name) || (!IsCleanerWorkName(name) && IsLooseName(name));
}

// A path the work list cannot give back as it was written: too long for a
// line that is read back as a text, or holding a line end or an end-of-text
// mark.
bool FitsWorkList(std::string_view path) {
  if (path.size() > kMaxText) return false;
  for (char c : path)
    if (c == '\r' || c == '\n' || c == 26) return false;
  return true;
}

constexpr std::string_view kMissingDirectory = "the sons of bits don't exist gizmonut..!"_cp;

void ShowMissingDirectory(CleanerState& s) {
  Screen& scr = *s.screen;
  OpenWindow(scr, 9, 10, 3, 60, 143, 94, 3, 8, 2, 1);
  WindowText(scr, 1, kMissingDirectory);
  scr.Flush();
  // The key is left for the shell to read.
  if (s.keyboard->HasKeyboard()) s.keyboard->WaitForKey();
  CloseWindow(scr);
}

// The directory an argument's archives are in, as the host finally names
// it, so that two arguments reaching one archive list it once: two jobs
// must never work on one archive.
std::string RealDirectory(const CleanerState& s, const SearchSpec& search) {
  const std::string dir = search.prefix.empty() ? std::string(".") : search.prefix;
  std::string real;
  if (s.disk->RealName(s.here.path, dir, &real) != 0) real = FromStart(s.settings, dir);
  return real;
}

// One argument's archives, appended to the open work list.
void ListArchives(CleanerState& s, TextFile& list, const SearchSpec& search,
                  std::set<std::string>& listed) {
  Screen& scr = *s.screen;
  const std::string real_dir = RealDirectory(s, search);
  const bool dry = s.settings.dry_run;
  SearchRec rec;
  const NameFilter listed_name = s.settings.loose ? ListedWithLoose : ListedName;
  for (int rc = FindFirst(s.here, search.mask, rec, listed_name); rc == 0; rc = FindNext(rec)) {
    std::string path = Cat(search.prefix, rec.name);
    if (!FitsWorkList(path)) {
      int color = scr.text_attr() & 15;
      scr.TextColor(kLightRed);
      scr.WriteLn(Cat("  not listed, the name cannot stand in the work list: ", path));
      scr.TextColor(color);
      continue;
    }
    if (!listed.insert(Cat(real_dir, "/", rec.name)).second) continue;
    scr.WriteLn(path);
    ++s.tally.listed;
    if (dry) {
      s.dry_list.push_back({Text(path), rec.stamp.time, rec.stamp.date});
      continue;
    }
    WriteLine(list, path);
    WriteLine(list, SignedWord(rec.stamp.time));
    WriteLine(list, SignedWord(rec.stamp.date));
  }
}

}  // namespace

SearchSpec SearchFor(const CleanerState& s, const Text& argument) {
  SearchSpec search = DeriveSearch(kHostStyle, argument);
  FileInfo info;
  // "files.orig" is a directory when there is one of that name.
  if (search.mask == argument.str() && s.disk->StatTarget(s.here.path, argument, &info) == 0 &&
      info.kind == FileKind::kDirectory)
    search = DeriveSearch(kHostStyle, Cat(argument, "/"));
  return search;
}

void BuildWorkList(CleanerState& s, const std::vector<Text>& arguments) {
  Screen& scr = *s.screen;
  scr.ClrScr();
  s.settings.arguments_code = 0;
  std::vector<SearchSpec> found;
  for (const Text& argument : arguments) {
    SearchSpec search = SearchFor(s, argument);
    if (int rc = FindAny(s.here, search.mask); rc != 0) {
      ShowMissingDirectory(s);
      // An existing directory that held nothing to clean is a job done, a
      // missing or unreadable one is not.
      const int code = rc == kNoMoreFiles ? 0 : 1;
      if (code != 0 && s.settings.arguments_code == 0) s.settings.arguments_code = code;
      if (code != 0) NoteStop("cleaner", {Cat(kMissingDirectory, " (", argument, ")")});
      continue;
    }
    found.push_back(std::move(search));
  }
  if (found.empty()) {
    NormalCursor(scr);
    Stop(s, s.settings.arguments_code);
  }

  // A dry run keeps its list in memory and writes no work list.
  const bool dry = s.settings.dry_run;
  TextFile list;
  if (!dry) Rewrite(list, s.here, WorkListPath(s.settings));
  std::set<std::string> listed;
  // The listing is one burst of lines, sent in a few writes.
  scr.HoldOutput();
  for (const SearchSpec& search : found) ListArchives(s, list, search, listed);
  scr.TextColor(kWhite);
  scr.Write("════════════found═════════════"_cp);
  scr.ReleaseOutput();
  if (!dry) Close(list);
}

void BuildWorkList(CleanerState& s, const Text& argument) {
  BuildWorkList(s, std::vector<Text>{argument});
}
