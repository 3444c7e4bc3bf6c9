/*
 * Turns argv into a CommandLine in one pass from left to right. ParseCommandLine sorts each word
 * into operand, "--", long option or joined short options, and Parser's methods store what they
 * find in `cl`. The index `i` is shared: an option that takes the next word as its value advances
 * it, so the loop does not see that word again. The first error, or a request for help or version,
 * stops the pass.
 */
#include "cleaner/options.h"

#include <string_view>

const std::string_view kCleanerUsage =
    "usage: cleaner [OPTION]... [DIRECTORY | PATTERN]...\n"
    "       cleaner --help | --version\n"
    "Rebuilds the zip archives of each DIRECTORY (default: the current\n"
    "directory), or those each PATTERN names (/home/bbs/files/u*.zip),\n"
    "turning the .arc and .pak archives inside them into zips.\n"
    "  -j N, --jobs N    N archives at once (0: one per CPU)\n"
    "  -n, --dry-run     check every archive, change nothing\n"
    "  --progress        a [k/N] line per archive, plain output too\n"
    "  --settle SECONDS  younger archives wait for the next run\n"
    "  --loose           the .arc and .pak archives become zips too, named\n"
    "                    as FILOMEND renames them in the listing:\n"
    "                    cleaner --loose /files && FILOMEND /files/files.bbs\n"
    "  -h, --help        this usage\n"
    "  --                what follows are operands, whatever the names\n"
    "Works in the current directory (pakf.wrk, lower/). SPAT names\n"
    "the archiver directory: the archiver programs, trovex.cfg,\n"
    "badfile.log, trovex.log. See cleaner(1).\n";

namespace {

// A count in decimal digits only, 0 to `max`.
bool Count(std::string_view text, int max, int* out) {
  // Five digits at most keep `n` at 99999 or below, so the sum cannot overflow an int. Leading
  // zeros count too: "000004" is refused. `*out` is written only on success.
  if (text.empty() || text.size() > 5) return false;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > max) return false;
  *out = n;
  return true;
}

// The parser's place in argv, and what it found.
struct Parser {
  int argc;
  char** argv;
  int cpus;
  int i = 1;
  CommandLine cl;

  // Returns false in every case, so a caller can record the error and fail in one return
  // statement.
  bool Fail(std::string why, int code) {
    cl.error = std::move(why);
    cl.error_code = code;
    return false;
  }

  // The value of option `name`: `attached` when it came joined to it, else
  // the next word.
  bool Value(std::string_view name, const char* attached, std::string_view* value) {
    if (attached) {
      *value = attached;
      return true;
    }
    // The next word is taken whatever it looks like: "-j -1" reports a bad number, not an unknown
    // option.
    if (i + 1 >= argc) return Fail(std::string(name) + " needs a number", 1);
    *value = argv[++i];
    return true;
  }

  bool Jobs(std::string_view name, const char* attached) {
    std::string_view value;
    if (!Value(name, attached, &value)) return false;
    int n = 0;
    if (!Count(value, kMaxJobs, &n))
      return Fail("bad number of jobs: \"" + std::string(value) + "\" (0 to " +
                      std::to_string(kMaxJobs) + ")",
                  1);
    // 0 stands for `cpus`, and for 1 when `cpus` is not positive, so a parsed count is at least 1.
    cl.jobs = n == 0 ? (cpus > 0 ? cpus : 1) : n;
    return true;
  }

  bool Settle(const char* attached) {
    std::string_view value;
    if (!Value("--settle", attached, &value)) return false;
    if (!Count(value, kMaxSettleSeconds, &cl.settle_seconds))
      return Fail("bad number of seconds to settle: \"" + std::string(value) + "\" (0 to " +
                      std::to_string(kMaxSettleSeconds) + ")",
                  1);
    return true;
  }

  bool Long(std::string_view a);
  bool Shorts(std::string_view a);
};

// "--name" or "--name=value".
bool Parser::Long(std::string_view a) {
  // For "--jobs=3", `eq` is 6, the name is "--jobs" and `attached` points at the "3" inside argv.
  // Without "=", substr takes the whole word and `attached` is null. "--jobs=" gives an empty but
  // non-null value, which Count refuses.
  const std::size_t eq = a.find('=');
  const std::string_view name = a.substr(0, eq);
  const char* attached = eq == std::string_view::npos ? nullptr : argv[i] + eq + 1;
  if (name == "--jobs") return Jobs(name, attached);
  if (name == "--settle") return Settle(attached);
  bool* flag = name == "--dry-run"    ? &cl.dry_run
               : name == "--progress" ? &cl.progress
               : name == "--loose"    ? &cl.loose
               : name == "--help"     ? &cl.help
               : name == "--version"  ? &cl.version
                                      : nullptr;
  if (!flag) return Fail("unknown option " + std::string(name), 2);
  if (attached) return Fail(std::string(name) + " takes no value", 2);
  *flag = true;
  return true;
}

// "-n", "-h", "-j N", "-jN", or several joined ("-nj4").
bool Parser::Shorts(std::string_view a) {
  for (std::size_t k = 1; k < a.size(); ++k) {
    switch (a[k]) {
      case 'j':
        // "j" ends the word, as whatever follows it is its value: in "-nj4" `k` is 2 and the value
        // "4", in "-nj" the next word is taken, and "-jn" fails on the value "n".
        return Jobs("-j", k + 1 < a.size() ? argv[i] + k + 1 : nullptr);
      case 'n':
        cl.dry_run = true;
        break;
      case 'h':
        cl.help = true;
        break;
      default:
        return Fail("unknown option -" + std::string(1, a[k]), 2);
    }
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv, int cpus) {
  Parser p{argc, argv, cpus, 1, {}};
  p.cl.rest.push_back(argc > 0 ? argv[0] : nullptr);
  bool options = true;
  for (; p.i < argc; ++p.i) {
    const std::string_view a = argv[p.i];
    bool ok = true;
    // The size test makes "-" and an empty word operands and guarantees that `a[1]` exists below.
    // After "--", `options` is false and a second "--" is an operand as well.
    if (!options || a.size() < 2 || a.front() != '-') {
      p.cl.rest.push_back(argv[p.i]);
    } else if (a == "--") {
      options = false;
    } else {
      ok = a[1] == '-' ? p.Long(a) : p.Shorts(a);
    }
    // The answer to --help or --version is all that is done.
    if (!ok || p.cl.help || p.cl.version) break;
  }
  // Added after an early stop too, so `rest` ends in a null even when the command line is bad.
  p.cl.rest.push_back(nullptr);
  // `p.cl` is a member, not a local variable of its own, so without the move it would be copied.
  return std::move(p.cl);
}
