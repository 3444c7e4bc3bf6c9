#include "cleaner/loose.h"

#include "cleaner/badarchive.h"
#include "cleaner/convert.h"
#include "cleaner/lines.h"
#include "cleaner/members.h"
#include "cleaner/pack.h"
#include "cleaner/pathstyle.h"
#include "cleaner/setaside.h"
#include "core/cp437.h"
#include "core/tail.h"
#include "host/archive_disk.h"

namespace {

// The longest ending a set-aside name adds to the archive's file name, and
// the longest name the host's directories hold.
constexpr std::size_t kAsideExtra = 1 + 12 + 4;
constexpr std::size_t kNameMax = 255;

std::string_view Extension(std::string_view name) { return name.substr(name.size() - 4); }

bool IsPak(std::string_view name) { return LowerStr(Text(Extension(name))) == ".pak"; }

// Said on the screen and in the run log: the archive is left as it is.
void Stays(Cycle& c, std::string_view why) {
  c.screen().TextColor(kYellow);
  ScreenAndLog(c, Cat("  ", c.entry.current_name, " stays as it is: ", why));
}

void Skip(Cycle& c, std::string_view why) {
  c.screen().TextColor(kLightRed);
  c.screen().WriteLn(why);
}

// Names the archivers and the set-aside steps will be given; false, said,
// when one of them cannot be.
bool NamesUsable(Cycle& c, const std::string& cur) {
  std::string quoted;
  if (!QuoteForTail(cur, &quoted) || !QuoteForTail(c.entry.zip_base, &quoted)) {
    Skip(c, Cat("  skipped, the name cannot be passed to the archivers: ", cur));
    return false;
  }
  if (c.entry.archive_file.size() + kAsideExtra > kNameMax) {
    Skip(c, Cat("  skipped, the name is too long to set the archive aside: ", cur));
    return false;
  }
  if (NameInUse(c.here, KeptName(cur))) {
    Skip(c, Cat("  skipped, ", KeptName(cur), " is in the way"));
    return false;
  }
  return true;
}

// Its own headers read, after the names are made sure of: what its zip must
// hold. False when it is left as it is.
bool CheckLoose(Cycle& c, MemberTable* old) {
  Entry& e = c.entry;
  e.current_name = e.archive_path;
  const std::string cur = e.current_name.str();
  e.archive_dir = ArchiveDirectory(kHostStyle, cur);
  e.archive_file = ArchiveFileName(kHostStyle, cur);
  // The zip is made under the cleaner's own name and takes its own only
  // once it is checked.
  e.zip_base = FreshBaseName(cur);
  std::string zip;
  if (!LooseZipName(cur, &zip)) {
    Stays(c, "its extension is neither all capitals nor all small letters");
    return false;
  }
  if (NameInUse(c.here, zip)) {
    Stays(c, Cat(zip, " is there already"));
    return false;
  }
  if (!NamesUsable(c, cur)) return false;

  Screen& scr = c.screen();
  scr.TextColor(kLightGreen);
  scr.WriteLn("Quorvinfolk's Cleaner "_cp);
  ScreenAndLog(c,
               Cat(IsPak(cur) ? "converting loose pak file " : "converting loose arc file ", cur));
  scr.TextColor(kLightCyan);
  if (std::string why = WhyLeftAsItIs(c, cur); !why.empty()) {
    LeaveForNextRun(c, why);
    return false;
  }
  int error = 0;
  std::string why;
  std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(c.here, cur, &error);
  if (!file) why = Cat("cannot be opened (error ", std::to_string(error), ")");
  return ReadOldTable(c, file.get(), why, ReadEmbeddedMembers, old);
}

// Unpacked into the entry's own level by the unpacker of its kind, with the
// command tail an embedded one of that kind is given.
bool UnpackLoose(Cycle& c, const MemberTable& old) {
  const RunSettings& set = c.settings;
  const std::string cur = c.entry.current_name.str();
  const std::string tree = ScratchLevel(c.entry, 0);
  if (!RoomForTree(c, old)) return false;
  std::string q_name, why;
  QuoteForTail(cur, &q_name);
  const bool pak = IsPak(cur);
  const std::string unpacker =
      pak ? Cat(set.archiver_dir, "PAK.EXE") : Cat(set.archiver_dir, set.unarchiver_name, ".EXE");
  const std::string tail =
      pak ? Cat(set.pak_command, " ", q_name, " ./", tree) : Cat(" -e ", q_name, " ./", tree);
  ChildResult unpacked = c.out.RunArchiver(unpacker, tail, false);
  if (unpacked.ok()) return true;
  if (DoesNotFitOrStops(unpacked, unpacker, Cat("unpack ", cur), &why)) {
    EmptyScratch(c);
    ReportDoesNotFit(c, why);
  } else {
    ReportBadUnlessChanged(c);
  }
  return false;
}

}  // namespace

bool IsLooseName(std::string_view name) {
  if (name.size() < 5 || name[name.size() - 5] == '/') return false;
  const Text ext = LowerStr(Text(Extension(name)));
  return ext == ".arc" || ext == ".pak";
}

bool LooseZipName(std::string_view archive, std::string* zip) {
  if (!IsLooseName(archive)) return false;
  const std::string_view ext = Extension(archive);
  const std::string base(archive.substr(0, archive.size() - 4));
  if (ext == ".ARC" || ext == ".PAK") {
    *zip = Cat(base, ".ZIP");
  } else if (ext == ".arc" || ext == ".pak") {
    *zip = Cat(base, ".zip");
  } else {
    return false;
  }
  return true;
}

void ConvertLoose(Cycle& c) {
  c.entry.outcome.loose = true;
  MemberTable old;
  if (!CheckLoose(c, &old) || !UnpackLoose(c, old)) return;
  ConvertUnpacked(c, old);
}
