#include "cleaner/configuration.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cleaner/lines.h"
#include "core/cp437.h"
#include "core/screen.h"
#include "core/speaker.h"
#include "core/utf8.h"
#include "host/stop_note.h"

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

constexpr std::size_t kLinesUsed = 7;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The file's first seven lines as they stand, and how many of them it has.
struct RawLines {
  std::string line[kLinesUsed];
  std::size_t count = 0;
};

RawLines ReadRawLines(CleanerState& s, const std::string& name) {
  RawLines raw;
  TextFile f;
  Reset(f, s.here, name);
  std::string spill;
  for (; raw.count < kLinesUsed && !Eof(f); ++raw.count)
    raw.line[raw.count] = std::string(ReadLongLine(f, spill));
  Close(f);
  // An editor's UTF-8 mark is no part of the PAK command.
  if (raw.line[0].starts_with(kByteOrderMark)) raw.line[0].erase(0, kByteOrderMark.size());
  return raw;
}

// Strict UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool WellFormedUtf8(std::string_view bytes) {
  utf8::Decoder d;
  int length = 0;
  for (unsigned char b : bytes) {
    if (!d.pending()) length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const utf8::Decoder::Result r = d.Feed(b);
    if (r == utf8::Decoder::kBad || r == utf8::Decoder::kBroken) return false;
    if (r != utf8::Decoder::kDone) continue;
    const char32_t cp = d.code_point();
    constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  }
  return !d.pending();
}

// A file of UTF-8 is one that decodes as it and holds more than ASCII.
bool IsUtf8(const RawLines& raw) {
  bool beyond_ascii = false;
  for (std::size_t i = 0; i < raw.count; ++i) {
    if (!WellFormedUtf8(raw.line[i])) return false;
    for (char c : raw.line[i]) beyond_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
  return beyond_ascii;
}

// Line `number` of a UTF-8 file in code page 437; what the page lacks is
// "?", and said in `warnings`.
std::string FromUtf8(std::string_view line, std::size_t number,
                     std::vector<std::string>& warnings) {
  std::string out;
  char32_t first_missing = 0;
  int missing = 0;
  for (char32_t cp : utf8::Decode(line)) {
    const int b = cp437::FromUnicode(cp);
    if (b < 0 && missing++ == 0) first_missing = cp;
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  if (missing > 0) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(first_missing));
    warnings.push_back(Cat(kConfigName, " line ", std::to_string(number), ": ", code,
                           missing > 1 ? Cat(" and ", std::to_string(missing - 1), " more") : "",
                           " not in code page 437, written as ?"));
  }
  return out;
}

// What lines 1 to 3 are, as the messages name them.
constexpr std::string_view kCommandWhat[3] = {"the PAK command", "the .arc unpacker's name",
                                              "the zip command"};

// A line the run cannot use: said, and nothing is done.
[[noreturn]] void RefuseLine(CleanerState& s, std::size_t number, std::string_view why) {
  const std::string line = Cat(kConfigName, " line ", std::to_string(number), ": ", why);
  s.screen->TextColor(kYellow);
  s.screen->WriteLn(line);
  NormalCursor(*s.screen);
  NoteStop("cleaner", {line});
  Stop(s, 1);
}

bool HasControl(std::string_view line) {
  for (char c : line)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

// Lines 1 to 3 name programs and their options: one that does not fit a
// text whole (with its blanks) would run its last option into a name, or
// name another program, so it is refused rather than cut; a control
// character would reach a program as part of a name or option.
Text CommandText(CleanerState& s, std::string_view text, std::size_t number) {
  const std::string_view what = kCommandWhat[number - 1];
  if (HasControl(text)) RefuseLine(s, number, Cat(what, " holds a control character"));
  if (number == 2 && text.find_first_not_of(' ') == std::string_view::npos)
    RefuseLine(s, number, Cat(what, " is empty"));
  std::string line = number == 2 ? std::string(text) : WithBlanks(text);
  if (line.size() > kMaxText)
    RefuseTooLong(s, Cat("line ", Decimal(static_cast<long long>(number)), " of TROVEX.CFG"),
                  kMaxText);
  return Text(line);
}

// Reads the configuration's seven lines into the settings, in code page
// 437 whatever the file was written in; returns what the reading changed.
std::vector<std::string> ReadConfiguration(CleanerState& s, const std::string& name) {
  RawLines raw = ReadRawLines(s, name);
  std::vector<std::string> warnings;
  if (IsUtf8(raw))
    for (std::size_t i = 0; i < raw.count; ++i)
      raw.line[i] = FromUtf8(raw.line[i], i + 1, warnings);
  if (raw.count < 3)
    RefuseLine(s, raw.count + 1,
               Cat("missing: the file has ", std::to_string(raw.count),
                   raw.count == 1 ? " line" : " lines",
                   ", it needs the PAK command, the .arc unpacker's name and the zip command"));
  s.settings.pak_command = CommandText(s, raw.line[0], 1);
  s.settings.unarchiver_name = CommandText(s, raw.line[1], 2);
  s.settings.zip_command = CommandText(s, raw.line[2], 3);
  for (std::size_t i = 0; i < 4; ++i)
    s.settings.comment_lines[i] = Text(std::string_view(raw.line[3 + i]).substr(0, kMaxText));
  return warnings;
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
  const std::vector<std::string> lines = {
      Cat("  the archive files pak.exe "_cp, unarc, ".exe and pkzip.exe are not"_cp),
      Cat("  all in the directory ("_cp, dir, ") that environment variable"_cp),
      std::string("  SPAT points to. These three files need to be placed in the directory "_cp),
      Cat("  "_cp, dir, ". CLEANER will also use this directory to store the badfile.log"_cp),
      std::string("  file containing the bad arc names.. and it's own configuration file"_cp),
      Cat("  TROVEX.CFG... If you want to use a different name for "_cp, unarc, " just"_cp),
      Cat("  edit the TROVEX.CFG file in directory "_cp, dir, " and change the name."_cp),
  };
  scr.TextColor(kLightGreen);
  for (const std::string& line : lines) scr.WriteLn(line);
  PlayTune(*s.speaker, kAlertTune);
  PlayTune(*s.speaker, kAlertTune);
  NormalCursor(scr);
  NoteStop("cleaner", lines);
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
  for (const std::string& line : lines) scr.WriteLn(line);
  NoteStop("cleaner", std::vector<std::string>(std::begin(lines), std::end(lines)));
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
  NoteStop("cleaner", {line});
  NormalCursor(scr);
  Stop(s, 1);
}

}  // namespace

std::vector<std::string> ConfigurationStep(CleanerState& s) {
  const std::string name = Cat(s.settings.archiver_dir, kConfigName);
  std::string dir = s.settings.archiver_dir.str();
  if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  RefuseIfOthersMayChange(s, "the archiver directory", dir);
  if (!FileExists(s.here, name)) CreateDefaultConfiguration(s, name);
  RefuseIfOthersMayChange(s, "the configuration file", name);

  std::vector<std::string> warnings = ReadConfiguration(s, name);
  RefuseUnarchiverPath(s);
  const Text& first = s.settings.comment_lines[0];
  if (!first.empty() && first.front() != '*') {
    s.settings.comment_in_use = true;
    WriteCommentFile(s);
  }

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
  return warnings;
}
