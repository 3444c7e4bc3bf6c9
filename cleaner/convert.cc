// The zip conversion cycle.
#include "cleaner/cleaner.h"
#include "cleaner/lines.h"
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

// The longest ending a set-aside name adds to the archive's file name.
constexpr std::size_t kAsideExtra = 1 + 12 + 4;
// The longest name the host's directories hold.
constexpr std::size_t kNameMax = 255;

}  // namespace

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
  WriteLine(s.run_log, Cat("════processing file "_cp, cur));

  scr.TextColor(kLightCyan);
  ChildResult unzip =
      s.runner->Run(Cat(s.archiver_dir, "PKUNZIP.EXE"), Cat(" ", q_name, " ", ScratchHere()));
  if (!unzip.ok()) {
    ReportBadArchive(s);
    return;
  }

  SetArchiveAside(s);
  scr.TextColor(kLightRed);
  scr.WriteLn(Cat("erasing original file "_cp, cur));

  ConvertEmbeddedArchives(s);

  scr.TextColor(kLightCyan);
  // The zip program makes the base name + ".ZIP" afresh. Where that names
  // another file (x.ZIP beside x.zip), it makes a name of ours instead.
  std::string base = s.zip_base, q = q_base;
  std::string made = Cat(base, ".ZIP");
  if (NameInUse(s.here, made)) {
    base = FreshBaseName(cur);
    q = q_fresh;
    made = Cat(base, ".ZIP");
    TryErase(s.here, made);
  }
  s.aside.made = made == cur ? std::string() : FromStart(s, made);

  std::string tail = Cat(s.zip_command, q, " ", ScratchMask(true));
  const std::string zip = Cat(s.archiver_dir, "PKZIP.EXE");
  ChildResult packed;
  if (s.comment_in_use) {
    const std::string comment = Cat(s.archiver_dir, kCommentName);
    if (int rc = s.runner->RedirectInput(comment)) RunTimeError(rc, Cat("open ", comment));
    packed = s.runner->Run(zip, Cat(tail, " -z"));
    if (int rc = s.runner->RestoreInput()) RunTimeError(rc, Cat("close ", comment));
  } else {
    packed = s.runner->Run(zip, tail);
  }
  // A zip program that said it succeeded but made nothing has failed too.
  if (!packed.ok() || !IsPlainFile(s.here, made)) ShowArchiverFailure(s, packed);
  if (made != cur) {
    if (int rc = s.disk->Rename(s.here.path, made, cur)) RunTimeError(rc, Cat("rename ", made));
  }
  s.aside.made.clear();
  // The file area's permissions stay as the sysop set them.
  (void)s.disk->SetMode(s.here.path, cur, s.aside.mode);

  if (!s.archive_dir.empty()) ChangeDir(s, DirectoryToEnter(kHostStyle, s.archive_dir));
  scr.TextColor(kLightMagenta);
  scr.WriteLn(Cat("resetting original filedate on "_cp, s.archive_file));
  scr.TextColor(kLightCyan);
  SetFileDate(s.here, s.archive_file, s.time_word, s.date_word);
  ChangeDir(s, DirectoryToEnter(kHostStyle, s.start_dir));

  DropKeptArchive(s);
  EmptyScratch(s);
}
