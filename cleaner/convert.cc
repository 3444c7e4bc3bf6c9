// The zip conversion cycle. The old archive waits aside while its new form
// is made, and goes only once the new one's member table holds what the old
// one's did.
#include "cleaner/cleaner.h"
#include "cleaner/jobs.h"
#include "cleaner/lines.h"
#include "cleaner/members.h"
#include "cleaner/pathstyle.h"
#include "core/tail.h"

namespace {

bool HasZipEnding(std::string_view name) {
  return name.size() >= 4 && LowerStr(Text(name.substr(name.size() - 4))) == ".zip";
}

void Skip(CleanerState& s, std::string_view why) {
  s.screen->TextColor(kLightRed);
  s.screen->WriteLn(why);
}

std::string ProgramName(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

// Scratch levels above the zip's own that an ended conversion left, and
// the zip's own tree: all emptied, the levels removed.
void ClearLevels(CleanerState& s) {
  for (int level = 1; NameInUse(s.here, ScratchLevel(s, level)); ++level) {
    EmptyLevel(s, level);
    RemoveDir(s.here, ScratchLevel(s, level));
  }
  EmptyScratch(s);
}

// The rebuilt archive is not the old one: the old one goes back, and the
// archive is reported as a bad one.
void ReportDiffers(CleanerState& s, std::string_view what) {
  PutArchiveBack(s);
  ClearLevels(s);
  s.screen->TextColor(kLightRed);
  ScreenAndLog(s, Cat("  rebuilt archive differs from the original: ", what));
  ReportBadArchive(s);
}

// The longest ending a set-aside name adds to the archive's file name.
constexpr std::size_t kAsideExtra = 1 + 12 + 4;
// The longest name the host's directories hold.
constexpr std::size_t kNameMax = 255;

}  // namespace

bool DoesNotFitOrStops(CleanerState& /*s*/, ChildResult r, std::string_view program,
                       std::string_view operation, std::string* why) {
  if (int sig = StopSignalOf(r)) HaltBySignal(sig);
  if (r.start_error != 0 || r.exit_status >> 8 != 0) return false;
  const int code = r.exit_status & 0xFF;
  if (code == kArchiverDiskFull) RunTimeError(kDiskWriteError, operation);
  if (code != kArchiverDoesNotFit) return false;
  *why = Cat(ProgramName(program), " says so");
  return true;
}

void ConvertEntry(CleanerState& s) {
  Screen& scr = *s.screen;
  s.current_name = s.archive_path;
  const std::string cur = s.current_name.str();
  if (!HasZipEnding(cur)) return;
  s.archive_dir = ArchiveDirectory(kHostStyle, cur);
  s.archive_file = ArchiveFileName(kHostStyle, cur);
  s.zip_base = ZipBaseName(cur);

  // Everything the archivers will be told, made sure of before anything is
  // touched.
  std::string q_name, q_base, q_fresh;
  if (!QuoteForTail(cur, &q_name) || !QuoteForTail(s.zip_base, &q_base) ||
      !QuoteForTail(FreshBaseName(cur), &q_fresh)) {
    Skip(s, Cat("  skipped, the name cannot be passed to the archivers: ", cur));
    return;
  }
  if (s.archive_file.size() + kAsideExtra > kNameMax) {
    Skip(s, Cat("  skipped, the name is too long to set the archive aside: ", cur));
    return;
  }
  if (NameInUse(s.here, KeptName(cur))) {
    Skip(s, Cat("  skipped, ", KeptName(cur), " is in the way"));
    return;
  }

  scr.TextColor(kLightGreen);
  scr.WriteLn("Quorvinfolk's Cleaner "_cp);
  scr.WriteLn(Cat("processing zip file "_cp, cur));
  Log(s, Cat("════processing file "_cp, cur));

  // What the archive holds by its own member table: the room it needs
  // unpacked, and what its rebuilt form must hold.
  scr.TextColor(kLightCyan);
  MemberTable old;
  std::string why;
  int error = 0;
  std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(s.here, cur, &error);
  if (!file) why = Cat("cannot be opened (error ", std::to_string(error), ")");
  if (!file || !ReadZipMembers(*file, &old, &why)) {
    scr.TextColor(kLightRed);
    ScreenAndLog(s, Cat("  member table unreadable.. ", cur, ": ", why));
    ReportBadArchive(s);
    return;
  }
  file.reset();
  const std::string tree = ScratchLevel(s, 0);
  std::uint64_t free = 0;
  if (!RoomToUnpack(s, tree, old.unpacked_size, &free)) {
    ReportDoesNotFit(s, Cat("it unpacks to ", std::to_string(old.unpacked_size), " bytes, ",
                            std::to_string(free), " are free"));
    return;
  }

  const std::string unzip = Cat(s.archiver_dir, "PKUNZIP.EXE");
  ChildResult unpacked = RunArchiver(s, unzip, Cat(" ", q_name, " ./", tree));
  if (!unpacked.ok()) {
    if (DoesNotFitOrStops(s, unpacked, unzip, Cat("unpack ", cur), &why)) {
      EmptyScratch(s);
      ReportDoesNotFit(s, why);
    } else {
      ReportBadArchive(s);
    }
    return;
  }

  SetArchiveAside(s);
  scr.TextColor(kLightRed);
  scr.WriteLn(Cat("erasing original file "_cp, cur));

  std::vector<ConvertedArchive> converted;
  switch (ConvertEmbeddedArchives(s, 0, &converted, &why)) {
    case LevelEnd::kDone:
      break;
    case LevelEnd::kDoesNotFit:
      PutArchiveBack(s);
      ClearLevels(s);
      ReportDoesNotFit(s, why);
      return;
    case LevelEnd::kDiffers:
      ReportDiffers(s, why);
      return;
  }

  scr.TextColor(kLightCyan);
  // The zip program makes the base name + ".ZIP" afresh. Where that names
  // another file (x.ZIP beside x.zip), it makes a name of ours instead; so
  // does a job, beside the old archive, which stays until the job's turn.
  std::string base = s.zip_base, q = q_base;
  std::string made = Cat(base, ".ZIP");
  if (s.job != nullptr || NameInUse(s.here, made)) {
    base = FreshBaseName(cur);
    q = q_fresh;
    made = Cat(base, ".ZIP");
    TryErase(s.here, made);
  }
  s.aside.made = made == cur ? std::string() : FromStart(s, made);

  std::string tail = Cat(s.zip_command, q, " ./", tree, "/*.*");
  const std::string zip = Cat(s.archiver_dir, "PKZIP.EXE");
  ChildResult packed =
      s.comment_in_use ? RunArchiver(s, zip, Cat(tail, " -z"), true) : RunArchiver(s, zip, tail);
  if (!packed.ok()) {
    if (DoesNotFitOrStops(s, packed, zip, Cat("pack ", cur), &why)) {
      PutArchiveBack(s);
      EmptyScratch(s);
      ReportDoesNotFit(s, why);
      return;
    }
    ShowArchiverFailure(s, packed);
  }
  // A zip program that said it succeeded but made nothing has failed too.
  file = OpenArchiveFile(s.here, made, &error);
  if (!file && error == kFileNotFound) ShowArchiverFailure(s, packed);
  if (!file) RunTimeError(error, Cat("open ", made));

  MemberTable rebuilt;
  std::string differs;
  if (ReadZipMembers(*file, &rebuilt, &why))
    differs = CompareMembers(old, converted, rebuilt);
  else
    differs = Cat("it cannot be read: ", why);
  file.reset();
  if (!differs.empty()) {
    ReportDiffers(s, differs);
    return;
  }

  // The file area's owners and permissions stay as the sysop set them:
  // the owner first (a change of owner clears set-id bits), where this
  // process may give the file away (as root).
  FileInfo info;
  if (s.aside.owner_known && s.disk->Stat(s.here.path, made, &info) == kDosOk &&
      !(info.owner == s.aside.owner))
    (void)s.disk->SetOwner(s.here.path, made, s.aside.owner);
  (void)s.disk->SetMode(s.here.path, made, s.aside.mode);
  if (s.job != nullptr) {
    // Dated where it is made, with no change of directory, which the jobs
    // beside it share; it takes the old one's place in its turn.
    RecordStep(s, kStepPlace);
    scr.TextColor(kLightMagenta);
    scr.WriteLn(Cat("resetting original filedate on "_cp, s.archive_file));
    scr.TextColor(kLightCyan);
    SetFileDate(s.here, made, s.time_word, s.date_word);
  } else {
    if (made != cur) {
      if (int rc = s.disk->Rename(s.here.path, made, cur)) RunTimeError(rc, Cat("rename ", made));
    }
    s.aside.made.clear();

    if (!s.archive_dir.empty()) ChangeDir(s, DirectoryToEnter(kHostStyle, s.archive_dir));
    scr.TextColor(kLightMagenta);
    scr.WriteLn(Cat("resetting original filedate on "_cp, s.archive_file));
    scr.TextColor(kLightCyan);
    SetFileDate(s.here, s.archive_file, s.time_word, s.date_word);
    ChangeDir(s, DirectoryToEnter(kHostStyle, s.start_dir));
  }

  DropKeptArchive(s);
  EmptyScratch(s);
}
