// Embedded .arc and .pak archives, one scratch level at a time. A level's
// whole tree is searched, its folders too; each archive found is unpacked
// into the next level, converted there in turn, and packed into a zip of
// its base name in its place, which is then checked against the archive's
// own member list.
#include "cleaner/cleaner.h"
#include "cleaner/lines.h"
#include "cleaner/members.h"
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

// The unpacker failed for `name` (its path in the level's tree): reported,
// left in place, and this level abandoned.
void BadEmbedded(CleanerState& s, Kind kind, bool first, const std::string& name, int level) {
  EmptyLevel(s, level + 1);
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
  Log(s, log1);
  Log(s, log2);
  ReportBadArchive(s, level + 1);
  RemoveDir(s.here, ScratchLevel(s, level + 1));
}

// Reads the member list of the embedded archive `path`.
bool ReadList(CleanerState& s, const std::string& path, MemberTable* table, std::string* why) {
  int error = 0;
  std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(s.here, path, &error);
  if (!file) *why = Cat("cannot be opened (error ", std::to_string(error), ")");
  return file && ReadEmbeddedMembers(*file, table, why);
}

// One phase of a level. False when the level has ended otherwise than
// done (`end` says how).
bool ConvertKind(CleanerState& s, Kind kind, int level, std::vector<ConvertedArchive>* converted,
                 std::string* why, LevelEnd* end) {
  Screen& scr = *s.screen;
  const KindTexts& texts = kTexts[kind];
  const std::string root = ScratchLevel(s, level), into = ScratchLevel(s, level + 1);
  std::vector<std::string> found;
  if (int rc = FindInTree(s.here, root, texts.mask, &found)) RunTimeError(rc, Cat("search ", root));
  bool first = true;
  for (const std::string& name : found) {
    const std::string path = Cat(root, "/", name);
    const std::string base = ZipBaseName(path);
    const std::string made = Cat(base, ".ZIP");
    const std::string made_name = Cat(ZipBaseName(name), ".ZIP");

    scr.TextColor(kLightMagenta);
    if (NameInUse(s.here, made)) {
      // Its zip would take the place of a file the archive holds already,
      // or of the zip made of an archive met before: it stays as it is,
      // and so does that file.
      scr.WriteLn(Cat("  ", name, " stays as it is: ", made_name, " is there already"));
      continue;
    }
    ScreenAndLog(s, Cat(first ? texts.found_first : texts.found_another, name));
    Log(s, Cat("processing "_cp, name, " in "_cp, s.current_name));
    if (first) MakeDir(s.here, into);

    // What the archive holds, from its own headers: the room it needs, and
    // what its zip must hold.
    MemberTable list;
    std::string unreadable;
    if (!ReadList(s, path, &list, &unreadable)) {
      ScreenAndLog(s, Cat("  member table unreadable.. ", name, ": ", unreadable));
      BadEmbedded(s, kind, first, name, level);
      return false;
    }
    std::uint64_t free = 0;
    if (!RoomToUnpack(s, into, list.unpacked_size, &free)) {
      *why = Cat(name, " unpacks to ", std::to_string(list.unpacked_size), " bytes, ",
                 std::to_string(free), " are free");
      *end = LevelEnd::kDoesNotFit;
      return false;
    }

    std::string q_path, q_base;
    ChildResult unpacked{kFileNotFound, 0};
    const std::string unpacker = kind == kArc ? Cat(s.archiver_dir, s.unarchiver_name, ".EXE")
                                              : Cat(s.archiver_dir, "PAK.EXE");
    if (QuoteForTail(path, &q_path) && QuoteForTail(base, &q_base)) {
      const std::string target = Cat(" ./", into);
      unpacked = kind == kArc ? RunArchiver(s, unpacker, Cat(" -e ", q_path, target))
                              : RunArchiver(s, unpacker, Cat(s.pak_command, " ", q_path, target));
    }
    if (!unpacked.ok()) {
      if (DoesNotFitOrStops(s, unpacked, unpacker, Cat("unpack ", path), why)) {
        *end = LevelEnd::kDoesNotFit;
        return false;
      }
      BadEmbedded(s, kind, first, name, level);
      return false;
    }

    std::vector<ConvertedArchive> inner;
    *end = ConvertEmbeddedArchives(s, level + 1, &inner, why);
    if (*end != LevelEnd::kDone) return false;
    Erase(s.here, path);
    const std::string pattern = Cat(kind == kArc && first ? " " : " ./", into, "/*.*");
    const std::string zip = Cat(s.archiver_dir, "PKZIP.EXE");
    ChildResult packed = RunArchiver(s, zip, Cat(s.zip_command, q_base, pattern));
    if (!packed.ok()) {
      if (DoesNotFitOrStops(s, packed, zip, Cat("pack ", made), why)) {
        *end = LevelEnd::kDoesNotFit;
        return false;
      }
      ShowArchiverFailure(s, packed);
    }
    SetFileDate(s.here, made, s.time_word, s.date_word);

    // The zip must hold what the archive did before its level goes on.
    int error = 0;
    std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(s.here, made, &error);
    // A zip program that said it succeeded but made nothing has failed too.
    if (!file && error == kFileNotFound) ShowArchiverFailure(s, packed);
    if (!file) RunTimeError(error, Cat("open ", made));
    MemberTable table;
    std::string differs;
    ConvertedArchive c{name, made_name, 0, 0};
    if (ReadZipMembers(*file, &table, &differs) && FileCrc32(*file, &c.zip_crc, &differs))
      differs = CompareMembers(list, inner, table);
    else
      differs = Cat("it cannot be read: ", differs);
    if (!differs.empty()) {
      *why = Cat("the zip made of ", ShownName(name), ": ", differs);
      *end = LevelEnd::kDiffers;
      return false;
    }
    c.zip_size = file->Size();
    converted->push_back(std::move(c));

    scr.TextColor(kLightCyan);
    scr.WriteLn(texts.zipped);
    EmptyLevel(s, level + 1);
    first = false;
  }
  if (!first) {
    EmptyLevel(s, level + 1);
    RemoveDir(s.here, into);
  }
  return true;
}

}  // namespace

LevelEnd ConvertEmbeddedArchives(CleanerState& s, int level,
                                 std::vector<ConvertedArchive>* converted, std::string* why) {
  s.screen->TextColor(kLightGreen);
  s.screen->WriteLn("checking for embedded arc files.. "_cp);
  LevelEnd end = LevelEnd::kDone;
  if (ConvertKind(s, kArc, level, converted, why, &end))
    ConvertKind(s, kPak, level, converted, why, &end);
  return end;
}
