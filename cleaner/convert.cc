// The old archive waits aside while its new form is made, and goes only
// once the new one's member table holds what the old one's did.
#include "cleaner/convert.h"

#include "cleaner/badarchive.h"
#include "cleaner/embedded.h"
#include "cleaner/lines.h"
#include "cleaner/loose.h"
#include "cleaner/members.h"
#include "cleaner/pack.h"
#include "cleaner/pathstyle.h"
#include "cleaner/setaside.h"
#include "core/archiver_exit.h"
#include "core/cp437.h"
#include "core/tail.h"
#include "host/archive_disk.h"
#include "host/clock.h"
#include "host/halt.h"

namespace {

// The longest ending a set-aside name adds to the archive's file name.
constexpr std::size_t kAsideExtra = 1 + 12 + 4;
// The longest name the host's directories hold.
constexpr std::size_t kNameMax = 255;

bool HasZipEnding(std::string_view name) {
  return name.size() >= 4 && LowerStr(Text(name.substr(name.size() - 4))) == ".zip";
}

void Skip(Cycle& c, std::string_view why) {
  c.entry.outcome.kind = EntryOutcome::kKept;
  c.screen().TextColor(kLightRed);
  c.screen().WriteLn(why);
}

}  // namespace

// Scratch levels above the zip's own that an ended conversion left, and
// the zip's own tree: all emptied, the levels removed.
void ClearLevels(Cycle& c) {
  for (int level = 1; NameInUse(c.here, ScratchLevel(c.entry, level)); ++level) {
    EmptyLevel(c, level);
    RemoveDir(c.here, ScratchLevel(c.entry, level));
  }
  EmptyScratch(c);
}

// An archive that is being uploaded, or changed while it was worked on,
// is no bad one: it stays as it is for the next run.
void LeaveForNextRun(Cycle& c, std::string_view why) {
  c.entry.outcome.kind = EntryOutcome::kKept;
  c.screen().TextColor(kYellow);
  ScreenAndLog(c, why);
}

// The archive's name still holds the file that was read.
bool Unchanged(Cycle& c) {
  return StillAsRead(c.disk(), c.entry.aside, FromStart(c.settings, c.entry.current_name));
}

// A failure of the archive itself: a bad one, unless it changed meanwhile.
void ReportBadUnlessChanged(Cycle& c) {
  if (Unchanged(c)) return ReportBadArchive(c);
  LeaveForNextRun(c, kChangedMessage);
}

// The rebuilt archive is not the old one: the old one goes back, and the
// archive is reported as a bad one.
void ReportDiffers(Cycle& c, std::string_view what) {
  c.out.PutBack(c.entry);
  ClearLevels(c);
  if (!Unchanged(c)) return LeaveForNextRun(c, kChangedMessage);
  c.screen().TextColor(kLightRed);
  ScreenAndLog(c, Cat("  rebuilt archive differs from the original: ", what));
  ReportBadArchive(c);
}

// What the name holds before its table is read: the file the cycle works
// on. Why it must wait for the next run, or empty.
std::string WhyLeftAsItIs(Cycle& c, const std::string& cur) {
  SetAside& a = c.entry.aside;
  Writers writers = Writers::kUnknown;
  a.seen_known = c.disk().Inspect(c.here.path, cur, &a.seen, &writers) == kDosOk;
  if (!a.seen_known) return {};
  if (writers == Writers::kSome) return "  being written: left for the next run";
  if (a.seen.mtime > c.settings.settled_before)
    return Cat("  younger than ", std::to_string(c.settings.settle_seconds),
               " seconds: left for the next run");
  const DosFileTime t = DosFromUnix(static_cast<std::time_t>(a.seen.mtime));
  if (t.time != c.entry.time_word || t.date != c.entry.date_word)
    return "  changed since it was listed: left for the next run";
  return {};
}

namespace {

// Why the upload's table holds more than any upload may (too many
// members, or folders too deep), or empty: such a one is not unpacked.
std::string PastBounds(const MemberTable& table) {
  if (table.members.size() > archiver::kMaxMembers)
    return Cat("it holds ", std::to_string(table.members.size()), " members, more than the ",
               std::to_string(archiver::kMaxMembers), " taken");
  for (const Member& m : table.members) {
    unsigned long depth = 0;
    for (char ch : m.name) depth += ch == '/' || ch == '\\';
    if (depth > archiver::kMaxFolderDepth)
      return Cat("a member lies more than ", std::to_string(archiver::kMaxFolderDepth),
                 " folders deep, the most taken");
  }
  return {};
}

// Everything the archivers will be told, made sure of before anything is
// touched; then what the archive holds by its own member table: the room
// it needs unpacked, and what its rebuilt form must hold. False when the
// entry is left as it is.
bool CheckEntry(Cycle& c, MemberTable* old) {
  Entry& e = c.entry;
  e.current_name = e.archive_path;
  const std::string cur = e.current_name.str();
  if (!HasZipEnding(cur)) return false;
  e.archive_dir = ArchiveDirectory(kHostStyle, cur);
  e.archive_file = ArchiveFileName(kHostStyle, cur);
  e.zip_base = ZipBaseName(cur);

  std::string quoted;
  if (!QuoteForTail(cur, &quoted) || !QuoteForTail(e.zip_base, &quoted) ||
      !QuoteForTail(FreshBaseName(cur), &quoted)) {
    Skip(c, Cat("  skipped, the name cannot be passed to the archivers: ", cur));
    return false;
  }
  if (e.archive_file.size() + kAsideExtra > kNameMax) {
    Skip(c, Cat("  skipped, the name is too long to set the archive aside: ", cur));
    return false;
  }
  if (NameInUse(c.here, KeptName(cur))) {
    Skip(c, Cat("  skipped, ", KeptName(cur), " is in the way"));
    return false;
  }

  Screen& scr = c.screen();
  scr.TextColor(kLightGreen);
  scr.WriteLn("Quorvinfolk's Cleaner "_cp);
  scr.WriteLn(Cat("processing zip file "_cp, cur));
  c.out.Log(Cat("════processing file "_cp, cur));

  scr.TextColor(kLightCyan);
  std::string why = WhyLeftAsItIs(c, cur);
  if (!why.empty()) {
    LeaveForNextRun(c, why);
    return false;
  }
  int error = 0;
  std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(c.here, cur, &error);
  if (!file) why = Cat("cannot be opened (error ", std::to_string(error), ")");
  if (file) e.outcome.before = file->Size();
  // More members than any upload may hold: judged by the end record, before
  // the table would take the memory they need.
  std::uint64_t count = 0;
  std::string unread;
  if (file && CountZipMembers(*file, &count, &unread) && count > archiver::kMaxMembers) {
    ReportDoesNotFit(c, Cat("it holds ", std::to_string(count), " members, more than the ",
                            std::to_string(archiver::kMaxMembers), " taken"));
    return false;
  }
  if (!ReadOldTable(c, file.get(), why, ReadZipMembers, old)) return false;
  if (why = PastBounds(*old); !why.empty()) {
    ReportDoesNotFit(c, why);
    return false;
  }
  return true;
}

}  // namespace

bool RoomForTree(Cycle& c, const MemberTable& old) {
  std::uint64_t free = 0;
  if (c.out.RoomToUnpack(ScratchLevel(c.entry, 0), old.unpacked_size, &free)) return true;
  ReportDoesNotFit(c, Cat("it unpacks to ", std::to_string(old.unpacked_size), " bytes, ",
                          std::to_string(free), " are free"));
  return false;
}

namespace {

// The archive unpacked into the zip's level, if it fits there.
bool Unpack(Cycle& c, const MemberTable& old) {
  const std::string cur = c.entry.current_name.str();
  const std::string tree = ScratchLevel(c.entry, 0);
  if (!RoomForTree(c, old)) return false;
  std::string q_name, why;
  QuoteForTail(cur, &q_name);
  const std::string unzip = Cat(c.settings.archiver_dir, "PKUNZIP.EXE");
  ChildResult unpacked = c.out.RunArchiver(unzip, Cat(" ", q_name, " ./", tree), false);
  if (unpacked.ok()) return true;
  if (DoesNotFitOrStops(unpacked, unzip, Cat("unpack ", cur), &why)) {
    EmptyScratch(c);
    ReportDoesNotFit(c, why);
  } else {
    if (Unchanged(c)) LogArchiverFailure(c, unzip, unpacked);
    ReportBadUnlessChanged(c);
  }
  return false;
}

}  // namespace

bool ReadOldTable(Cycle& c, ArchiveBytes* file, std::string why, TableReader read,
                  MemberTable* old) {
  const bool ok = file != nullptr && read(*file, old, &why);
  // The table is the seen file's only if the name held it all along.
  if (c.entry.aside.seen_known && !Unchanged(c)) {
    LeaveForNextRun(c, kChangedMessage);
    return false;
  }
  if (!ok) {
    c.screen().TextColor(kLightRed);
    ScreenAndLog(c, Cat("  member table unreadable.. ", c.entry.current_name, ": ", why));
    ReportBadArchive(c);
  }
  return ok;
}

namespace {

// The old archive aside, the embedded archives of the tree converted.
bool ConvertEmbedded(Cycle& c, std::vector<ConvertedArchive>* converted) {
  if (!c.out.SetAside(c.entry)) {
    ClearLevels(c);
    LeaveForNextRun(c, kChangedMessage);
    return false;
  }
  c.screen().TextColor(kLightRed);
  c.screen().WriteLn(Cat("erasing original file "_cp, c.entry.current_name));

  std::string why;
  switch (ConvertEmbeddedArchives(c, 0, converted, &why)) {
    case LevelEnd::kDone:
      return true;
    case LevelEnd::kDoesNotFit:
      c.out.PutBack(c.entry);
      ClearLevels(c);
      ReportDoesNotFit(c, why);
      return false;
    case LevelEnd::kDiffers:
      ReportDiffers(c, why);
      return false;
  }
  return false;
}

// The tree packed into the rebuilt archive, `*made`, and checked against
// the old one's table.
bool PackEntry(Cycle& c, const MemberTable& old, const std::vector<ConvertedArchive>& converted,
               std::string* made, CheckedZip* zip) {
  Entry& e = c.entry;
  c.screen().TextColor(kLightCyan);
  const std::string base = c.out.PackBase(e);
  std::string q;
  QuoteForTail(base, &q);
  *made = Cat(base, ".ZIP");
  e.aside.made = *made == e.current_name.str() ? std::string() : FromStart(c.settings, *made);

  PackOrder order;
  order.tail = Cat(c.settings.zip_command, q, " ./", ScratchLevel(e, 0), "/*.*");
  if (c.settings.comment_in_use) order.tail += " -z";
  order.comment = c.settings.comment_in_use;
  order.made = *made;
  order.operation = Cat("pack ", e.current_name);
  order.old = &old;
  order.converted = &converted;
  order.keep = zip;
  std::string why;
  switch (PackAndCheck(c, order, &why)) {
    case PackEnd::kPacked:
      return true;
    case PackEnd::kDoesNotFit:
      c.out.PutBack(e);
      EmptyScratch(c);
      ReportDoesNotFit(c, why);
      return false;
    case PackEnd::kDiffers:
      ReportDiffers(c, why);
      return false;
  }
  return false;
}

// The permission bits a rebuild takes over: an upload's set-user-id,
// set-group-id and sticky bits never reach it.
constexpr std::uint32_t kPermissionBits = 0777;

// The file area's owners and permissions stay as the sysop set them, and
// the old archive's date: all set on the checked zip's open file, never
// by its name, which another account may have turned to another file by
// now. The owner first (a change of owner clears set-id bits), where this
// process may give the file away (as root). What will not set is passed
// over.
void TakeOverOldAttributes(Cycle& c, const std::string& made, CheckedZip& zip) {
  Entry& e = c.entry;
  FileInfo info;
  if (int rc = zip.file->Info(&info)) RunTimeError(rc, Cat("open ", made));
  if (e.aside.owner_known && !(info.owner == e.aside.owner))
    (void)zip.file->SetOwner(e.aside.owner);
  (void)zip.file->SetMode(e.aside.mode & kPermissionBits);
  ShowResettingDate(c.screen(), e.archive_file);
  (void)zip.file->SetModTime(UnixFromDos({e.time_word, e.date_word}));
  e.outcome.after = info.size;
}

// The rebuilt archive given the old one's owners, permissions and date,
// and put in its place; the old one goes.
void PutInPlace(Cycle& c, const std::string& made, CheckedZip& zip) {
  Entry& e = c.entry;
  TakeOverOldAttributes(c, made, zip);
  zip = {};
  if (!c.out.Place(e, made)) {
    EmptyScratch(c);
    LeaveForNextRun(c, kChangedMessage);
    return;
  }
  e.outcome.kind = EntryOutcome::kRebuilt;
  c.out.Drop(e);
  EmptyScratch(c);
}

}  // namespace

void ConvertEntry(Cycle& c) {
  if (c.settings.loose && IsLooseName(c.entry.archive_path)) return ConvertLoose(c);
  MemberTable old;
  if (!CheckEntry(c, &old) || !Unpack(c, old)) return;
  ConvertUnpacked(c, old);
}

void ConvertUnpacked(Cycle& c, const MemberTable& old) {
  std::vector<ConvertedArchive> converted;
  if (!ConvertEmbedded(c, &converted)) return;
  std::string made;
  CheckedZip zip;
  if (!PackEntry(c, old, converted, &made, &zip)) return;
  PutInPlace(c, made, zip);
}
