// trovex-archiver: the archiver programs cleaner starts, in one program.
// The name it is started by (compared without regard to case) chooses the
// part: PKUNZIP.EXE unzips, PKZIP.EXE zips, PAK.EXE unpacks PAK (and ARC)
// archives, any other name is the .arc unpacker. Each takes the command
// tails cleaner sends; a name, even one beginning with '-', is never taken
// for an option: only the arguments before the names are options.
#include <cctype>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/arc.h"
#include "archivers/problem.h"
#include "archivers/status.h"
#include "archivers/zip_read.h"
#include "archivers/zip_write.h"
#include "core/archiver_exit.h"

namespace archiver {
namespace {

constexpr const char* kExitCodes =
    "Exit codes: 0 done, 1 damaged or unreadable archive, 2 usage, 3 does not fit\n"
    "on the disk, 4 disk full, 5 another failure, 128+N stopped by signal N.\n";

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper is undefined for a negative char, and names may hold bytes above
  // 0x7f.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// `text` must end with a newline, as the exit codes follow it directly. The code is returned so
// that a caller can end with this call.
int Usage(const std::string& me, const char* text) {
  std::fprintf(stderr, "usage: %s %s%s", me.c_str(), text, kExitCodes);
  return kUsage;
}

// Silent on success; `problem` is read only when the job failed, and its code becomes the exit
// code. An empty `about` leaves out the middle part of the message.
int Report(const std::string& me, const std::string& about, bool done, const Problem& problem) {
  if (done) return kDone;
  std::fprintf(stderr, "%s: %s%s\n", me.c_str(), about.empty() ? "" : (about + ": ").c_str(),
               problem.text.c_str());
  return problem.code;
}

// [OPTIONS] ARCHIVE DIR: every argument before the last two must be one of
// `options`.
bool UnpackArgs(const std::vector<std::string>& args,
                std::initializer_list<std::string_view> options) {
  if (args.size() < 2) return false;
  // Written as i + 2 so that nothing is subtracted from an unsigned size. For "-d -x.zip out" only
  // "-d" is looked at; "-x.zip" is the archive.
  for (std::size_t i = 0; i + 2 < args.size(); ++i) {
    bool known = false;
    for (std::string_view o : options) known = known || Upper(args[i]) == Upper(o);
    if (!known) return false;
  }
  return true;
}

int Pkunzip(const std::string& me, const std::vector<std::string>& args) {
  if (!UnpackArgs(args, {"-d"}))
    return Usage(me,
                 "[-d] ARCHIVE DIR\n"
                 "  Unpacks the zip archive ARCHIVE into the directory DIR (made when\n"
                 "  missing), keeping the archive's folders (-d is accepted: it is always so),\n"
                 "  every member under exactly the name bytes it has in the archive.\n");
  Problem problem;
  // UnpackArgs has made sure that there are at least two arguments.
  const std::string& archive = args[args.size() - 2];
  const bool done = Unzip(archive, args.back(), &problem);
  return Report(me, Shown(archive), done, problem);
}

// `pak` changes only the spelling of the options and the usage text. Which decoder runs is decided
// later by the methods found in the archive, not by the program's name.
int ArcUnpacker(const std::string& me, const std::vector<std::string>& args, bool pak) {
  const bool known = pak ? UnpackArgs(args, {"e", "x"}) : UnpackArgs(args, {"-e", "-x"});
  if (!known)
    return Usage(me, pak ? "[e | x] ARCHIVE DIR\n"
                           "  Unpacks the PAK or ARC archive ARCHIVE into the directory DIR (made\n"
                           "  when missing), every member under exactly its name bytes.\n"
                         : "[-e | -x] ARCHIVE DIR\n"
                           "  Unpacks the ARC archive ARCHIVE into the directory DIR (made when\n"
                           "  missing), every member under exactly its name bytes.\n");
  Problem problem;
  const std::string& archive = args[args.size() - 2];
  const bool done = UnpackArc(archive, args.back(), &problem);
  return Report(me, Shown(archive), done, problem);
}

// PKZIP's options: true when `option` is one; the compression ones set `level`.
bool ZipOption(const std::string& option, Level* level, bool* comment) {
  // Compared in upper case. "-ea5" has four characters, the last a digit, and means best; "-ea55"
  // is no option and makes Pkzip show its usage. When several levels are given, the last one
  // counts.
  const std::string o = Upper(option);
  if (o == "-E" || o == "-EX" || o == "-EA" || o == "-EB" ||
      (o.size() == 4 && (o.compare(0, 3, "-EA") == 0 || o.compare(0, 3, "-EB") == 0) &&
       std::isdigit(static_cast<unsigned char>(o[3])))) {
    *level = Level::kBest;
  } else if (o == "-EN") {
    *level = Level::kNormal;
  } else if (o == "-EF") {
    *level = Level::kFast;
  } else if (o == "-ES") {
    *level = Level::kSuperFast;
  } else if (o == "-E0") {
    *level = Level::kStore;
  } else if (o == "-Z") {
    *comment = true;
  } else if (o != "-A" && o != "-R" && o != "-P") {
    // The three options tested just above are recognised without setting anything.
    return false;
  }
  return true;
}

constexpr const char* kPkzipUsage =
    "[OPTIONS] NAME DIR/*.* [-z]\n"
    "  Packs everything under DIR (folders, names beginning with a dot, links as\n"
    "  links) into NAME.ZIP, made afresh in place of any NAME.ZIP there was.\n"
    "  -z          read the zip comment from standard input, byte for byte\n"
    "  -ex -e -ea[N] -eb[N]   best compression      -en   normal (the default)\n"
    "  -ef         fast                             -es   super fast\n"
    "  -e0         store only\n"
    "  -a -r -p    accepted: adding, with folders and paths, is what is done\n";

int Pkzip(const std::string& me, const std::vector<std::string>& args) {
  PackJob job;
  const bool z_last = !args.empty() && Upper(args.back()) == "-Z";
  const std::size_t names = z_last ? 3 : 2;
  if (args.size() < names) return Usage(me, kPkzipUsage);
  job.comment = z_last;
  // A -z among these options sets `comment` too; ZipOption never clears it, so either place works.
  for (std::size_t i = 0; i + names < args.size(); ++i)
    if (!ZipOption(args[i], &job.level, &job.comment)) return Usage(me, kPkzipUsage);
  job.name = args[args.size() - names];
  const std::string& pattern = args[args.size() - names + 1];
  auto ends_with = [&pattern](std::string_view end) {
    return pattern.size() >= end.size() &&
           pattern.compare(pattern.size() - end.size(), end.size(), end) == 0;
  };
  // The pattern is compared as text and not expanded: it has to arrive with its star intact.
  if (pattern == "*.*" || pattern == "*") {
    job.source = ".";
  } else if (ends_with("/*.*") || ends_with("/*")) {
    job.source = pattern.substr(0, pattern.rfind('/'));
    if (job.source.empty()) job.source = "/";
  } else {
    std::fprintf(stderr, "%s: %s: only DIR/*.* (everything in DIR) can be packed\n", me.c_str(),
                 Shown(pattern).c_str());
    return kUsage;
  }
  Problem problem;
  const bool done = Pack(job, &problem);
  return Report(me, "", done, problem);
}

}  // namespace
}  // namespace archiver

int main(int argc, char** argv) {
  using namespace archiver;
  // A start without any argv[0] falls back to a name that matches none of the special ones, and so
  // to the .arc unpacker.
  const std::string_view path = argc > 0 && argv[0] != nullptr ? argv[0] : "pkunpak.EXE";
  // Without a slash rfind gives npos, and npos + 1 is 0: the whole name is kept.
  const std::string me(path.substr(path.rfind('/') + 1));
  // With argc 0 both ends are argv, which makes an empty list.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  // Done before any part runs, so that a stop signal during the work is seen by the checks in the
  // reading and writing loops.
  CatchStopSignals();
  OpenStatusChannel();
  const std::string part = Upper(me);
  // Keeps this value when the exception below cuts the work short before a code is returned.
  int code = kCannotWork;
  // Out of memory under a tight limit: what was made is removed as the
  // stack unwinds, and the exit code says the job failed.
  try {
    code = part == "PKUNZIP.EXE" ? Pkunzip(me, args)
           : part == "PKZIP.EXE" ? Pkzip(me, args)
                                 : ArcUnpacker(me, args, part == "PAK.EXE");
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: out of memory\n", me.c_str());
  }
  // Reached after the out-of-memory case as well, so the status and the exit code always carry the
  // same value.
  ReportStatus(code);
  return code;
}
