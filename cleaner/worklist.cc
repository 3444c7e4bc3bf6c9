#include "cleaner/worklist.h"

#include "cleaner/lines.h"
#include "cleaner/loose.h"
#include "cleaner/pathstyle.h"
#include "cleaner/setaside.h"
#include "core/cp437.h"
#include "core/window.h"
#include "host/dirsearch.h"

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

// `search_rc` is what the search said: an existing directory that held
// nothing to clean is a job done, a missing or unreadable one is not.
[[noreturn]] void ShowMissingDirectory(CleanerState& s, int search_rc) {
  Screen& scr = *s.screen;
  OpenWindow(scr, 9, 10, 3, 60, 143, 94, 3, 8, 2, 1);
  WindowText(scr, 1, "the sons of bits don't exist gizmonut..!"_cp);
  scr.Flush();
  // The key is left for the shell to read.
  if (s.keyboard->HasKeyboard()) s.keyboard->WaitForKey();
  CloseWindow(scr);
  NormalCursor(scr);
  Stop(s, search_rc == kNoMoreFiles ? 0 : 1);
}

}  // namespace

void BuildWorkList(CleanerState& s, const Text& argument) {
  Screen& scr = *s.screen;
  scr.ClrScr();
  SearchSpec search = DeriveSearch(kHostStyle, argument);

  if (int rc = FindAny(s.here, search.mask); rc != 0) ShowMissingDirectory(s, rc);

  TextFile list;
  Rewrite(list, s.here, WorkListPath(s.settings));
  SearchRec rec;
  // The listing is one burst of lines, sent in a few writes.
  scr.HoldOutput();
  const NameFilter listed = s.settings.loose ? ListedWithLoose : ListedName;
  for (int rc = FindFirst(s.here, search.mask, rec, listed); rc == 0; rc = FindNext(rec)) {
    std::string path = Cat(search.prefix, rec.name);
    if (!FitsWorkList(path)) {
      int color = scr.text_attr() & 15;
      scr.TextColor(kLightRed);
      scr.WriteLn(Cat("  not listed, the name cannot stand in the work list: ", path));
      scr.TextColor(color);
      continue;
    }
    scr.WriteLn(path);
    WriteLine(list, path);
    WriteLine(list, SignedWord(rec.stamp.time));
    WriteLine(list, SignedWord(rec.stamp.date));
  }
  scr.TextColor(kWhite);
  scr.Write("════════════found═════════════"_cp);
  scr.ReleaseOutput();
  Close(list);
}
