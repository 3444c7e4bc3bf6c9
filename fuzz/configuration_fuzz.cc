// The cleaner's configuration step over any configuration file: the values
// it keeps are the file's lines as the rules read them, the two commands
// begin and end with a blank, the comment is in use exactly when its first
// line says so and is then written out whole, and a missing unpacker stops
// the run in order.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cleaner/cleaner.h"
#include "core/screen.h"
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

  const std::vector<std::string> lines = fuzz::ModelLines(in);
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
    if (command_size(0, true) > kMaxText || command_size(1, false) > kMaxText ||
        command_size(2, true) > kMaxText) {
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
