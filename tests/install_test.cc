// What `cmake --install` puts into a prefix and what the Debian package of
// `cpack -G DEB` holds and needs, each tree then used as a user would: the
// sample file area cleaned and its listing rewritten by the installed
// programs and the installed archiver program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

namespace fs = std::filesystem;
using archtest::Tool;

#ifdef TROVEX_HAS_ARCHIVER
// A constant instead of further #ifdefs lets the tests use an ordinary if, so both branches are
// compiled in either build.
constexpr bool kArchiverBuilt = true;
#else
constexpr bool kArchiverBuilt = false;
#endif
// Given as the reason when a test that needs the archiver program is skipped.
constexpr const char* kNoArchiver =
    "the archiver program (lib/trovex/trovex-archiver) is not built yet, so the installed "
    "tree cannot clean a file area";

// The check for a regular file is needed because access with X_OK also succeeds on a directory
// that may be searched.
bool Executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Installs this build under `prefix`.
void Install(const std::string& prefix, const std::string& cwd) {
  e2e::RunResult r = e2e::Run(TROVEX_CMAKE, {"--install", TROVEX_BIN_DIR, "--prefix", prefix},
                              archtest::kEnv, cwd);
  // A fatal assertion in a helper returns from the helper alone. Callers therefore wrap the call
  // in ASSERT_NO_FATAL_FAILURE, or they would go on with a prefix that was never filled.
  ASSERT_EQ(r.exit_code, 0) << r.output;
}

// Makes the Debian package of this build in `out`; its path, or "" with a
// failure recorded.
std::string MakeDeb(const std::string& out, const std::string& cwd) {
  e2e::RunResult r = e2e::Run(
      TROVEX_CPACK,
      {"-G", "DEB", "--config", std::string(TROVEX_BIN_DIR) + "/CPackConfig.cmake", "-B", out},
      archtest::kEnv, cwd);
  // ASSERT macros need a function that returns void, so failures here are recorded without
  // stopping, and the empty path tells the caller to stop.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 is a test for a prefix. The closing underscore keeps this version from
    // matching a longer one that starts with the same characters.
    if (name.rfind(std::string("trovex_") + TROVEX_VERSION + "_", 0) == 0 &&
        entry.path().extension() == ".deb")
      return entry.path().string();
  }
  ADD_FAILURE() << "no trovex_" << TROVEX_VERSION << "_*.deb in " << out << ":\n" << r.output;
  return {};
}

// The deb unpacked into `root`, the way dpkg would lay it out.
void Unpack(const std::string& deb, const std::string& root, const std::string& cwd) {
  // dpkg-deb -x just extracts the files: it installs nothing on the system, needs no root and runs
  // none of the package's scripts.
  e2e::RunResult r = Tool({"dpkg-deb", "-x", deb, root}, cwd);
  ASSERT_EQ(r.exit_code, 0) << r.output;
}

// The programs, the installer of the archiver directory, the manual pages
// (the checkout's, compressed, carrying this version) and, once it is built,
// the archiver program, under `prefix`.
void ExpectInstalled(const std::string& prefix, const std::string& cwd) {
  for (const char* program : {"bin/cleaner", "bin/FILOMEND", "bin/trovex-install-archivers"})
    EXPECT_TRUE(Executable(prefix + "/" + program)) << program;
  EXPECT_EQ(e2e::ReadFile(prefix + "/bin/trovex-install-archivers"),
            e2e::ReadFile(e2e::Source("archivers/install")));
  for (const char* page : {"cleaner.1", "FILOMEND.1", "trovex-install-archivers.1"}) {
    SCOPED_TRACE(page);
    e2e::RunResult r = Tool({"gzip", "-dc", prefix + "/share/man/man1/" + page + ".gz"}, cwd);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string source = e2e::ReadFile(e2e::Source(std::string("man/") + page));
    EXPECT_EQ(r.output, source);
    EXPECT_TRUE(
        Has(source.substr(0, source.find('\n')), std::string("\"trovex ") + TROVEX_VERSION + "\""))
        << "the page's version is not the project's";
  }
  if (kArchiverBuilt) {
    EXPECT_TRUE(Executable(prefix + "/lib/trovex/trovex-archiver"));
  }
  // What Debian's policy asks of share/doc: the copyright file, a changelog
  // of this version, and the examples of a nightly run.
  const std::string doc = prefix + "/share/doc/trovex/";
  EXPECT_TRUE(Has(e2e::ReadFile(doc + "copyright"), "Upstream-Name: trovex\n"));
  e2e::RunResult changelog = Tool({"gzip", "-dc", doc + "changelog.gz"}, cwd);
  EXPECT_EQ(changelog.exit_code, 0) << changelog.output;
  EXPECT_EQ(changelog.output.rfind(std::string("trovex (") + TROVEX_VERSION + ") ", 0), 0u)
      << changelog.output;
  for (const char* example :
       {"trovex.cron", "trovex-cleaner.service", "trovex-cleaner.timer", "trovex.logrotate"})
    EXPECT_EQ(e2e::ReadFile(doc + "examples/" + example),
              e2e::ReadFile(e2e::Source(std::string("packaging/examples/") + example)))
        << example;
}

// This looks at the tree itself, while kArchiverBuilt is fixed at compile time. Callers compare
// the two: a program that was built but is absent from the tree is a failure, and one that was not
// built means a skip.
bool ArchiverInstalled(const std::string& prefix) {
  return Executable(prefix + "/lib/trovex/trovex-archiver");
}

// unzip -Z1 prints one member name per line with its path and nothing else, so the result can be
// searched as plain text.
std::string Members(const std::string& zip, const std::string& cwd) {
  e2e::RunResult r = Tool({"unzip", "-Z1", zip}, cwd);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

// The sample file area cleaned and its listing rewritten with the programs
// and the archiver program installed under `prefix` alone.
void RunSampleArea(const std::string& prefix, const e2e::TempDir& dir) {
  e2e::RunResult made = e2e::Run(e2e::Source("archivers/make-sample-area"), {dir / "area"},
                                 archtest::kEnv, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string arcs = dir / "area/arcs", files = dir / "area/files";
  e2e::RunResult installed =
      e2e::Run(prefix + "/bin/trovex-install-archivers", {arcs}, archtest::kEnv, dir.path());
  ASSERT_EQ(installed.exit_code, 0) << installed.output;

  // SPAT is added to a copy, because archtest::kEnv is shared with the other commands.
  std::vector<std::string> env = archtest::kEnv;
  env.push_back("SPAT=" + arcs);
  // The cleaner runs twice. This first run has to leave trovex.cfg in the SPAT directory, and the
  // results of cleaning are checked after the second.
  e2e::RunResult first = e2e::Run(prefix + "/bin/cleaner", {}, env, files);
  ASSERT_EQ(first.exit_code, 0) << first.output;
  ASSERT_TRUE(e2e::Exists(arcs + "/trovex.cfg")) << first.output;
  // Taken before the second run, to show afterwards that an archive that cannot be handled is left
  // as it was, byte for byte, and named in badfile.log.
  const std::string damaged = e2e::ReadFile(files + "/damaged.zip");
  e2e::RunResult cleaned = e2e::Run(prefix + "/bin/cleaner", {}, env, files);
  ASSERT_EQ(cleaned.exit_code, 0) << cleaned.output;

  const std::string inside = Members(files + "/oldarcs.zip", files);
  // The archives nested in oldarcs must have become ZIPs themselves, and the loop after this one
  // checks that no member keeps an old upper-case extension. FROM.TXT must be there as well.
  for (const char* zip : {"GAMES.ZIP", "UTIL.ZIP", "NEST.ZIP", "FROM.TXT"})
    EXPECT_TRUE(Has(inside, zip)) << zip << " not in oldarcs.zip:\n" << inside << cleaned.output;
  for (const char* gone : {".ARC", ".PAK"}) EXPECT_FALSE(Has(inside, gone)) << inside;
  EXPECT_TRUE(Has(Members(files + "/texts.zip", files), "bulletins/NEWS.TXT"));
  EXPECT_EQ(e2e::ReadFile(files + "/damaged.zip"), damaged);
  EXPECT_TRUE(Has(e2e::ReadFile(arcs + "/badfile.log"), "damaged.zip"));
  EXPECT_FALSE(e2e::Exists(files + "/lower"));

  e2e::RunResult listed = e2e::Run(prefix + "/bin/FILOMEND", {files + "/files.bbs"}, env, files);
  ASSERT_EQ(listed.exit_code, 0) << listed.output;
  const std::string listing = e2e::ReadFile(files + "/files.bbs");
  // The old and new extensions are equally long, so the size columns stay where they were.
  // Mixed.Arc must keep its name, since FILOMEND leaves mixed-case extensions alone.
  for (const char* line : {"GAMES.ZIP     48213", "UTIL.ZIP      12034", "NEST.ZIP       3300",
                           "  INNER.ZIP          (", "Mixed.Arc      3300"})
    EXPECT_TRUE(Has(listing, line)) << line << " not in\n" << listing;
}

TEST(InstalledTree, HoldsTheProgramsTheirPagesAndTheArchiverInstaller) {
  e2e::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(Install(dir / "prefix", dir.path()));
  ExpectInstalled(dir / "prefix", dir.path());
}

// The installer answers --help and --version as the programs do, and takes
// no other option for a directory's name: nothing is made for any of them.
TEST(InstalledTree, TheArchiverInstallerAnswersAndMakesNothing) {
  e2e::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(Install(dir / "prefix", dir.path()));
  const std::string installer = dir / "prefix/bin/trovex-install-archivers";
  const std::string work = dir / "work";
  ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
  const std::string usage = "usage: trovex-install-archivers DIR\n";
  struct Row {
    const char* arg;
    int exit_code;
    std::string starts;
  };
  const Row rows[] = {
      {"--help", 0, usage},
      {"-h", 0, usage},
      {"--version", 0, std::string("trovex-install-archivers (trovex) ") + TROVEX_VERSION + "\n"},
      {"-x", 2, "trovex-install-archivers: unknown option -x\n" + usage},
      {"--verbose", 2, "trovex-install-archivers: unknown option --verbose\n" + usage},
  };
  for (const Row& r : rows) {
    e2e::RunResult run = e2e::Run(installer, {r.arg}, archtest::kEnv, work);
    EXPECT_EQ(run.exit_code, r.exit_code) << r.arg << ": " << run.output;
    EXPECT_EQ(run.output.rfind(r.starts, 0), 0u) << r.arg << ": " << run.output;
    EXPECT_TRUE(fs::is_empty(work)) << r.arg;
  }
}

TEST(InstalledTree, CleansTheSampleArea) {
  e2e::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(Install(dir / "prefix", dir.path()));
  if (!ArchiverInstalled(dir / "prefix")) {
    // Reached when the program is absent from the tree. The assertion comes before the skip so
    // that a faulty install rule cannot pass as an archiver that is not built yet.
    ASSERT_FALSE(kArchiverBuilt) << "the archiver program is built but not installed";
    GTEST_SKIP() << kNoArchiver;
  }
  RunSampleArea(dir / "prefix", dir);
}

class DebianPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also skips the test body, so on a system without dpkg-deb no package is
    // made.
    if (archtest::Which("dpkg-deb").empty()) GTEST_SKIP() << "dpkg-deb is not installed";
  }
  e2e::TempDir dir;
};

TEST_F(DebianPackage, HoldsTheInstalledTreeAndNamesWhatItNeeds) {
  const std::string deb = MakeDeb(dir / "out", dir.path());
  // MakeDeb has already recorded why there is no package, so this just stops the test before the
  // empty path is used.
  ASSERT_FALSE(deb.empty());
  e2e::RunResult fields =
      Tool({"dpkg-deb", "-f", deb, "Package", "Version", "Depends"}, dir.path());
  ASSERT_EQ(fields.exit_code, 0) << fields.output;
  // The line end is part of the search, so a package name that merely begins with trovex does not
  // pass. The version below is matched the same way.
  EXPECT_TRUE(Has(fields.output, "Package: trovex\n")) << fields.output;
  EXPECT_TRUE(Has(fields.output, std::string("Version: ") + TROVEX_VERSION + "\n"))
      << fields.output;
  // The tools the archiver program runs, and the libraries the programs link.
  std::vector<std::string> needs = {"unzip", "nomarch", "unar", "libc6", "libstdc++6"};
  // These two libraries are expected only when the archiver program is in the package.
  if (kArchiverBuilt) needs.insert(needs.end(), {"libzip", "libdeflate"});
  std::string depends = fields.output.substr(fields.output.find("Depends:"));
  // The space in front makes the name match at the start of a word. Its end is left open, so
  // libzip also matches a package name that carries a suffix.
  for (const std::string& need : needs)
    EXPECT_TRUE(Has(" " + depends, " " + need)) << need << " not in " << depends;

  ASSERT_NO_FATAL_FAILURE(Unpack(deb, dir / "root", dir.path()));
  // The package places its files under /usr, so root/usr plays the part that the prefix has in the
  // install tests.
  ExpectInstalled(dir / "root/usr", dir.path());
}

// Debian's own checker finds no error and no warning in the package:
// copyright, changelog, maintainer, description, manual pages, hardening.
TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
  if (archtest::Which("lintian").empty()) GTEST_SKIP() << "lintian is not installed";
  const std::string deb = MakeDeb(dir / "out", dir.path());
  ASSERT_FALSE(deb.empty());
  e2e::RunResult r = Tool({"lintian", "--fail-on", "error,warning", deb}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_FALSE(Has(r.output, "\nE: ") || r.output.rfind("E: ", 0) == 0) << r.output;
  EXPECT_FALSE(Has(r.output, "\nW: ") || r.output.rfind("W: ", 0) == 0) << r.output;
}

TEST_F(DebianPackage, UnpackedCleansTheSampleArea) {
  const std::string deb = MakeDeb(dir / "out", dir.path());
  ASSERT_FALSE(deb.empty());
  ASSERT_NO_FATAL_FAILURE(Unpack(deb, dir / "root", dir.path()));
  // The same choice between failing and skipping as for the installed tree, here made on what the
  // package holds.
  if (!ArchiverInstalled(dir / "root/usr")) {
    ASSERT_FALSE(kArchiverBuilt) << "the archiver program is built but not in the package";
    GTEST_SKIP() << kNoArchiver;
  }
  RunSampleArea(dir / "root/usr", dir);
}

}  // namespace
