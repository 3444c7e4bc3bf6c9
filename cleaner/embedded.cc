// A level's whole tree is searched, its folders too; each archive found is
// unpacked into the next level, converted there in turn, and packed into a
// zip of its base name in its place, which is then checked against the
// archive's own member list.
#include "cleaner/embedded.h"

#include "cleaner/badarchive.h"
#include "cleaner/lines.h"
#include "cleaner/members.h"
#include "cleaner/pack.h"
#include "cleaner/pathstyle.h"
#include "core/cp437.h"
#include "core/tail.h"
#include "host/archive_disk.h"
#include "host/dirsearch.h"
#include "host/halt.h"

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

// One archive found in a level's tree, the `first` of its kind there.
struct Found {
  Kind kind;
  int level;
  bool first;
  std::string name;  // its path in the level's tree
  std::string path;  // its path from the start
};

// The unpacker failed for the archive: reported, left in place, and this
// level abandoned.
void BadEmbedded(Cycle& c, const Found& f) {
  EmptyLevel(c, f.level + 1);
  const std::string_view cur = c.entry.current_name;
  const std::string& name = f.name;
  std::string screen1, screen2, log1, log2;
  if (f.kind == kArc && f.first) {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in archive "_cp);
    screen2 = Cat(cur, " preserved.. logged.. "_cp);
    log2 = Cat(cur, "  preserved.. ARC logged.. "_cp);
  } else if (f.kind == kArc) {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in arc "_cp);
    screen2 = "arc preserved.. arc logged.. "_cp;
    log2 = "ARC preserved.. arc logged.. "_cp;
  } else if (f.first) {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in archive "_cp);
    screen2 = Cat(cur, " pak preserved.. pak logged.. "_cp);
    log2 = Cat(cur, "  pak preserved.. pak logged.. "_cp);
  } else {
    screen1 = log1 = Cat("bad archive file "_cp, name, " in pak "_cp);
    screen2 = log2 = "pak preserved.. pak logged.. "_cp;
  }
  c.screen().WriteLn(screen1);
  c.screen().WriteLn(screen2);
  c.out.Log(log1);
  c.out.Log(log2);
  ReportBadArchive(c, f.level + 1);
  RemoveDir(c.here, ScratchLevel(c.entry, f.level + 1));
}

// Reads the member list of the embedded archive `path`.
bool ReadList(Cycle& c, const std::string& path, MemberTable* table, std::string* why) {
  int error = 0;
  std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(c.here, path, &error);
  if (!file) *why = Cat("cannot be opened (error ", std::to_string(error), ")");
  return file && ReadEmbeddedMembers(*file, table, why);
}

// How the work on one archive found ended.
enum class Step {
  kConverted,  // its zip is in its place
  kBad,        // reported; the level ends, done
  kEnded,      // the level ends otherwise than done: `end` says how
};

// Reads its member list, checks the room and unpacks it into the next level.
Step Unpack(Cycle& c, const Found& f, MemberTable* list, std::string* why, LevelEnd* end) {
  const std::string into = ScratchLevel(c.entry, f.level + 1);
  std::string unreadable;
  if (!ReadList(c, f.path, list, &unreadable)) {
    ScreenAndLog(c, Cat("  member table unreadable.. ", f.name, ": ", unreadable));
    BadEmbedded(c, f);
    return Step::kBad;
  }
  std::uint64_t free = 0;
  if (!c.out.RoomToUnpack(into, list->unpacked_size, &free)) {
    *why = Cat(f.name, " unpacks to ", std::to_string(list->unpacked_size), " bytes, ",
               std::to_string(free), " are free");
    *end = LevelEnd::kDoesNotFit;
    return Step::kEnded;
  }

  const RunSettings& set = c.settings;
  std::string q_path, q_base;
  ChildResult unpacked{kFileNotFound, 0};
  const std::string unpacker = f.kind == kArc ? Cat(set.archiver_dir, set.unarchiver_name, ".EXE")
                                              : Cat(set.archiver_dir, "PAK.EXE");
  const bool passed = QuoteForTail(f.path, &q_path) && QuoteForTail(ZipBaseName(f.path), &q_base);
  if (passed) {
    const std::string target = Cat(" ./", into);
    unpacked = f.kind == kArc
                   ? c.out.RunArchiver(unpacker, Cat(" -e ", q_path, target), false)
                   : c.out.RunArchiver(unpacker, Cat(set.pak_command, " ", q_path, target), false);
  }
  if (unpacked.ok()) return Step::kConverted;
  if (DoesNotFitOrStops(unpacked, unpacker, Cat("unpack ", f.path), why)) {
    *end = LevelEnd::kDoesNotFit;
    return Step::kEnded;
  }
  if (passed)
    LogArchiverFailure(c, unpacker, unpacked);
  else
    c.out.Log(Cat("  archiver said nothing: the name cannot be passed to it: ", f.name));
  BadEmbedded(c, f);
  return Step::kBad;
}

// The archive unpacked, its own embedded archives converted, packed into a
// zip in its place and checked.
Step Convert(Cycle& c, const Found& f, std::vector<ConvertedArchive>* converted, std::string* why,
             LevelEnd* end) {
  MemberTable list;
  if (Step step = Unpack(c, f, &list, why, end); step != Step::kConverted) return step;

  std::vector<ConvertedArchive> inner;
  *end = ConvertEmbeddedArchives(c, f.level + 1, &inner, why);
  if (*end != LevelEnd::kDone) return Step::kEnded;
  Erase(c.here, f.path);

  const std::string into = ScratchLevel(c.entry, f.level + 1);
  const std::string base = ZipBaseName(f.path);
  std::string q_base;
  QuoteForTail(base, &q_base);
  PackOrder order;
  order.tail = Cat(c.settings.zip_command, q_base,
                   Cat(f.kind == kArc && f.first ? " " : " ./", into, "/*.*"));
  order.made = Cat(base, ".ZIP");
  order.operation = Cat("pack ", order.made);
  order.date_it = true;
  order.old = &list;
  order.converted = &inner;
  ConvertedArchive made{f.name, Cat(ZipBaseName(f.name), ".ZIP"), 0, 0};
  switch (PackAndCheck(c, order, why, &made)) {
    case PackEnd::kPacked:
      break;
    case PackEnd::kDoesNotFit:
      *end = LevelEnd::kDoesNotFit;
      return Step::kEnded;
    case PackEnd::kDiffers:
      *why = Cat("the zip made of ", ShownName(f.name), ": ", *why);
      *end = LevelEnd::kDiffers;
      return Step::kEnded;
  }
  converted->push_back(std::move(made));
  ++c.entry.outcome.embedded;

  c.screen().TextColor(kLightCyan);
  c.screen().WriteLn(kTexts[f.kind].zipped);
  EmptyLevel(c, f.level + 1);
  return Step::kConverted;
}

// One phase of a level. False when the level has ended otherwise than
// done (`end` says how).
bool ConvertKind(Cycle& c, Kind kind, int level, std::vector<ConvertedArchive>* converted,
                 std::string* why, LevelEnd* end) {
  Screen& scr = c.screen();
  const KindTexts& texts = kTexts[kind];
  const std::string root = ScratchLevel(c.entry, level), into = ScratchLevel(c.entry, level + 1);
  std::vector<std::string> names;
  if (int rc = FindInTree(c.here, root, texts.mask, &names)) RunTimeError(rc, Cat("search ", root));
  bool first = true;
  for (const std::string& name : names) {
    const Found f{kind, level, first, name, Cat(root, "/", name)};
    scr.TextColor(kLightMagenta);
    if (NameInUse(c.here, Cat(ZipBaseName(f.path), ".ZIP"))) {
      // Its zip would take the place of a file the archive holds already,
      // or of the zip made of an archive met before: it stays as it is,
      // and so does that file.
      scr.WriteLn(Cat("  ", name, " stays as it is: ", Cat(ZipBaseName(name), ".ZIP"),
                      " is there already"));
      continue;
    }
    ScreenAndLog(c, Cat(first ? texts.found_first : texts.found_another, name));
    c.out.Log(Cat("processing "_cp, name, " in "_cp, c.entry.current_name));
    if (first) MakeDir(c.here, into);
    switch (Convert(c, f, converted, why, end)) {
      case Step::kConverted:
        break;
      case Step::kBad:
      case Step::kEnded:
        return false;
    }
    first = false;
  }
  if (!first) {
    EmptyLevel(c, level + 1);
    RemoveDir(c.here, into);
  }
  return true;
}

}  // namespace

LevelEnd ConvertEmbeddedArchives(Cycle& c, int level, std::vector<ConvertedArchive>* converted,
                                 std::string* why) {
  c.screen().TextColor(kLightGreen);
  c.screen().WriteLn("checking for embedded arc files.. "_cp);
  LevelEnd end = LevelEnd::kDone;
  if (ConvertKind(c, kArc, level, converted, why, &end))
    ConvertKind(c, kPak, level, converted, why, &end);
  return end;
}
