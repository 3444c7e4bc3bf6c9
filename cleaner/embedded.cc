// Embedded .arc and .pak archives, one scratch level at a time.
#include "cleaner/cleaner.h"
#include "cleaner/lines.h"
#include "cleaner/pathstyle.h"
#include "core/tail.h"
#include "host/dirsearch.h"

namespace {

enum Kind { kArc, kPak };

struct KindTexts {
  const char* mask;
  std::string_view found_first, found_another, zipped;
};

const KindTexts kTexts[] = {
    {"*.arc", "found embedded arc file "_cp, "found another embedded arc file "_cp,
     "embedded arc zipped.. touching datestamp.."_cp},
    {"*.pak", "found embedded pak file "_cp, "found another embedded pak file "_cp,
     "embedded pak zipped.. touching datestamp.."_cp},
};

// The unpacker failed for `name`: reported, left in place, and this level
// abandoned.
void BadEmbedded(CleanerState& s, Kind kind, bool first, const std::string& name) {
  EmptyScratch(s);
  const std::string_view cur = s.current_name;
  std::string screen1, screen2, log1, log2;
  if (kind == kArc && first) {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in archive "_cp);
    screen2 = Cat(cur, " preserved.. logged.. "_cp);
    log2 = Cat(cur, "  preserved.. ARC logged.. "_cp);
  } else if (kind == kArc) {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in arc "_cp);
    screen2 = "arc preserved.. arc logged.. "_cp;
    log2 = "ARC preserved.. arc logged.. "_cp;
  } else if (first) {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in archive "_cp);
    screen2 = Cat(cur, " pak preserved.. pak logged.. "_cp);
    log2 = Cat(cur, "  pak preserved.. pak logged.. "_cp);
  } else {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in pak "_cp);
    screen2 = log2 = "pak preserved.. pak logged.. "_cp;
  }
  s.screen->WriteLn(screen1);
  s.screen->WriteLn(screen2);
  WriteLine(s.run_log, log1);
  WriteLine(s.run_log, log2);
  ReportBadArchive(s);
  RemoveDir(s.here, kScratch);
  ChangeDir(s, "..");
}

// One phase of a level. False when an archive would not unpack and the
// level has been left.
bool ConvertKind(CleanerState& s, Kind kind) {
  Screen& scr = *s.screen;
  const KindTexts& texts = kTexts[kind];
  SearchRec rec;
  bool first = true;
  for (int rc = FindFirst(s.here, texts.mask, rec); rc == 0; rc = FindNext(rec)) {
    if (IsCleanerWorkName(rec.name)) continue;
    const std::string name = rec.name;
    const std::string base = ZipBaseName(name);
    const std::string made = Cat(base, ".ZIP");

    scr.TextColor(kLightMagenta);
    if (NameInUse(s.here, made)) {
      // Its zip would take the place of a file the archive holds already:
      // it stays as it is, and so does that file.
      scr.WriteLn(Cat("  ", name, " stays as it is: ", made, " is there already"));
      continue;
    }
    ScreenAndLog(s, Cat(first ? texts.found_first : texts.found_another, name));
    WriteLine(s.run_log, Cat("processing "_cp, name, " in "_cp, s.current_name));
    if (first) MakeDir(s.here, kScratch);

    std::string q_name, q_base;
    ChildResult unpacked{kFileNotFound, 0};
    if (QuoteForTail(name, &q_name) && QuoteForTail(base, &q_base)) {
      if (kind == kArc)
        unpacked = s.runner->Run(Cat(s.archiver_dir, s.unarchiver_name, ".EXE"),
                                 Cat(" -e ", q_name, " ", ScratchHere()));
      else
        unpacked = s.runner->Run(Cat(s.archiver_dir, "PAK.EXE"),
                                 Cat(s.pak_command, " ", q_name, " ", ScratchHere()));
    }
    if (!unpacked.ok()) {
      BadEmbedded(s, kind, first, name);
      return false;
    }

    ConvertEmbeddedArchives(s);
    Erase(s.here, name);
    // The rules name the first embedded arc's files without the leading ".\".
    const std::string pattern = ScratchMask(!(kind == kArc && first));
    ChildResult packed =
        s.runner->Run(Cat(s.archiver_dir, "PKZIP.EXE"), Cat(s.zip_command, q_base, " ", pattern));
    if (!packed.ok()) ShowArchiverFailure(s, packed);

    SetFileDate(s.here, made, s.time_word, s.date_word);
    scr.TextColor(kLightCyan);
    scr.WriteLn(texts.zipped);
    EmptyScratch(s);
    first = false;
  }
  if (!first) {
    EmptyScratch(s);
    RemoveDir(s.here, kScratch);
  }
  return true;
}

}  // namespace

void ConvertEmbeddedArchives(CleanerState& s) {
  s.screen->TextColor(kLightGreen);
  ChangeDir(s, kScratch);
  s.screen->WriteLn("checking for embedded arc files.. "_cp);
  if (!ConvertKind(s, kArc)) return;
  if (!ConvertKind(s, kPak)) return;
  ChangeDir(s, "..");
}
