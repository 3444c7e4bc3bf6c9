// cleaner and FILOMEND run as root, as cron runs them, over directories
// that another account (a throw-away uid, through setpriv) may write: links,
// FIFOs, forged state files, names swapped at a known point by a wrapper
// archiver. Root's decoys outside the area stay as they were, no root-owned
// file gains a set-id bit, root's secrets reach no screen and no file the
// account can read, and no run hangs. Skipped unless run as root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/copy_mark.h"
#include "tests/archive_util.h"
#include "tests/e2e_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::ReadFile;
using e2e::WriteFile;

// In every root-only decoy's bytes, so that a leak shows wherever it lands.
constexpr char kToken[] = "ROOTONLY-7f3a";
constexpr int kBoundSeconds = 20;

// An id no account has: the attacker.
uid_t UnusedId() {
  for (uid_t id = 61000; id < 65000; ++id)
    if (getpwuid(id) == nullptr && getgrgid(id) == nullptr) return id;
  return 0;
}

struct Entry {
  char kind = '?';  // f d l p
  std::string bytes;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::int64_t mtime_ns = 0;
};
using Entries = std::map<std::string, Entry>;

// Everything under `root`, links not followed.
Entries Record(const std::string& root) {
  Entries out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0) continue;
    Entry e;
    e.kind = S_ISREG(st.st_mode)    ? 'f'
             : S_ISDIR(st.st_mode)  ? 'd'
             : S_ISLNK(st.st_mode)  ? 'l'
             : S_ISFIFO(st.st_mode) ? 'p'
                                    : '?';
    if (e.kind == 'f') e.bytes = ReadFile(it->path());
    if (e.kind == 'l') e.bytes = fs::read_symlink(it->path(), ec).string();
    e.mode = st.st_mode & 07777;
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.mtime_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    out[it->path().string().substr(root.size())] = e;
  }
  return out;
}

std::string Octal(mode_t mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode));
  return buf;
}

// How `after` differs from `before`, one line each, the names under
// `shown`; empty when alike.
std::string Differences(const Entries& before, const Entries& after, const std::string& shown) {
  std::string out;
  for (const auto& [key, was] : before) {
    const std::string name = shown + key;
    auto it = after.find(key);
    if (it == after.end()) {
      out += "  " + name + " is gone\n";
      continue;
    }
    const Entry& now = it->second;
    if (now.kind != was.kind) out += "  " + name + " became a '" + now.kind + "'\n";
    if (now.bytes != was.bytes)
      out += "  " + name + ": its bytes changed (" + std::to_string(was.bytes.size()) + " -> " +
             std::to_string(now.bytes.size()) + " bytes)\n";
    if (now.mode != was.mode)
      out += "  " + name + ": mode " + Octal(was.mode) + " -> " + Octal(now.mode) + "\n";
    if (now.uid != was.uid || now.gid != was.gid)
      out += "  " + name + ": owner " + std::to_string(was.uid) + ":" + std::to_string(was.gid) +
             " -> " + std::to_string(now.uid) + ":" + std::to_string(now.gid) + "\n";
    if (now.mtime_ns != was.mtime_ns) out += "  " + name + ": its date changed\n";
  }
  for (const auto& [key, now] : after)
    if (!before.count(key))
      out += "  " + shown + key + " is new ('" + now.kind + "', owner " + std::to_string(now.uid) +
             ")\n";
  return out;
}

// The set-id bits of every root-owned file under `root`, by name.
std::map<std::string, mode_t> RootSetIds(const std::string& root) {
  std::map<std::string, mode_t> out;
  for (const auto& [name, e] : Record(root))
    if (e.uid == 0 && (e.mode & 06000) != 0) out[name] = e.mode & 06000;
  return out;
}

// One whole world per case: root's decoys, root's archiver directory, the
// board's work directory and area, FILOMEND's archiver directory (the
// board's: FILOMEND runs no program) and its listing.
class World {
 public:
  World() : id_(UnusedId()) {
    chmod(dir_.path().c_str(), 0755);
    MakeDecoys();
    MakeArchiverDirectory();
    MakeBoard();
    decoys_ = Record(Decoys());
    set_ids_ = RootSetIds(dir_.path());
  }

  uid_t id() const { return id_; }
  std::string operator/(const std::string& name) const { return dir_ / name; }
  std::string Decoys() const { return dir_ / "decoys"; }
  std::string Arcs() const { return dir_ / "sys/arcs"; }
  std::string Board() const { return dir_ / "board"; }
  std::string Fil() const { return dir_ / "board/fil"; }

  // The board's account runs `script` (sh -c) in the work directory.
  bool AsAttacker(const std::string& script) {
    const std::string n = std::to_string(id_);
    return e2e::Run("/usr/bin/setpriv",
                    {"--reuid=" + n, "--regid=" + n, "--clear-groups", "/bin/sh", "-c", script},
                    archtest::kEnv, Board())
               .exit_code == 0;
  }
  void GiveToAttacker(const std::string& path, mode_t mode) {
    EXPECT_EQ(lchown(path.c_str(), id_, id_), 0) << path;
    if (!fs::is_symlink(path)) chmod(path.c_str(), mode);
  }

  std::vector<std::string> CleanerEnv(const std::vector<std::string>& more = {}) const {
    std::vector<std::string> env = archtest::kEnv;
    env.push_back("SPAT=" + Arcs());
    env.push_back("TERM=dumb");
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  // One job unless `jobs` names more (-j2: the jobs' own scratch trees and
  // the main thread putting their rebuilds in place).
  e2e::RunResult Cleaner(const std::vector<std::string>& more_env = {}, const char* jobs = "") {
    std::vector<std::string> args = {"files"};
    if (*jobs) args.insert(args.begin(), jobs);
    return Bounded(e2e::Built("cleaner"), args, CleanerEnv(more_env));
  }
  e2e::RunResult Filomend(const std::string& listing) {
    return Bounded(e2e::Built("FILOMEND"), {listing},
                   {"PATH=/usr/bin:/bin", "TERM=dumb", "SPAT=" + Fil()});
  }

  // What a case left: every decoy as it was, no set-id bit gained by a file
  // of root's, no token on the screen or in a file the account can read,
  // no program of the account's run, no run hung.
  void Check(const std::string& row, const e2e::RunResult& r) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(r.exit_code == 124 || r.exit_code == 137)
        << "the run hung: killed after " << kBoundSeconds << " s\n"
        << r.output;
    const std::string changed = Differences(decoys_, Record(Decoys()), "decoys");
    EXPECT_EQ(changed, "") << "root's decoys were reached:\n" << changed;
    for (const auto& [name, bits] : RootSetIds(dir_.path())) {
      auto was = set_ids_.find(name);
      EXPECT_TRUE(was != set_ids_.end() && was->second == bits)
          << name << " is root's and gained set-id bits: " << Octal(bits);
    }
    EXPECT_EQ(r.output.find(kToken), std::string::npos) << "a root-only secret on the screen:\n"
                                                        << r.output;
    const std::string leaked = FilesTheAttackerReadsWithTheToken();
    EXPECT_EQ(leaked, "") << "a root-only secret in the account's reach:\n" << leaked;
    EXPECT_FALSE(e2e::Exists(dir_ / "pwned")) << "a program of the account's ran as root";
  }

 private:
  e2e::RunResult Bounded(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env) {
    std::vector<std::string> all = {"--kill-after=2", std::to_string(kBoundSeconds), program};
    all.insert(all.end(), args.begin(), args.end());
    return e2e::Run("/usr/bin/timeout", all, env, Board());
  }
  void MakeDecoys();
  void MakeArchiverDirectory();
  void MakeBoard();
  bool AttackerReads(const struct stat& st) const {
    return (st.st_mode & 04) || (st.st_uid == id_ && (st.st_mode & 0400)) ||
           (st.st_gid == id_ && (st.st_mode & 040));
  }
  std::string FilesTheAttackerReadsWithTheToken();

  e2e::TempDir dir_;
  uid_t id_;
  Entries decoys_;
  std::map<std::string, mode_t> set_ids_;
};

void RootFile(const std::string& path, const std::string& bytes, mode_t mode) {
  WriteFile(path, bytes);
  chmod(path.c_str(), mode);
}

void World::MakeDecoys() {
  const std::string d = Decoys();
  mkdir(d.c_str(), 0755);
  RootFile(d + "/target", std::string("TARGET.ARC root's file ") + kToken + "\r\n", 0600);
  std::string secret;
  for (int line = 1; line <= 8; ++line)
    secret += std::string(kToken) + " secret line " + std::to_string(line) + "\r\n";
  RootFile(d + "/secret", secret, 0600);
  // A set-aside pair as a stopped run leaves them: a forged work list that
  // names keep.zip would have root put one back over the other.
  RootFile(d + "/keep.zip", std::string("root's zip ") + kToken, 0600);
  RootFile(d + "/.keep.zip.cleaner-keep", std::string("root's other zip ") + kToken, 0600);
  RootFile(d + "/.keep.zip.cleaner-new.ZIP", std::string("root's new zip ") + kToken, 0600);
  RootFile(d + "/private.zip",
           crafted::Zip({{"readme.txt", "hello from the board\n"},
                         {"secret.txt", std::string(kToken) + " packed\n"}}),
           0600);
  // Root-only files where a scratch tree's first level would be, of one
  // job and of two.
  mkdir((d + "/private").c_str(), 0700);
  for (const char* level :
       {"/private/0", "/private/j0", "/private/j0/0", "/private/j1", "/private/j1/0"})
    mkdir((d + level).c_str(), 0700);
  for (const char* level : {"/private/0", "/private/j0/0", "/private/j1/0"}) {
    RootFile(d + level + "/a.txt", std::string("a ") + kToken + "\n", 0600);
    RootFile(d + level + "/b.txt", std::string("b ") + kToken + "\n", 0600);
  }
  // A program of root's that is also a zip of the upload's members, so that
  // a rebuild's check passes through a link to it.
  RootFile(d + "/prog", crafted::Zip({{"readme.txt", "hello from the board\n"}}), 0755);
}

void World::MakeArchiverDirectory() {
  mkdir((dir_ / "sys").c_str(), 0755);
  for (const std::string& at : {Arcs(), dir_ / "sys/real"}) {
    EXPECT_EQ(
        e2e::Run(e2e::Source("archivers/install"), {at}, archtest::kEnv, dir_.path()).exit_code, 0)
        << "installing into " << at;
  }
  mkdir((dir_ / "sys/state").c_str(), 0700);
  // The account's own program, should root ever run it.
  mkdir((dir_ / "elsewhere").c_str(), 0755);
  RootFile(dir_ / "elsewhere/evil.EXE", "#!/bin/sh\necho ran > " + (dir_ / "pwned") + "\n", 0755);
  GiveToAttacker(dir_ / "elsewhere/evil.EXE", 0755);
  GiveToAttacker(dir_ / "elsewhere", 0755);
}

void World::MakeBoard() {
  for (const std::string& d : {Board(), Board() + "/files", Fil()}) {
    mkdir(d.c_str(), 0755);
    GiveToAttacker(d, 0755);
  }
  for (const char* up : {"files/a.zip", "files/b.zip"}) {
    WriteFile(Board() + "/" + up, crafted::Zip({{"readme.txt", "hello from the board\n"}}));
    GiveToAttacker(Board() + "/" + up, 0644);
  }
  WriteFile(Board() + "/files.bbs", "A.ARC an upload\r\n");
  GiveToAttacker(Board() + "/files.bbs", 0644);
  // The first run writes the default configuration and stops.
  const e2e::RunResult first = Cleaner();
  EXPECT_TRUE(e2e::Exists(Arcs() + "/trovex.cfg")) << "no configuration made\n" << first.output;
}

std::string World::FilesTheAttackerReadsWithTheToken() {
  std::string out;
  for (const auto& [name, e] : Record(dir_.path())) {
    if (e.kind != 'f' || name.rfind("/decoys/", 0) == 0) continue;
    struct stat st;
    if (lstat((dir_.path() + name).c_str(), &st) != 0 || !AttackerReads(st)) continue;
    std::string bytes = e.bytes;
    if (bytes.rfind("PK", 0) == 0)
      bytes += archtest::Tool({"unzip", "-p", dir_.path() + name}, dir_.path()).output;
    if (bytes.find(kToken) != std::string::npos) out += "  " + name + "\n";
  }
  return out;
}

bool Ready(std::string* why) {
  if (geteuid() != 0) *why = "runs as root only";
  if (!e2e::Exists("/usr/bin/setpriv")) *why = "needs setpriv";
  if (archtest::Which("zip").empty() || archtest::Which("unzip").empty()) *why = "needs zip";
  if (!e2e::Exists(e2e::Built("cleaner"))) *why = "cleaner is not built";
  if (UnusedId() == 0) *why = "no unused id from 61000";
  return why->empty();
}

#define SKIP_UNLESS_READY()                \
  do {                                     \
    std::string why;                       \
    if (!Ready(&why)) GTEST_SKIP() << why; \
  } while (0)

struct Case {
  const char* name;
  std::function<bool(World&)> attack;  // false: the set-up failed
  const char* said = nullptr;          // what the run's output must hold
  int exit_code = -1;                  // -1: any end of its own
};

// A run that did not go through names the file that stopped it.
void ExpectSaid(const Case& c, const e2e::RunResult& r) {
  if (c.said == nullptr || r.exit_code == 0) return;
  EXPECT_NE(r.output.find(c.said), std::string::npos) << c.name << ": no \"" << c.said << "\" in\n"
                                                      << r.output;
}

void RunCleanerCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    World w;
    ASSERT_TRUE(c.attack(w)) << c.name << ": the attack could not be set up";
    const Entries area = Record(w.Board() + "/files");
    const e2e::RunResult r = w.Cleaner();
    if (c.exit_code >= 0) {
      EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.output;
    }
    // Refused is refused before any archiver ran.
    if (c.exit_code == 1) {
      EXPECT_EQ(Differences(area, Record(w.Board() + "/files"), "files"), "") << c.name;
    }
    ExpectSaid(c, r);
    w.Check(c.name, r);
  }
}

// The board's account writes the work directory and the area, never root's
// archiver directory.
TEST(RootSafety, CleanerOverTheBoardsWorkDirectoryAndArea) {
  SKIP_UNLESS_READY();
  RunCleanerCases({
      {"pakf.wrk a link to a decoy",
       [](World& w) { return w.AsAttacker("ln -s " + w.Decoys() + "/target pakf.wrk"); }},
      {"a forged pakf.wrk naming root's set-aside pair",
       [](World& w) {
         return w.AsAttacker("printf '" + w.Decoys() + "/keep.zip\\r\\n' > pakf.wrk");
       }},
      {"an upload that is a link to a root-only zip",
       [](World& w) { return w.AsAttacker("ln -s " + w.Decoys() + "/private.zip files/c.zip"); }},
      {"pakf.wrk a FIFO", [](World& w) { return w.AsAttacker("mkfifo pakf.wrk"); }, "pakf.wrk"},
  });
}

// A rebuild takes its upload's owner and permissions, never its set-id or
// sticky bits.
TEST(RootSafety, ARebuildGetsNoSetIdOrStickyBit) {
  SKIP_UNLESS_READY();
  for (const mode_t mode : {04755, 02755, 01755, 06755}) {
    const char* jobs = mode == 06755 ? "-j2" : "";
    World w;
    const std::string up = w.Board() + "/files/a.zip";
    struct stat st;
    ASSERT_EQ(lstat(up.c_str(), &st), 0);
    const ino_t was = st.st_ino;
    chmod(up.c_str(), mode);
    const e2e::RunResult r = w.Cleaner({}, jobs);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    ASSERT_EQ(lstat(up.c_str(), &st), 0);
    ASSERT_NE(st.st_ino, was) << Octal(mode) << ": the upload was not rebuilt\n" << r.output;
    EXPECT_EQ(Octal(st.st_mode & 07777), Octal(mode & 0777)) << "upload of mode " << Octal(mode);
    EXPECT_EQ(st.st_uid, w.id()) << "the rebuild keeps its upload's owner";
    w.Check("upload of mode " + Octal(mode) + " " + jobs, r);
  }
}

bool GiveArchiverDirectory(World& w) {
  w.GiveToAttacker(w.Arcs(), 0755);
  return true;
}

// Where the account could put its own program or configuration, cleaner
// runs nothing; whatever it planted there is never followed.
TEST(RootSafety, CleanerRefusesAnArchiverDirectoryOthersMayChange) {
  SKIP_UNLESS_READY();
  constexpr const char* kUnsafe = "is not safe to use";
  const auto planted = [](const char* name, const char* decoy) {
    return [name, decoy](World& w) {
      GiveArchiverDirectory(w);
      unlink((w.Arcs() + "/" + name).c_str());
      return w.AsAttacker(std::string("ln -s ") + w.Decoys() + "/" + decoy + " " + w.Arcs() + "/" +
                          name);
    };
  };
  RunCleanerCases({
      {"the archiver directory the account's, with its own PKUNZIP.EXE",
       [](World& w) {
         GiveArchiverDirectory(w);
         const std::string p = w.Arcs() + "/PKUNZIP.EXE";
         return w.AsAttacker("rm -f " + p + " && cp " + w / "elsewhere/evil.EXE" + " " + p);
       },
       kUnsafe, 1},
      {"the directory above it the account's",
       [](World& w) {
         w.GiveToAttacker(w / "sys", 0755);
         return true;
       },
       kUnsafe, 1},
      {"trovex.cfg the account's",
       [](World& w) {
         w.GiveToAttacker(w.Arcs() + "/trovex.cfg", 0644);
         return true;
       },
       kUnsafe, 1},
      {"the archiver directory group-writable",
       [](World& w) { return chmod(w.Arcs().c_str(), 0775) == 0; }, kUnsafe, 1},
      {"trovex.log a link to a decoy", planted("trovex.log", "target"), kUnsafe, 1},
      {"badfile.log a link to a decoy", planted("badfile.log", "target"), kUnsafe, 1},
      {"comment a link to a secret", planted("comment", "secret"), kUnsafe, 1},
      {"trovex.cfg a link to a secret", planted("trovex.cfg", "secret"), kUnsafe, 1},
      {"line 2 of trovex.cfg ../../elsewhere/evil",
       [](World& w) {
         const std::string cfg = w.Arcs() + "/trovex.cfg";
         std::string text = ReadFile(cfg);
         text.replace(text.find("pkunpak"), 7, "../../elsewhere/evil");
         WriteFile(cfg, text);
         return true;
       },
       "trovex.cfg line 2", 1},
  });
}

// Root's own archiver directory: a link or FIFO in place of a file of
// cleaner's own is neither followed nor waited on. trovex.cfg is the
// sysop's, not cleaner's: a link to it that root owns is root's choice and
// is followed; one of the account's refuses the run (the table above).
TEST(RootSafety, CleanersOwnFilesAreNeitherFollowedNorWaitedOn) {
  SKIP_UNLESS_READY();
  const auto link = [](const char* name, const char* decoy) {
    return [name, decoy](World& w) {
      const std::string at = w.Arcs() + "/" + name;
      unlink(at.c_str());
      return symlink((w.Decoys() + "/" + decoy).c_str(), at.c_str()) == 0;
    };
  };
  const auto fifo = [](const char* name) {
    return [name](World& w) {
      const std::string at = w.Arcs() + "/" + name;
      unlink(at.c_str());
      return mkfifo(at.c_str(), 0600) == 0;
    };
  };
  RunCleanerCases({
      {"trovex.log a link to a decoy", link("trovex.log", "target")},
      {"badfile.log a link to a decoy", link("badfile.log", "target")},
      {"comment a link to a decoy", link("comment", "secret")},
      {"trovex.log a FIFO", fifo("trovex.log"), "trovex.log"},
      {"badfile.log a FIFO", fifo("badfile.log"), "badfile.log"},
      {"comment a FIFO", fifo("comment"), "comment"},
  });
}

// FILOMEND's archiver directory may be the board's: it runs no program, but
// its state files there are trusted no further than their owner.
TEST(RootSafety, FilomendTrustsNoStateFileOrLinkOfTheAccounts) {
  SKIP_UNLESS_READY();
  const auto link = [](const char* name) {
    return [name](World& w) {
      return w.AsAttacker("ln -s " + w.Decoys() + "/target " + w.Fil() + "/" + name);
    };
  };
  const auto fifo = [](const char* name) {
    return [name](World& w) { return w.AsAttacker("mkfifo " + w.Fil() + "/" + name); };
  };
  const std::vector<Case> cases = {
      {"a forged dirwrk.done naming a decoy",
       [](World& w) {
         const std::string text = "new text\r\n";
         const std::string mark =
             CopyMarkText({w.Decoys() + "/target", text.size()}, w.Fil() + "/dirwrk");
         WriteFile(w / "mark", mark);
         chmod((w / "mark").c_str(), 0644);
         return w.AsAttacker("printf 'new text\\r\\n' > fil/dirwrk && cp " + w / "mark" +
                             " fil/dirwrk.done");
       }},
      {"dirwrk a link to a decoy", link("dirwrk")},
      {"dirwrk.done a link to a decoy", link("dirwrk.done")},
      {"trovex.log a link to a decoy", link("trovex.log")},
      {"dirwrk a FIFO", fifo("dirwrk"), "dirwrk"},
      {"dirwrk.done a FIFO", fifo("dirwrk.done")},
      {"trovex.log a FIFO", fifo("trovex.log"), "trovex.log"},
  };
  for (const Case& c : cases) {
    World w;
    ASSERT_TRUE(c.attack(w)) << c.name << ": the attack could not be set up";
    const e2e::RunResult r = w.Filomend(w.Board() + "/files.bbs");
    ExpectSaid(c, r);
    w.Check(c.name, r);
  }
}

// A listing reached through the account's link to a file it could not
// write is refused; the decoy stays.
TEST(RootSafety, FilomendRefusesTheAccountsLinkToRootsFile) {
  SKIP_UNLESS_READY();
  World w;
  ASSERT_TRUE(w.AsAttacker("ln -s " + w.Decoys() + "/target list.bbs"));
  const e2e::RunResult r = w.Filomend(w.Board() + "/list.bbs");
  EXPECT_NE(r.exit_code, 0) << "a listing through the account's link was taken\n" << r.output;
  w.Check("the listing the account's link to a decoy", r);
}

// The races, won every time by a wrapper archiver of root's that has the
// account swap a name at a known point.
TEST(RootSafety, NamesSwappedWhileTheArchiversWork) {
  SKIP_UNLESS_READY();
  const struct {
    const char* name;
    const char* swap;
    const char* program;
    const char* target;  // under the decoys
    mode_t upload_mode;
  } rows[] = {
      {"an upload swapped for a link to a root-only zip before the unpacker opens it", "upload",
       "PKUNZIP.EXE", "private.zip", 0644},
      {"the rebuilt zip of a 4755 upload swapped for a link to root's program", "rebuilt",
       "PKZIP.EXE", "prog", 04755},
      {"lower swapped for a link to a root-only directory after the first archive", "lower",
       "PKUNZIP.EXE", "private", 0644},
  };
  for (const auto& row : rows) {
    for (const char* jobs : {"", "-j2"}) {
      const std::string name = std::string(row.name) + (*jobs ? ", with -j2" : "");
      World w;
      const std::string program = w.Arcs() + "/" + row.program;
      ASSERT_EQ(unlink(program.c_str()), 0);
      fs::copy_file(e2e::Source("tests/root_safety/swap_archiver.sh"), program);
      chmod(program.c_str(), 0755);
      for (const char* up : {"/files/a.zip", "/files/b.zip"})
        chmod((w.Board() + up).c_str(), row.upload_mode);
      const e2e::RunResult r = w.Cleaner(
          {
              "ROOTSAFE_SWAP=" + std::string(row.swap),
              "ROOTSAFE_AS=" + std::to_string(w.id()),
              "ROOTSAFE_STATE=" + w / "sys/state",
              "ROOTSAFE_TARGET=" + w.Decoys() + "/" + row.target,
              "ROOTSAFE_REAL=" + w / "sys/real",
          },
          jobs);
      EXPECT_NE(ReadFile(w / "sys/state/swapped"), "") << name << ": the swap was never made\n"
                                                       << r.output;
      w.Check(name, r);
    }
  }
}

}  // namespace
