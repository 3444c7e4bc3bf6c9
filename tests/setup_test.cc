// tools/need-packages, which sample.sh and test.sh run first: with stand-ins
// for dpkg-query, id, sudo and apt-get on a PATH of their own, each of which
// writes how it was called to a log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e_util.h"

namespace {

// The stand-ins use shell built-ins only, so the PATH needs nothing else.
constexpr const char* kDpkgQuery = R"(#!/bin/sh
echo "dpkg-query $*" >>"$CALLS"
for last; do :; done
case " $INSTALLED " in
  *" $last "*) printf 'installed ' ;;
  *) echo "dpkg-query: no packages found matching $last" >&2; exit 1 ;;
esac
)";
// Logs its arguments but prints USER_ID whatever they are, so only the "id -u" line expected in
// the log checks that the script asked for the number.
constexpr const char* kId = R"(#!/bin/sh
echo "id $*" >>"$CALLS"
echo "$USER_ID"
)";
// Like sudo with a cached or no password ("works"), or one that asks for it.
constexpr const char* kSudo = R"(#!/bin/sh
echo "sudo $*" >>"$CALLS"
[ "$SUDO" = works ] || { echo "sudo: a password is required" >&2; exit 1; }
shift
"$@"
)";
// Every call ends with the same status, update and install alike: with APT_STATUS=100 the update
// already fails, and that case expects no install line after it.
constexpr const char* kAptGet = R"(#!/bin/sh
echo "apt-get $*" >>"$CALLS"
exit "$APT_STATUS"
)";

// The log line of one dpkg-query call. The format argument itself ends in a space and "$*" joins
// with another, hence the two spaces before "--".
std::string Query(const std::string& package) {
  return "dpkg-query -W -f=${db:Status-Status}  -- " + package;
}

struct Case {
  const char* name;
  bool debian;            // dpkg-query on the PATH
  const char* user_id;    // what id -u prints
  const char* sudo;       // "none" (not on the PATH), "asks" or "works"
  // Separated by spaces and matched as whole words: with "nomarch" installed, "arc" still counts
  // as missing although its letters occur in that name.
  const char* installed;  // the packages dpkg-query knows installed
  int apt_status;
  std::vector<std::string> packages;
  int want_exit;
  std::vector<std::string> want_calls;
  std::string want_output;  // all it prints
};

const std::vector<std::string> kTwo = {"arc", "nomarch"};
// Without the program name, so that it can follow both "apt-get " and "sudo -n apt-get ".
const std::string kInstall = "install -y --no-install-recommends arc";
const std::string kInstalling = "need-packages: installing the missing Debian packages: arc\n";
const std::string kRunThis =
    "need-packages: these Debian packages are missing; install them with:\n"
    "    sudo apt-get install arc\n";

// clang-format off
const Case kCases[] = {
    {"nothing missing: nothing run, even as root",
     true, "0", "works", "arc nomarch", 0, kTwo, 0,
     {Query("arc"), Query("nomarch")}, ""},
    {"root: apt-get updates, then installs the missing one",
     true, "0", "none", "nomarch", 0, kTwo, 0,
     {Query("arc"), Query("nomarch"), "id -u", "apt-get update", "apt-get " + kInstall},
     kInstalling},
    {"root: every missing one in one install, in the order asked",
     true, "0", "none", "", 0, {"zip", "arc", "unar"}, 0,
     {Query("zip"), Query("arc"), Query("unar"), "id -u", "apt-get update",
      "apt-get install -y --no-install-recommends zip arc unar"},
     "need-packages: installing the missing Debian packages: zip arc unar\n"},
    {"user whose sudo asks nothing: the same through sudo -n",
     true, "1000", "works", "nomarch", 0, kTwo, 0,
     {Query("arc"), Query("nomarch"), "id -u", "sudo -n true", "sudo -n apt-get update",
      "apt-get update", "sudo -n apt-get " + kInstall, "apt-get " + kInstall},
     kInstalling},
    {"user whose sudo asks for a password: the command to run, exit 1",
     true, "1000", "asks", "nomarch", 0, kTwo, 1,
     {Query("arc"), Query("nomarch"), "id -u", "sudo -n true"}, kRunThis},
    {"user without sudo: the command to run, exit 1",
     true, "1000", "none", "nomarch", 0, kTwo, 1,
     {Query("arc"), Query("nomarch"), "id -u"}, kRunThis},
    {"apt-get failing: its exit code, nothing after it",
     true, "0", "none", "", 100, {"arc"}, 100,
     {Query("arc"), "id -u", "apt-get update"}, kInstalling},
    {"not Debian: a note, nothing run",
     false, "0", "works", "", 0, kTwo, 0,
     {}, "need-packages: not a Debian system; make sure these are installed: arc nomarch\n"},
    {"no package named: the usage",
     true, "0", "works", "", 0, {}, 2,
     {}, "usage: need-packages PACKAGE...\n"},
};
// clang-format on

void WriteProgram(const std::string& path, const char* text) {
  // The shell finds a program on the PATH only if it is executable, so the mode is set after
  // writing.
  e2e::WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// Splits without the newlines; a final newline adds no empty entry, and empty text gives an empty
// list, which is what cases expecting no calls compare with.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(NeedPackages, ChecksThenInstallsAsRootThroughSudoOrSaysHow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    const std::string bin = dir / "bin";
    ::mkdir(bin.c_str(), 0755);
    if (c.debian) WriteProgram(bin + "/dpkg-query", kDpkgQuery);
    WriteProgram(bin + "/id", kId);
    if (std::string(c.sudo) != "none") WriteProgram(bin + "/sudo", kSudo);
    WriteProgram(bin + "/apt-get", kAptGet);

    std::vector<std::string> args = {e2e::Source("tools/need-packages")};
    args.insert(args.end(), c.packages.begin(), c.packages.end());
    e2e::RunResult r =
        e2e::Run("/bin/sh", args,
                 {"PATH=" + bin, "CALLS=" + (dir / "calls"),
                  std::string("INSTALLED=") + c.installed, std::string("USER_ID=") + c.user_id,
                  std::string("SUDO=") + c.sudo, "APT_STATUS=" + std::to_string(c.apt_status)},
                 dir.path());

    EXPECT_EQ(r.exit_code, c.want_exit) << r.output;
    EXPECT_EQ(Lines(e2e::ReadFile(dir / "calls")), c.want_calls) << r.output;
    EXPECT_EQ(r.output, c.want_output);
  }
}

}  // namespace
