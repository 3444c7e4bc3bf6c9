// The cleaner's configuration step over any configuration file: the values
// it keeps are the file's lines as the rules read them (in code page 437,
// a UTF-8 file turned into it), the two commands begin and end with a
// blank, the comment is in use exactly when its first line says so and is
// then written out whole, and a line the run cannot use or a missing
// unpacker stops the run in order.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cleaner/cleaner.h"
#include "core/cp437.h"
#include "core/screen.h"
#include "core/utf8.h"
#include "fuzz/fuzz_util.h"
#include "testing/recording_speaker.h"
#include "testing/stops.h"

namespace {

// An archiver directory with the three programs the default file names.
const std::string& ArchiverDir() {
  // Never destroyed: the clean-up at exit still needs it.
  static const std::string& dir = *new std::string([] {
    const char* tmp = getenv("TMPDIR");
    std::string t = std::string(tmp && *tmp ? tmp : "/tmp") + "/trovex-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(t.data()) != nullptr);
    for (const char* p : {"PAK.EXE", "PKZIP.EXE", "pkunpak.EXE"}) {
      std::string path = t + "/" + p;
      FILE* f = std::fopen(path.c_str(), "w");
      FUZZ_CHECK(f != nullptr);
      std::fputs("#!/bin/sh\n", f);
      std::fclose(f);
      FUZZ_CHECK(chmod(path.c_str(), 0755) == 0);
    }
    std::atexit([] {
      for (const char* p : {"PAK.EXE", "PKZIP.EXE", "pkunpak.EXE", "trovex.cfg", "comment"})
        unlink((ArchiverDir() + p).c_str());
      rmdir(ArchiverDir().c_str());
    });
    return t + "/";
  }());
  return dir;
}

bool Runnable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool BlankBothEnds(const Text& t) { return !t.empty() && t.front() == ' ' && t.back() == ' '; }

// Well-formed UTF-8 by the table of the Unicode standard (its Table 3-7).
bool WellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    auto in = [&](std::size_t k, int lo, int hi) {
      return i + k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    std::size_t n = 0;
    if (b(0) <= 0x7F)
      n = 1;
    else if (b(0) >= 0xC2 && b(0) <= 0xDF && in(1, 0x80, 0xBF))
      n = 2;
    else if (b(0) == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF))
      n = 3;
    else if (((b(0) >= 0xE1 && b(0) <= 0xEC) || b(0) == 0xEE || b(0) == 0xEF) &&
             in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF))
      n = 3;
    else if (b(0) == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF))
      n = 3;
    else if (b(0) == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
      n = 4;
    else if (b(0) >= 0xF1 && b(0) <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) &&
             in(3, 0x80, 0xBF))
      n = 4;
    else if (b(0) == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
      n = 4;
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The seven lines the run uses, as it reads them: without a leading
// byte-order mark and, when they are UTF-8 beyond ASCII, in code page 437.
std::vector<std::string> UsedLines(std::vector<std::string> lines) {
  if (lines.size() > 7) lines.resize(7);
  if (lines[0].starts_with("\xEF\xBB\xBF")) lines[0].erase(0, 3);
  bool utf8 = false;
  for (const std::string& l : lines) {
    if (!WellFormed(l)) return lines;
    for (char c : l) utf8 |= static_cast<unsigned char>(c) >= 0x80;
  }
  if (!utf8) return lines;
  for (std::string& l : lines) {
    std::string out;
    for (char32_t cp : utf8::Decode(l)) {
      const int b = cp437::FromUnicode(cp);
      out += b < 0 ? '?' : static_cast<char>(b);
    }
    l = out;
  }
  return lines;
}

bool HasControl(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) < 32 || c == 127) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string& dir = ArchiverDir();
  {
    FILE* f = std::fopen((dir + "trovex.cfg").c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(in.data(), 1, in.size(), f) == in.size());
    std::fclose(f);
  }
  unlink((dir + "comment").c_str());

  // An empty file has no line here: the reader asks before the first.
  const std::vector<std::string> all =
      in.substr(0, in.find('\x1a')).empty() ? std::vector<std::string>{""} : fuzz::ModelLines(in);
  const bool three = !in.substr(0, in.find('\x1a')).empty() && all.size() >= 3;
  const std::vector<std::string> lines = UsedLines(all);
  auto line = [&](std::size_t i) -> std::string {
    return i < lines.size() ? lines[i].substr(0, kMaxText) : std::string();
  };

  Screen screen;
  RecordingSpeaker speaker;
  CleanerState s;
  s.screen = &screen;
  s.speaker = &speaker;
  s.disk = fuzz::HostDir().disk;
  s.here = fuzz::HostDir(dir);
  s.settings.archiver_dir = dir;
  const StopResult stop = RunToStop([&] { ConfigurationStep(s); });
  if (stop.stopped) {
    // The file is readable and the directory writable: no run-time error.
    if (!stop.message.empty()) std::fprintf(stderr, "%s\n", stop.message.c_str());
    FUZZ_CHECK(stop.message.empty());
    // A command line that does not fit a text whole, blanks and all, is
    // refused with exit code 1.
    auto command_size = [&](std::size_t i, bool blanks) {
      const std::string raw = i < lines.size() ? lines[i] : std::string();
      if (!blanks) return raw.size();
      return raw.size() + (raw.empty() || raw.front() != ' ') + (!raw.empty() && raw.back() != ' ');
    };
    // So is a file of fewer than three lines, a command holding a control
    // character and an empty unpacker's name, each before anything is written.
    const bool unusable = !three || HasControl(line(0)) || HasControl(line(1)) ||
                          HasControl(line(2)) ||
                          line(1).find_first_not_of(' ') == std::string::npos;
    if (unusable || command_size(0, true) > kMaxText || command_size(1, false) > kMaxText ||
        command_size(2, true) > kMaxText) {
      FUZZ_CHECK(stop.code == 1);
      if (unusable) FUZZ_CHECK(access((dir + "comment").c_str(), F_OK) != 0);
      return 0;
    }
    // An unpacker named by a path, never a program of the archiver
    // directory alone, is refused the same way.
    const std::string unpacker = line(1);
    if (unpacker.find('/') != std::string::npos || unpacker == "." || unpacker == "..") {
      FUZZ_CHECK(stop.code == 1);
      return 0;
    }
    // Only for a missing unpacker (the other two programs are there): a
    // stop that did not do the job.
    FUZZ_CHECK(stop.code == 1);
    FUZZ_CHECK(!Runnable(dir + line(1) + ".EXE") || line(1).size() + dir.size() + 4 > kMaxText);
    return 0;
  }

  FUZZ_CHECK(s.settings.unarchiver_name.view() == line(1));
  FUZZ_CHECK(BlankBothEnds(s.settings.pak_command));
  FUZZ_CHECK(BlankBothEnds(s.settings.zip_command));
  for (int i = 0; i < 4; ++i)
    FUZZ_CHECK(s.settings.comment_lines[i].view() == line(3 + static_cast<std::size_t>(i)));
  const std::string first = line(3);
  FUZZ_CHECK(s.settings.comment_in_use == (!first.empty() && first[0] != '*'));

  struct stat st;
  const bool written = stat((dir + "comment").c_str(), &st) == 0;
  FUZZ_CHECK(written == s.settings.comment_in_use);
  if (written) {
    std::string bytes;
    FILE* f = std::fopen((dir + "comment").c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    std::string tail;
    for (int i = 0; i < 4; ++i) tail += line(3 + static_cast<std::size_t>(i)) + "\r\n";
    FUZZ_CHECK(bytes.size() >= tail.size() &&
               bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0);
  }
  return 0;
}
