#include "cleaner/configuration.h"

#include "cleaner/lines.h"
#include "core/cp437.h"
#include "core/screen.h"
#include "core/speaker.h"
#include "host/stderr_note.h"

namespace {

// The default file, line by line.
constexpr std::string_view kDefaultPakCommand = " e ";
constexpr std::string_view kDefaultUnarchiver = "pkunpak";
constexpr std::string_view kDefaultZipCommand = " -eb4 -ea4 ";
constexpr std::string_view kDefaultComment[4] = {
    "╔═══════════════════════════════════╗"_cp,
    "║   the Quorvinfolks.. Tressby Ov.. ║"_cp,
    "╚═══════════════════════════════════╝"_cp,
    "",
};

// Commands always begin and end with a blank; no blank is ever taken away.
std::string WithBlanks(std::string_view t) {
  std::string out;
  if (t.empty() || t.front() != ' ') out += ' ';
  out += t;
  if (out.back() != ' ') out += ' ';
  return out;
}

// Lines 1 to 3 name programs and their options: one that does not fit a
// text whole (with its blanks) would run its last option into a name, or
// name another program, so it is refused rather than cut.
Text ReadCommandLine(CleanerState& s, TextFile& f, int number, bool blanks) {
  std::string spill;
  std::string_view raw = ReadLongLine(f, spill);
  std::string line = blanks ? WithBlanks(raw) : std::string(raw);
  if (line.size() > kMaxText)
    RefuseTooLong(s, Cat("line ", Decimal(number), " of TROVEX.CFG"), kMaxText);
  return Text(line);
}

[[noreturn]] void CreateDefaultConfiguration(CleanerState& s, const std::string& name) {
  Screen& scr = *s.screen;
  scr.TextColor(kYellow);
  scr.WriteLn("creating the configuration file.. "_cp);
  TextFile f;
  // Only ever a new file: the sysop's own, taken for missing because the
  // test could not open it, must not be written over.
  CreateNew(f, s.here, name);
  WriteLine(f, kDefaultPakCommand);
  WriteLine(f, kDefaultUnarchiver);
  WriteLine(f, kDefaultZipCommand);
  for (std::string_view line : kDefaultComment) WriteLine(f, line);
  Close(f);
  scr.WriteLn(" created configuration file TROVEX.CFG.. "_cp);
  scr.WriteLn(" you may edit the file to your configuration "_cp);
  scr.WriteLn(" it includes arguments to PAK and the PK utilities "_cp);
  scr.WriteLn(" as well as the default names for the PK programs "_cp);
  scr.WriteLn(Cat(kDefaultPakCommand, "  PAK unarchive command "_cp));
  scr.WriteLn(Cat(kDefaultUnarchiver, "  PK unarchiver filename "_cp));
  scr.WriteLn(Cat(kDefaultZipCommand, "  ZIP compress command "_cp));
  scr.WriteLn(Cat(kDefaultComment[1], "  arc comment here"_cp));
  scr.WriteLn();
  scr.WriteLn();
  scr.WriteLn(" the next time you start CLEANER the config will be used.."_cp);
  NormalCursor(scr);
  Stop(s, 0);
}

void WriteCommentFile(CleanerState& s) {
  TextFile c;
  Rewrite(c, s.here, Cat(s.settings.archiver_dir, kCommentName));
  WriteLine(c, "\r");
  for (const Text& line : s.settings.comment_lines) WriteLine(c, line);
  Close(c);
}

[[noreturn]] void ShowMissingArchivers(CleanerState& s) {
  Screen& scr = *s.screen;
  const Text& dir = s.settings.archiver_dir;
  const Text& unarc = s.settings.unarchiver_name;
  scr.TextColor(kLightGreen);
  scr.WriteLn(Cat("  the archive files pak.exe "_cp, unarc, ".exe and pkzip.exe are not"_cp));
  scr.WriteLn(Cat("  all in the directory ("_cp, dir, ") that environment variable"_cp));
  scr.WriteLn("  SPAT points to. These three files need to be placed in the directory "_cp);
  scr.WriteLn(
      Cat("  "_cp, dir, ". CLEANER will also use this directory to store the badfile.log"_cp));
  scr.WriteLn("  file containing the bad arc names.. and it's own configuration file"_cp);
  scr.WriteLn(
      Cat("  TROVEX.CFG... If you want to use a different name for "_cp, unarc, " just"_cp));
  scr.WriteLn(Cat("  edit the TROVEX.CFG file in directory "_cp, dir, " and change the name."_cp));
  PlayTune(*s.speaker, kAlertTune);
  PlayTune(*s.speaker, kAlertTune);
  NormalCursor(scr);
  // Nothing was done: a batch job must be able to tell.
  Stop(s, 1);
}

// The programs of the archiver directory run with this run's rights (root's,
// from cron): where another account could put its own there, or change
// the configuration that names them, the run stops before it runs any.
void RefuseIfOthersMayChange(CleanerState& s, std::string_view what, const std::string& name) {
  std::string why;
  if (!s.disk->OthersMayChange(s.here.path, name, &why)) return;
  Screen& scr = *s.screen;
  scr.TextColor(kLightRed);
  const std::string lines[] = {
      Cat("  ", what, " ", name, " is not safe to use: ", why, ".."),
      "  the archiver programs would run with this account's rights; nothing was run.",
      "  it, and each directory above it, must belong to root or to this account and",
      "  be writable by nobody else (chown root PATH; chmod go-w PATH).",
  };
  for (const std::string& line : lines) {
    scr.WriteLn(line);
    AlsoToStandardError(cp437::ToUtf8(line));
  }
  NormalCursor(scr);
  Stop(s, 1);
}

// Line 2 names a program in the archiver directory, never one elsewhere.
void RefuseUnarchiverPath(CleanerState& s) {
  const std::string name = s.settings.unarchiver_name.str();
  if (name.find('/') == std::string::npos && name != "." && name != "..") return;
  Screen& scr = *s.screen;
  scr.TextColor(kLightRed);
  const std::string line =
      Cat("trovex.cfg line 2: the .arc unpacker's name must be a program's name in the archiver "
          "directory, without \"/\": ",
          name);
  scr.WriteLn(line);
  AlsoToStandardError(cp437::ToUtf8(line));
  NormalCursor(scr);
  Stop(s, 1);
}

}  // namespace

void ConfigurationStep(CleanerState& s) {
  const std::string name = Cat(s.settings.archiver_dir, kConfigName);
  std::string dir = s.settings.archiver_dir.str();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  RefuseIfOthersMayChange(s, "the archiver directory", dir);
  if (!FileExists(s.here, name)) CreateDefaultConfiguration(s, name);
  RefuseIfOthersMayChange(s, "the configuration file", name);

  TextFile f;
  Reset(f, s.here, name);
  s.settings.pak_command = ReadCommandLine(s, f, 1, true);
  s.settings.unarchiver_name = ReadCommandLine(s, f, 2, false);
  RefuseUnarchiverPath(s);
  s.settings.zip_command = ReadCommandLine(s, f, 3, true);
  for (Text& line : s.settings.comment_lines) line = ReadLine(f);

  const Text& first = s.settings.comment_lines[0];
  if (!first.empty() && first.front() != '*') {
    s.settings.comment_in_use = true;
    WriteCommentFile(s);
  }
  Close(f);

  // Installed programs are often not writable: the check asks whether each
  // can be run, not whether it opens for writing.
  for (const std::string& program :
       {Cat(s.settings.archiver_dir, "PAK.EXE"), Cat(s.settings.archiver_dir, "PKZIP.EXE"),
        Cat(s.settings.archiver_dir, s.settings.unarchiver_name, ".EXE")}) {
    if (!s.disk->IsProgram(s.here.path, program)) ShowMissingArchivers(s);
  }
  for (const std::string& program :
       {Cat(s.settings.archiver_dir, "PKUNZIP.EXE"), Cat(s.settings.archiver_dir, "PAK.EXE"),
        Cat(s.settings.archiver_dir, "PKZIP.EXE"),
        Cat(s.settings.archiver_dir, s.settings.unarchiver_name, ".EXE")})
    RefuseIfOthersMayChange(s, "the archiver program", program);
}
