// cleaner run over file areas with the archiver programs that
// archivers/install puts into its archiver directory, doing their work with
// the Debian tools: the sample area of archivers/make-sample-area, a run of
// 200 zips, and hostile uploads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

namespace fs = std::filesystem;
using archtest::Describe;
using archtest::Listing;
using archtest::Tool;
using archtest::Tree;
using archtest::Which;
using crafted::ZipMember;
using e2e::ReadFile;
using e2e::WriteFile;

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool IsArcOrPak(const std::string& name) {
  if (name.size() < 4) return false;
  std::string ext = name.substr(name.size() - 4);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".arc" || ext == ".pak";
}

void Open(const std::string& root, const std::string& prefix, bool convert, Listing& out);

// Adds what the archive `file` holds under `key` + "/".
void OpenArchive(const std::string& file, const std::string& key, bool arc, bool convert,
                 Listing& out) {
  e2e::TempDir into;
  e2e::RunResult r = arc ? Tool({"nomarch", "-U", file}, into.path())
                         : Tool({"unzip", "-qq", file, "-d", into.path()}, into.path());
  if (r.exit_code != 0) {
    out[key] = "unreadable archive: " + r.output;
    return;
  }
  out[key] = "archive";
  Open(into.path(), key.empty() ? "" : key + "/", convert, out);
}

// What lies under `root`, every zip named NAME.ZIP opened in place; with
// `convert`, every .arc and .pak too, under the name of the zip the cleaner
// makes of it (its base name + ".ZIP").
void Open(const std::string& root, const std::string& prefix, bool convert, Listing& out) {
  for (const auto& [rel, what] : Tree(root)) {
    const std::string name = rel.substr(rel.rfind('/') + 1);
    const std::string path = root + "/" + rel;
    if (what[0] == 'f' && convert && IsArcOrPak(name)) {
      OpenArchive(path, prefix + rel.substr(0, rel.size() - 4) + ".ZIP", true, convert, out);
    } else if (what[0] == 'f' && EndsWith(name, ".ZIP")) {
      OpenArchive(path, prefix + rel, false, convert, out);
    } else {
      out[prefix + rel] = what;
    }
  }
}

// What the zip archive at `path` holds, opened as Open does.
Listing Holds(const std::string& path, bool convert) {
  Listing out;
  OpenArchive(path, "", false, convert, out);
  out.erase("");
  return out;
}

std::string LocalTime(std::time_t t, const char* format) {
  char buf[64];
  struct tm tm;
  localtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

struct Archive {
  std::string bytes;
  std::time_t mtime = 0;
};

class RealArchivers : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"unzip", "zip", "nomarch"})
      if (Which(tool).empty())
        GTEST_SKIP() << "needs " << tool << " (apt-get install " << tool << ")";
    if (!e2e::Exists(e2e::Built("cleaner"))) GTEST_SKIP() << "cleaner is not built";
    e2e::RunResult r =
        e2e::Run(e2e::Source("archivers/install"), {arcs}, archtest::kEnv, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/keep.txt", "outside the area\n");
  }

  std::vector<std::string> Env() {
    std::vector<std::string> env = archtest::kEnv;
    env.push_back("SPAT=" + arcs);
    env.push_back("TERM=dumb");
    if (const char* tz = std::getenv("TZ")) env.push_back(std::string("TZ=") + tz);
    return env;
  }

  // The first run writes the default configuration and stops; the second
  // cleans the area, started in it as a sysop would.
  e2e::RunResult Clean() {
    if (!e2e::Exists(arcs + "/trovex.cfg")) {
      e2e::RunResult first = e2e::Run(e2e::Built("cleaner"), {}, Env(), area);
      EXPECT_EQ(first.exit_code, 0) << first.output;
    }
    return e2e::Run(e2e::Built("cleaner"), {}, Env(), area);
  }

  // Every zip of the area as it is now, by name.
  std::map<std::string, Archive> Zips() {
    std::map<std::string, Archive> zips;
    for (const auto& entry : fs::directory_iterator(area)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name.size() < 4) continue;
      std::string ext = name.substr(name.size() - 4);
      if (ext != ".zip" && ext != ".ZIP") continue;
      struct stat st;
      stat(entry.path().c_str(), &st);
      zips[name] = {ReadFile(entry.path().string()), st.st_mtime};
    }
    return zips;
  }

  // The zip comment the default configuration gives: a lone CR on the
  // first line, then its lines 4 to 7.
  std::string ConfiguredComment() {
    std::istringstream cfg(ReadFile(arcs + "/trovex.cfg"));
    std::string comment = "\r\r\n", line;
    for (int n = 1; n <= 7 && std::getline(cfg, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (n >= 4) comment += line + "\r\n";
    }
    return comment;
  }

  std::vector<std::string> BadFiles() {
    std::vector<std::string> names;
    std::istringstream in(ReadFile(arcs + "/badfile.log"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("CLEANER badfiles ", 0) != 0) names.push_back(line);
    }
    return names;
  }

  // Everything in the scratch directory but the area and the archiver
  // directory, which the run may change.
  Listing Elsewhere() {
    Listing tree = Tree(dir.path());
    for (auto it = tree.begin(); it != tree.end();) {
      bool ours = it->first.rfind("area", 0) == 0 || it->first.rfind("arcs", 0) == 0;
      it = ours ? tree.erase(it) : std::next(it);
    }
    return tree;
  }

  void MakeZip(const std::string& name, const Listing& files, const std::string& level = "-6") {
    e2e::TempDir stage;
    for (const auto& [path, bytes] : files) {
      fs::create_directories(fs::path(stage / path).parent_path());
      WriteFile(stage / path, bytes);
    }
    ASSERT_EQ(
        Tool({"zip", "-q", "-r", "-X", level, area + "/" + name, "."}, stage.path()).exit_code, 0);
  }

  e2e::TempDir dir;
  const std::string arcs = dir / "arcs";
  const std::string area = dir / "area/files";
  const std::string outside = dir / "outside";
};

TEST_F(RealArchivers, TheSampleAreaIsCleanedWhole) {
  if (Which("arc").empty())
    GTEST_SKIP() << "needs arc to make the sample area (apt-get install arc)";
  e2e::RunResult made = e2e::Run(e2e::Source("archivers/make-sample-area"), {dir / "area"},
                                 archtest::kEnv, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::map<std::string, Archive> before = Zips();
  ASSERT_EQ(before.size(), 4u);
  std::map<std::string, Listing> want;
  for (const auto& [name, zip] : before) want[name] = Holds(area + "/" + name, true);
  ASSERT_TRUE(want["oldarcs.zip"].count("NEST.ZIP/INNER.ZIP/INNER.TXT"))
      << Describe(want["oldarcs.zip"]);

  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;

  const std::map<std::string, Archive> after = Zips();
  ASSERT_EQ(after.size(), before.size()) << r.output;
  EXPECT_EQ(after.at("damaged.zip").bytes, before.at("damaged.zip").bytes);
  EXPECT_EQ(after.at("damaged.zip").mtime, before.at("damaged.zip").mtime);
  EXPECT_EQ(BadFiles(), std::vector<std::string>{"damaged.zip"});
  const std::string comment = ConfiguredComment();
  for (const char* name : {"texts.zip", "docs.zip", "oldarcs.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = area + "/" + name;
    EXPECT_EQ(Holds(path, false), want[name]) << "rebuilt:\n" << Describe(Holds(path, false));
    EXPECT_EQ(archtest::ZipComment(after.at(name).bytes), comment);
    EXPECT_EQ(after.at(name).mtime, before.at(name).mtime) << "the old date";
    EXPECT_EQ(Tool({"unzip", "-tqq", path}, area).exit_code, 0);
  }
  // unzip shows the comment's lines; the embedded zips carry the date of
  // the zip they came in.
  std::string shown = Tool({"unzip", "-z", area + "/texts.zip"}, area).output;
  std::istringstream lines(comment.substr(3));
  for (std::string line; std::getline(lines, line);)
    EXPECT_NE(shown.find(line.substr(0, line.size() - 1) + "\n"), std::string::npos) << shown;
  const std::string dated = LocalTime(before.at("oldarcs.zip").mtime, "%Y%m%d.%H%M%S");
  std::string members = Tool({"unzip", "-Z", "-T", area + "/oldarcs.zip"}, area).output;
  for (const char* inner : {"GAMES.ZIP", "UTIL.ZIP", "NEST.ZIP"}) {
    std::string::size_type at = members.find(inner);
    ASSERT_NE(at, std::string::npos) << members;
    std::string row = members.substr(members.rfind('\n', at) + 1, at - members.rfind('\n', at) - 1);
    EXPECT_NE(row.find(dated), std::string::npos) << inner << ": " << row;
  }
  EXPECT_FALSE(e2e::Exists(area + "/lower"));
  EXPECT_FALSE(e2e::Exists(area + "/pakf.wrk"));

  // The listing then names the zips.
  e2e::RunResult f = e2e::Run(e2e::Built("FILOMEND"), {area + "/files.bbs"}, Env(), area);
  ASSERT_EQ(f.exit_code, 0) << f.output;
  const std::string listing = ReadFile(area + "/files.bbs");
  for (const char* line : {"GAMES.ZIP     48213", "UTIL.ZIP      12034", "NEST.ZIP       3300",
                           "  INNER.ZIP          (the", "Mixed.Arc      3300"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << " missing from:\n" << listing;
}

// cleaner -n over the sample area foretells the run: the same archives
// rebuilt, the same embedded ones converted, the same one bad; and it
// leaves every byte and date of the area as it was.
TEST_F(RealArchivers, ADryRunOfTheSampleAreaForetellsTheRun) {
  if (Which("arc").empty())
    GTEST_SKIP() << "needs arc to make the sample area (apt-get install arc)";
  e2e::RunResult made = e2e::Run(e2e::Source("archivers/make-sample-area"), {dir / "area"},
                                 archtest::kEnv, dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.output;
  e2e::RunResult first = e2e::Run(e2e::Built("cleaner"), {}, Env(), area);  // the configuration
  ASSERT_EQ(first.exit_code, 0) << first.output;
  const std::map<std::string, Archive> before = Zips();
  const Listing tree = Tree(area);

  e2e::RunResult dry = e2e::Run(e2e::Built("cleaner"), {"-n"}, Env(), area);
  EXPECT_EQ(dry.exit_code, 1) << dry.output;
  EXPECT_TRUE(Tree(area) == tree);
  const std::map<std::string, Archive> untouched = Zips();
  for (const auto& [name, zip] : before) {
    EXPECT_EQ(untouched.at(name).bytes, zip.bytes) << name;
    EXPECT_EQ(untouched.at(name).mtime, zip.mtime) << name;
  }
  EXPECT_FALSE(e2e::Exists(arcs + "/badfile.log"));
  for (const char* line :
       {"would note damaged.zip as bad: member ", "would rebuild docs.zip",
        "would rebuild texts.zip", "would convert embedded GAMES.ARC in oldarcs.zip",
        "would rebuild oldarcs.zip"})
    EXPECT_NE(dry.output.find(line), std::string::npos) << line << " missing from:\n" << dry.output;

  e2e::RunResult run = Clean();
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(BadFiles(), std::vector<std::string>{"damaged.zip"});
  // The counts and the bytes before are the same; the dry run's "would"s
  // stand where the run's words do.
  auto counts = [](const std::string& out, const std::string& from, const std::string& to) {
    const std::size_t at = out.find(from);
    return at == std::string::npos
               ? "none in:\n" + out
               : out.substr(at + from.size(), out.find(to, at) - at - from.size());
  };
  const std::string run_counts = counts(run.output, "\nsummary: ", " bytes before");
  std::string dry_counts = counts(dry.output, "\ndry run summary: ", " bytes to rebuild");
  for (const char* would : {" would be rebuilt", " would be converted"})
    dry_counts.replace(dry_counts.find(would), std::string(would).size(),
                       std::string(would).substr(std::string(" would be").size()));
  EXPECT_EQ(dry_counts, run_counts);
  EXPECT_NE(run_counts.find("3 archives rebuilt, "), std::string::npos) << run_counts;
}

TEST_F(RealArchivers, TwoHundredZipsKeepEveryByte) {
  const bool have_arc = !Which("arc").empty();
  ASSERT_TRUE(fs::create_directories(area));
  std::map<std::string, Listing> want;
  unsigned seed = 1;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 200; ++i) {
    Listing files;
    files["README.TXT"] = "Upload " + std::to_string(i) + "\r\nfrom the board\r\n";
    std::string bin;
    for (unsigned n = next() % 6000; n > 0; --n) bin += static_cast<char>(next() & 0xff);
    files["data/BIN" + std::to_string(i) + ".DAT"] = bin;
    if (i % 5 == 0) files["a/b/c/deep.txt"] = std::string(next() % 300, 'x');
    if (i % 7 == 0) files["my notes.txt"] = "a name with a blank\n";
    if (i % 11 == 0) files["EMPTY.TXT"] = "";
    if (i % 13 == 0) files["readme.txt"] = "lower case twin\n";
    const std::string name = i % 50 == 3   ? "upload " + std::to_string(i) + ".zip"
                             : i % 17 == 0 ? "Up" + std::to_string(i) + ".zip"
                                           : "up" + std::to_string(i) + ".zip";
    Listing expect;
    for (const auto& [path, bytes] : files) {
      expect[path] = "f" + bytes;
      for (auto slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1))
        expect[path.substr(0, slash)] = "d";
    }
    e2e::TempDir stage;
    if (have_arc && i % 10 == 0) {
      // An ARC (or PAK, ARC-made) archive inside: the rebuilt zip holds a
      // zip of the same base name with the same files.
      const std::string arc = i % 20 == 0 ? "OLD" + std::to_string(i) + ".ARC" : "old.pak";
      WriteFile(stage / "ONE.TXT", "first file of the old archive " + std::to_string(i) + "\r\n");
      WriteFile(stage / "TWO.DAT", bin.substr(0, bin.size() / 2));
      ASSERT_EQ(Tool({"arc", i % 20 == 0 ? "aw" : "aqw", arc, "ONE.TXT", "TWO.DAT"}, stage.path())
                    .exit_code,
                0);
      files[arc] = ReadFile(stage / arc);
      const std::string zip = arc.substr(0, arc.size() - 4) + ".ZIP";
      expect[zip] = "archive";
      expect[zip + "/ONE.TXT"] = "f" + ReadFile(stage / "ONE.TXT");
      expect[zip + "/TWO.DAT"] = "f" + ReadFile(stage / "TWO.DAT");
    }
    MakeZip(name, files, i % 3 == 0 ? "-0" : "-9");
    // Old dates in the two-second steps DOS keeps, at every hour of the day.
    ASSERT_TRUE(e2e::SetMTime(area + "/" + name, 631152000 + i * 3 * 86400 + i * 3602));
    want[name] = expect;
  }
  const std::map<std::string, Archive> before = Zips();
  ASSERT_EQ(before.size(), 200u);

  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
  EXPECT_EQ(BadFiles(), std::vector<std::string>{});
  const std::map<std::string, Archive> after = Zips();
  ASSERT_EQ(after.size(), 200u);
  for (const auto& [name, expect] : want) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Holds(area + "/" + name, false), expect);
    EXPECT_EQ(after.at(name).mtime, before.at(name).mtime);
  }
}

// One hostile upload and what the run must make of it: the archive rebuilt
// holding `rebuilt`, or, when that is empty, kept as it was; `listed` in the
// bad-file log when it, or an archive in it, would not unpack.
struct Upload {
  std::string name;
  std::vector<ZipMember> members;
  Listing rebuilt;
  bool listed = false;
};

TEST_F(RealArchivers, HostileUploadsTouchNothingOutsideAndLoseNoArchive) {
  ASSERT_TRUE(fs::create_directories(area));
  const std::string scratch = dir.path();
  const std::string runs =
      "Hello " + std::string(60, '=') + " crushed " + std::string(40, '-') + "\r\n";
  const bool have_unar = !Which("unar").empty() && !Which("lsar").empty();
  // Names that could not come back as they are make an archive bad: the
  // zip, or the .arc inside the rebuilt zip, stays as it was and is listed.
  const std::string evil_arc = crafted::Arc({{"../EVIL.TXT", "e"}, {"/ROOT.TXT", "r"}});
  std::vector<Upload> uploads = {
      {"dotdot.zip", {{"../../../outside/keep.txt", "overwritten"}, {"ok.txt", "ok"}}, {}, true},
      {"absolute.zip", {{scratch + "/outside/abs.txt", "evil"}}, {}, true},
      {"through.zip",
       {{"lnk", scratch + "/outside", crafted::kLink}, {"lnk/x.txt", "evil"}},
       {},
       true},
      {"hostname.zip",
       {{"hn", "/etc/hostname", crafted::kLink}, {"etc", "/etc", crafted::kLink}, {"a.txt", "a"}},
       {{"hn", "l/etc/hostname"}, {"etc", "l/etc"}, {"a.txt", "fa"}}},
      {"option.zip",
       {{"-d", "dash"}, {"-x.zip", "not an archive"}},
       {{"-d", "fdash"}, {"-x.zip", "fnot an archive"}}},
      {"-x.zip", {{"x.txt", "x"}}, {{"x.txt", "fx"}}},
      {"case.zip",
       {{"A.TXT", "upper"}, {"a.txt", "lower"}},
       {{"A.TXT", "fupper"}, {"a.txt", "flower"}}},
      {"twin.zip", {{"lower.txt", "the lower-case twin"}}, {{"lower.txt", "fthe lower-case twin"}}},
      {"TWIN.ZIP", {{"UPPER.TXT", "the upper-case twin"}}, {{"UPPER.TXT", "fthe upper-case twin"}}},
      {"twice.zip", {{"a.txt", "one"}, {"a.txt", "two"}}, {}, true},
      {"odd.zip",
       {{"fifo", "", crafted::kFifo},
        {"dev", "", crafted::kCharDevice},
        {"suid", "#!/bin/sh\n", crafted::kSetUid}},
       {{"fifo", "f"}, {"dev", "f"}, {"suid", "f#!/bin/sh\n"}}},
      {"arcnames.zip", {{"EVIL.ARC", evil_arc}}, {{"EVIL.ARC", "f" + evil_arc}}, true},
  };
  // Without unar a crushed .pak stays as it is in the rebuilt zip, which is
  // listed; one whose name leads out of its directory always does.
  const std::string crush = crafted::Arc({{"HELLO.TXT", runs, crafted::kCrushed}});
  const std::string crush_up = crafted::Arc({{"..\\..\\EVIL", runs, crafted::kCrushed}});
  if (have_unar)
    uploads.push_back({"crushed.zip",
                       {{"CRUSH.PAK", crush}},
                       {{"CRUSH.ZIP", "archive"}, {"CRUSH.ZIP/HELLO.TXT", "f" + runs}}});
  else
    uploads.push_back({"crushed.zip", {{"CRUSH.PAK", crush}}, {{"CRUSH.PAK", "f" + crush}}, true});
  uploads.push_back({"crushup.zip", {{"UP.PAK", crush_up}}, {{"UP.PAK", "f" + crush_up}}, true});
  for (const Upload& u : uploads) {
    WriteFile(area + "/" + u.name, crafted::Zip(u.members));
    ASSERT_TRUE(e2e::SetMTime(area + "/" + u.name, 662688000));  // 1991
  }
  const std::map<std::string, Archive> before = Zips();
  const Listing elsewhere = Elsewhere();

  e2e::RunResult r = Clean();
  ASSERT_EQ(r.exit_code, 0) << r.output;

  EXPECT_EQ(Elsewhere(), elsewhere) << "outside the area now:\n" << Describe(Elsewhere());
  EXPECT_EQ(ReadFile(outside + "/keep.txt"), "outside the area\n");
  const std::map<std::string, Archive> after = Zips();
  const std::vector<std::string> bad = BadFiles();
  auto listed = [&bad](const std::string& name) {
    return std::find(bad.begin(), bad.end(), name) != bad.end();
  };
  for (const Upload& u : uploads) {
    SCOPED_TRACE(u.name);
    ASSERT_TRUE(after.count(u.name)) << "the archive is gone";
    EXPECT_EQ(after.at(u.name).mtime, before.at(u.name).mtime);
    if (u.rebuilt.empty())
      EXPECT_EQ(after.at(u.name).bytes, before.at(u.name).bytes) << "a bad archive stays as it was";
    else
      EXPECT_EQ(Holds(area + "/" + u.name, false), u.rebuilt);
    EXPECT_EQ(listed(u.name), u.listed) << "bad-file log:\n" << ReadFile(arcs + "/badfile.log");
  }
  // What came from device, fifo and set-id members is packed as plain files.
  std::string modes = Tool({"unzip", "-Z", "-s", area + "/odd.zip"}, area).output;
  for (const char* member : {"fifo", "dev", "suid"}) {
    std::string::size_type at = modes.find(std::string(" ") + member + "\n");
    ASSERT_NE(at, std::string::npos) << modes;
    std::string row = modes.substr(modes.rfind('\n', at) + 1, 10);
    EXPECT_EQ(row[0], '-') << row;
    EXPECT_EQ(row.find_first_of("sS"), std::string::npos) << row;
  }
}

}  // namespace
