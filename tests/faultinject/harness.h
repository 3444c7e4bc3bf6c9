// What the reliability tests share: running a built program with the
// fault-injection shim preloaded, listings whose upgraded form is known,
// and the check that a run log holds only whole lines.
#ifndef TROVEX_TESTS_FAULTINJECT_HARNESS_H_
#define TROVEX_TESTS_FAULTINJECT_HARNESS_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"
#include "tests/faultinject/fault.h"

namespace faultinject {

// The sanitizer runtimes' settings go through to the programs; a runtime
// that is not loaded first must not refuse the preloaded shim.
inline void AddSanitizerOptions(std::vector<std::string>& env) {
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* v = std::getenv(name);
    std::string value = v ? v : "";
    if (std::strcmp(name, "ASAN_OPTIONS") == 0)
      value += (value.empty() ? "" : ":") + std::string("verify_asan_link_order=0");
    if (!value.empty()) env.push_back(std::string(name) + "=" + value);
  }
}

struct FaultRun {
  e2e::RunResult result;
  Report report{};
};

// Runs `program` as e2e::Run does, with the shim preloaded; `fault` is a
// TROVEX_FAULT value, or empty to count the calls only.
inline FaultRun RunWithShim(const std::string& program, const std::vector<std::string>& args,
                            std::vector<std::string> env, const std::string& cwd,
                            const std::string& fault, const std::string& report_file) {
  env.push_back("LD_PRELOAD=" TROVEX_FAULT_SHIM);
  env.push_back("TROVEX_FAULT_REPORT=" + report_file);
  if (!fault.empty()) env.push_back("TROVEX_FAULT=" + fault);
  AddSanitizerOptions(env);
  FaultRun run;
  run.result = e2e::Run(program, args, env, cwd);
  std::string bytes = e2e::ReadFile(report_file);
  if (bytes.size() >= sizeof(Report)) std::memcpy(&run.report, bytes.data(), sizeof(Report));
  return run;
}

inline std::string FaultSpec(Kind kind, unsigned long long at, const std::string& err,
                             const std::string& mode = "") {
  std::string s = std::string(kKindName[kind]) + ":" + std::to_string(at) + ":" + err;
  if (!mode.empty()) s += ":" + mode;
  return s;
}

// The files an archive holds, by path. An archive inside it (a sound zip,
// whichever of .zip, .arc and .pak it is named) is opened in turn under its
// base name, so that an archive and its rebuilt form, which holds zips
// where it held .arc and .pak archives, compare equal when they hold the
// same files. False when `bytes` is no sound zip.
using Files = std::map<std::string, std::string>;
inline bool ArchiveFiles(const std::string& bytes, Files* files) {
  static std::map<std::string, std::optional<Files>> seen;
  if (auto it = seen.find(bytes); it != seen.end()) {
    if (it->second) *files = *it->second;
    return it->second.has_value();
  }
  std::optional<Files>& out = seen[bytes];
  e2e::TempDir stage;
  e2e::WriteFile(stage / "a.zip", bytes);
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (e2e::Run("/usr/bin/unzip", {"-tqq", stage / "a.zip"}, env, stage.path()).exit_code != 0 ||
      mkdir((stage / "x").c_str(), 0755) != 0 ||
      e2e::Run("/usr/bin/unzip", {"-qq", stage / "a.zip", "-d", stage / "x"}, env, stage.path())
              .exit_code != 0)
    return false;
  Files found;
  const std::string root = stage / "x";
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.symlink_status().type() != std::filesystem::file_type::regular) continue;
    const std::string rel = e.path().string().substr(root.size() + 1);
    const std::string content = e2e::ReadFile(e.path().string());
    std::string ending = rel.size() >= 4 ? rel.substr(rel.size() - 4) : "";
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Files inner;
    if ((ending == ".zip" || ending == ".arc" || ending == ".pak") &&
        ArchiveFiles(content, &inner)) {
      for (const auto& [name, data] : inner)
        found[rel.substr(0, rel.size() - 4) + "/" + name] = data;
    } else {
      found[rel] = content;
    }
  }
  out = found;
  *files = found;
  return true;
}

// True when `now` is `old` byte for byte, or a sound archive that holds the
// same files.
inline bool SameArchive(const std::string& now, const std::string& old) {
  if (now == old) return true;
  Files a, b;
  return ArchiveFiles(now, &a) && ArchiveFiles(old, &b) && a == b;
}

// ---- the cleaner's world, with the fake archivers ---------------------------------

// The default configuration file, the comment in use.
inline const std::string kDefaultConfig =
    " e \r\npkunpak\r\n -eb4 -ea4 \r\n"
    "\xC9" +
    std::string(35, '\xCD') +
    "\xBB\r\n"
    "\xBA   the Quorvinfolks.. Tressby Ov.. \xBA\r\n"
    "\xC8" +
    std::string(35, '\xCD') + "\xBC\r\n\r\n";

// The fake archivers (tests/fake_archivers) under the four names and the
// default configuration in the archiver directory `arcs`, made here.
inline bool InstallFakeArchivers(const std::string& arcs) {
  const std::string script = e2e::ReadFile(e2e::Source("tests/fake_archivers/fake_archiver.sh"));
  if (script.empty() || mkdir(arcs.c_str(), 0755) != 0) return false;
  for (const char* p : {"PKUNZIP.EXE", "PKZIP.EXE", "PAK.EXE", "pkunpak.EXE"}) {
    e2e::WriteFile(arcs + "/" + p, script);
    if (chmod((arcs + "/" + p).c_str(), 0755) != 0) return false;
  }
  e2e::WriteFile(arcs + "/trovex.cfg", kDefaultConfig);
  return true;
}

// A small area: plain zips, zips holding .arc and .pak archives (which the
// fake archivers take for zips) two levels deep, a damaged zip, and a zip
// whose embedded .arc is damaged.
inline std::map<std::string, std::string> SmallArea() {
  using crafted::Zip;
  return {
      {"plain.zip", Zip({{"readme.txt", "read me\r\n"}, {"docs/guide.txt", "the guide\r\n"}})},
      {"nested.zip", Zip({{"games.arc", Zip({{"game.doc", "twelve games"}, {"run.dat", "AAAA"}})},
                          {"util.pak", Zip({{"disk.doc", "disk utilities"}})},
                          {"note.txt", "beside them"}})},
      {"deep.zip", Zip({{"outer.arc", Zip({{"inner.pak", Zip({{"deep.txt", "two levels down"}})},
                                           {"beside.txt", "one level down"}})}})},
      {"damaged.zip", "PK\3\4 this is no archive at all"},
      {"badinner.zip", Zip({{"broken.arc", "no archive either"},
                            {"good.pak", Zip({{"ok.txt", "fine"}})},
                            {"other.txt", "other"}})},
  };
}

// A listing and what FILOMEND must make of it.
struct Listing {
  std::string old_text, new_text;
  int changed = 0;
};

// `lines` lines, about one in three with a name to change; `long_every`
// puts in a line over 255 characters that often (0: never).
inline Listing MakeListing(int lines, int long_every = 0) {
  Listing l;
  for (int i = 0; i < lines; ++i) {
    std::string n = std::to_string(i);
    std::string desc = "  " + std::to_string(1000 + i * 7) + "  upload number " + n;
    if (long_every != 0 && i % long_every == long_every - 1) desc += std::string(300, '.');
    switch (i % 6) {
      case 0:
        l.old_text += "FILE" + n + ".ARC" + desc + "\r\n";
        l.new_text += "FILE" + n + ".ZIP" + desc + "\r\n";
        ++l.changed;
        break;
      case 3:
        l.old_text += "   pak" + n + ".pak" + desc + "\r\n";
        l.new_text += "   pak" + n + ".zip" + desc + "\r\n";
        ++l.changed;
        break;
      case 5:
        l.old_text += "                 continued description of " + n + "\r\n";
        l.new_text += "                 continued description of " + n + "\r\n";
        break;
      default:
        l.old_text += "keep" + n + ".zip" + desc + "\r\n";
        l.new_text += "keep" + n + ".zip" + desc + "\r\n";
    }
  }
  return l;
}

// FILOMEND's world for the tests that fail or kill its runs: a listing and
// its archiver directory in a scratch directory.
struct FilomendArea {
  e2e::TempDir dir;
  Listing listing;

  // The old listing back in place; with `second_name`, a work file that has
  // a second name, which must never be moved (the new text is copied).
  void Prepare(bool second_name) {
    e2e::WriteFile(dir / "files.bbs", listing.old_text);
    if (!second_name) return;
    unlink((dir / "arcs/dirwrk").c_str());
    unlink((dir / "arcs/other-name").c_str());
    e2e::WriteFile(dir / "arcs/dirwrk", "");
    ASSERT_EQ(link((dir / "arcs/dirwrk").c_str(), (dir / "arcs/other-name").c_str()), 0);
  }

  std::vector<std::string> Env() const {
    return {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + (dir / "arcs")};
  }
};

// The lines the two programs write to the run log: a fixed beginning and
// end, and between them nothing, any text, a number or the header's date
// and time. (Matched by hand: a regex over a long line runs out of stack.)
struct LogLineForm {
  enum Middle { kNothing, kAnyText, kNumber, kStamp };
  std::string_view prefix, suffix;
  Middle middle;
};

inline const std::vector<LogLineForm>& LogLineForms() {
  using F = LogLineForm;
  static const std::vector<F> forms = {
      {"", "", F::kNothing},
      {"FILOMEND runlog. ", "", F::kStamp},
      {"CLEANER runlog. ", "", F::kStamp},
      {"specified file ", " is upgrading.", F::kAnyText},
      {" file upgrade is done..", "", F::kNothing},
      {" number of filenames changed is ", "", F::kNumber},
      // The cleaner's lines, in code page 437 (205 is the double line).
      {"\xCD\xCD\xCD\xCDprocessing file ", "", F::kAnyText},
      {"\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD   bad archive file  "
       "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ",
       "", F::kNothing},
      {"error occured during extraction of ", "", F::kAnyText},
      {"  file being processed.. ", " has bad arc", F::kAnyText},
      {"found embedded arc file ", "", F::kAnyText},
      {"found another embedded arc file ", "", F::kAnyText},
      {"found embedded pak file ", "", F::kAnyText},
      {"found another embedded pak file ", "", F::kAnyText},
      {"processing ", "", F::kAnyText},
      {"bad archive file ", " in archive ", F::kAnyText},
      {"bad archive file ", " in arc ", F::kAnyText},
      {"bad archive file ", " in pak ", F::kAnyText},
      {"", "  preserved.. ARC logged.. ", F::kAnyText},
      {"ARC preserved.. arc logged.. ", "", F::kNothing},
      {"", "  pak preserved.. pak logged.. ", F::kAnyText},
      {"pak preserved.. pak logged.. ", "", F::kNothing},
      {"  member table unreadable.. ", "", F::kAnyText},
      {"  rebuilt archive differs from the original: ", "", F::kAnyText},
      {"  does not fit.. ", "", F::kAnyText},
      {"  file kept as it is.. not noted in badfile list", "", F::kNothing},
      {"  changed while it was cleaned: left for the next run", "", F::kNothing},
      {"  being written: left for the next run", "", F::kNothing},
      {"  changed since it was listed: left for the next run", "", F::kNothing},
      {"  younger than ", " seconds: left for the next run", F::kNumber},
      {"  archiver said: ", "", F::kAnyText},
      {"  archiver said nothing: ", "", F::kAnyText},
      {"ended by Esc after ", " archives", F::kAnyText},
      {"summary: ", "", F::kAnyText},
      {"dry run summary: ", "", F::kAnyText},
      {"would rebuild ", "", F::kAnyText},
      {"would convert embedded ", "", F::kAnyText},
      {"would keep ", "", F::kAnyText},
      {"would note ", "", F::kAnyText},
      {"dry run: nothing is changed", "", F::kNothing},
  };
  return forms;
}

inline bool IsLogLine(std::string_view line) {
  // "Sunday January 5, 1992 time 1:30:00 p.m."
  static const std::regex stamp(
      "[A-Z][a-z]+day [A-Z][a-z]+ \\d{1,2}, \\d{4} time [ \\d]\\d?:\\d\\d:\\d\\d [ap]\\.m\\.");
  for (const LogLineForm& f : LogLineForms()) {
    if (line.size() < f.prefix.size() + f.suffix.size() ||
        line.substr(0, f.prefix.size()) != f.prefix ||
        line.substr(line.size() - f.suffix.size()) != f.suffix)
      continue;
    const std::string_view mid =
        line.substr(f.prefix.size(), line.size() - f.prefix.size() - f.suffix.size());
    switch (f.middle) {
      case LogLineForm::kNothing:
        if (mid.empty()) return true;
        break;
      case LogLineForm::kAnyText:
        return true;
      case LogLineForm::kNumber:
        if (!mid.empty() && mid.find_first_not_of("0123456789") == std::string_view::npos)
          return true;
        break;
      case LogLineForm::kStamp:
        if (mid.size() < 80 && std::regex_match(mid.begin(), mid.end(), stamp)) return true;
        break;
    }
  }
  return false;
}

// True when every line of `log` is one of the programs' lines and ends in
// CR LF; otherwise `bad` tells the first line that is not.
inline bool LogLinesWhole(const std::string& log, std::string* bad) {
  std::size_t pos = 0;
  int number = 1;
  while (pos < log.size()) {
    std::size_t end = log.find("\r\n", pos);
    if (end == std::string::npos) {
      *bad = "line " + std::to_string(number) + " has no line end: " + log.substr(pos, 200);
      return false;
    }
    std::string line = log.substr(pos, end - pos);
    if (!IsLogLine(line)) {
      *bad = "line " + std::to_string(number) + " is torn or unknown: " + line.substr(0, 200);
      return false;
    }
    pos = end + 2;
    ++number;
  }
  return true;
}

}  // namespace faultinject

#endif  // TROVEX_TESTS_FAULTINJECT_HARNESS_H_
