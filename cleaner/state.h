// The cleaner's state, in three parts by how long each lives: what start-up
// fixes for the whole run, what belongs to one entry of the work list, and
// the run itself (the main thread's files, locks and current directory).
#ifndef TROVEX_CLEANER_STATE_H_
#define TROVEX_CLEANER_STATE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/archiver_exit.h"
#include "core/env.h"
#include "core/text.h"
#include "host/files.h"
#include "host/locks.h"
#include "host/platform.h"
#include "host/textfile.h"

// The colours the messages use.
inline constexpr int kLightGreen = 10, kLightCyan = 11, kLightRed = 12, kLightMagenta = 13,
                     kYellow = 14, kWhite = 15;

// The files the cleaner keeps in the current directory and the archiver
// directory.
inline constexpr std::string_view kWorkListName = "pakf.wrk";
// The scratch directory holds the trees the cleaner packs, one numbered
// level each: the zip's own tree in "lower/0", an embedded archive found at
// level k unpacked into level k + 1. No name an upload brings can meet a
// name of the cleaner's there.
inline constexpr std::string_view kScratch = "lower";
// Put into the scratch directory as soon as it is made, directly in it and
// so outside what gets packed: a "lower" without it is not the cleaner's
// (unless an earlier version's run left it, with its work list beside it).
inline constexpr std::string_view kScratchMark = ".cleaner-scratch";
inline constexpr std::string_view kConfigName = "trovex.cfg";
inline constexpr std::string_view kCommentName = "comment";
inline constexpr std::string_view kBadFileLogName = "badfile.log";

// The archiver programs' own exit codes for the outcomes that are no
// damage of the archive (128 + a signal: stopped by it).
inline constexpr int kArchiverDoesNotFit = archiver::kDoesNotFit;
inline constexpr int kArchiverDiskFull = archiver::kDiskFull;

// What start-up fixes: read by every entry's cycle, on any thread, and
// changed by none.
struct RunSettings {
  Text archiver_dir;            // SPAT, ending in "/"
  std::string start_dir;        // without a trailing "/": empty at the root
  Text dir_argument;            // the first operand ("*.*" when none is given)
  std::vector<Text> arguments;  // every operand in the order given, that one first
  // The exit code of the first operand that named nothing to clean (a
  // missing directory: 1), which the end of the run gives; 0 when none.
  int arguments_code = 0;
  bool comment_in_use = false;
  Text pak_command;       // configuration line 1, " e "
  Text unarchiver_name;   // line 2, "pkunpak"
  Text zip_command;       // line 3, " -eb4 -ea4 "
  Text comment_lines[4];  // lines 4 to 7
  // cleaner -j N: how many archives at once.
  int jobs = 1;
  // --settle: an archive changed after `settled_before` waits for the next
  // run, as one that may still be uploaded.
  int settle_seconds = 0;
  std::int64_t settled_before = INT64_MAX;
  // -n: every archive read and checked, nothing changed.
  bool dry_run = false;
  // --progress: the "[k/N] NAME" line in plain output too.
  bool progress = false;
  // --loose: the .arc and .pak archives of the area are listed and become zips.
  bool loose = false;
};

// An archive moved aside while its rebuilt form is made, so that no stop
// can lose it. Paths are absolute, so that a halt hook can use them
// wherever the run stands.
struct SetAside {
  bool active = false;
  std::string original;  // the archive's own name
  std::string kept;      // where the old archive waits
  std::string made;      // what the zip program makes, when not `original`
  // The old archive's permission bits and owners, for the new one.
  std::uint32_t mode = 0644;
  Owner owner;
  bool owner_known = false;
  // The file whose member table was read: only it is ever replaced.
  FileInfo seen;
  bool seen_known = false;
};

// How one entry's cycle ended, for the run's summary: filled by the cycle
// (on a job's thread too), counted when the entry is finished.
struct EntryOutcome {
  enum Kind { kNone, kRebuilt, kKept } kind = kNone;
  bool bad = false;                     // listed in the bad-file log
  int embedded = 0;                     // embedded archives converted, at any level
  std::uint64_t before = 0, after = 0;  // the archive's bytes, old and rebuilt
  bool loose = false;                   // a loose .arc or .pak made a zip (--loose)
};

// One entry of the work list and what its cycle derives from it. Names
// keep their blanks on this host, so the current archive name is the
// archive path itself.
struct Entry {
  Text archive_path;
  std::uint16_t time_word = 0, date_word = 0;
  Text current_name;
  std::string archive_dir, archive_file, zip_base;
  SetAside aside;
  // The scratch tree its levels are made in: "lower", or a job's own.
  std::string scratch{kScratch};
  EntryOutcome outcome;
};

// What the run did, counted on the main thread as each entry finishes.
struct RunTally {
  int listed = 0;    // entries of the work list
  int finished = 0;  // entries finished
  int rebuilt = 0, embedded = 0, bad = 0, kept = 0;
  std::uint64_t before = 0, after = 0;
  int loose = 0;  // loose .arc and .pak archives made zips (--loose)
};

// An archive of the work list as found.
struct ListedArchive {
  Text path;
  std::uint16_t time = 0, date = 0;
};

class HeldDirs;

// One entry's use of its directory's hold (HeldDirs), given up when
// destroyed; on the main thread only.
class EntryDirUse {
 public:
  EntryDirUse() = default;
  EntryDirUse(HeldDirs* dirs, std::string dir) : dirs_(dirs), dir_(std::move(dir)) {}
  EntryDirUse(EntryDirUse&& other) noexcept { *this = std::move(other); }
  EntryDirUse& operator=(EntryDirUse&& other) noexcept;
  ~EntryDirUse();

 private:
  HeldDirs* dirs_ = nullptr;
  std::string dir_;
};

// The directories of archives the entries work in, each held once
// (Disk::HoldDir) while entries work there. One the last entry left stays
// held until an entry needs another, so a run through one directory holds
// it once, not once an entry.
class HeldDirs {
 public:
  // `dir` (looked up in `at`) held for one entry more while `*use` lives:
  // 0, or the DOS number of why it cannot be held.
  int Enter(const DiskDir& at, const std::string& dir, EntryDirUse* use);
  void Leave(const std::string& dir);
  // Whether `dir` is held now.
  bool Holds(const std::string& dir) const { return dirs_.count(dir) != 0; }

 private:
  struct Use {
    std::unique_ptr<HeldDir> held;
    int entries = 0;
  };
  std::map<std::string, Use> dirs_;
};

// The run: the platform it is given and what the main thread alone uses.
struct CleanerState : Platform {
  CleanerState() = default;
  explicit CleanerState(const Platform& p) : Platform(p) {}

  DiskDir here;  // the current directory: the start, an archive's directory
  MasterEnvironment master_env;
  RunSettings settings;
  RunTally tally;
  DosDateTime started;  // when the entries began
  int last_key = ' ';
  TextFile work_list;
  // A dry run's work list, kept here: it writes no file of its own.
  std::vector<ListedArchive> dry_list;
  TextFile run_log;
  // The entry worked on one at a time; with jobs, the one being finished
  // is theirs (`finishing`), which the halt hook puts back.
  Entry entry;
  Entry* finishing = nullptr;
  // The locks this run holds; the first `run_locks` for the whole run.
  RunLocks locks;
  std::size_t run_locks = 0;
  // Held by their descriptors, so that nothing below them is looked up
  // along their names again: the start directory (the work list, the
  // scratch tree) from the run's locks on, the scratch tree from when it is
  // made until it is removed, the directories of archives the operands
  // name with their locks and while entries work there, and those a
  // stopped run's put-back works in. The archiver directory is not held:
  // start-up refuses one that another account could change, so its names
  // cannot be turned elsewhere.
  std::unique_ptr<HeldDir> start_held, scratch_held;
  std::map<std::string, std::unique_ptr<HeldDir>> area_held;
  HeldDirs entry_dirs;
  std::map<std::string, std::unique_ptr<HeldDir>> stopped_run_held;
};

// Ends the program in an orderly way with `code`.
[[noreturn]] void Stop(CleanerState& s, int code);
// A value that does not fit where it must go, or may have been cut to fit,
// would name something else: refused with a message and exit code 1.
[[noreturn]] void RefuseTooLong(CleanerState& s, std::string_view what, std::size_t limit);

// The host's absolute form of a path relative to the start directory.
std::string FromStart(const RunSettings& settings, std::string_view path);
// The work list in the start directory, wherever the run stands.
std::string WorkListPath(const RunSettings& settings);
// Scratch level `level` of the entry's tree.
std::string ScratchLevel(const Entry& e, int level);

// The directory the run started in, as the host names it ("/" for the root).
std::string StartShown(const RunSettings& settings);
// Holds the directory of the archive `path` for as long as `*use` lives
// (the start directory is held for the whole run); one that cannot be held
// is a run-time error naming it.
void HoldEntryDirectory(CleanerState& s, std::string_view path, EntryDirUse* use);

// DOS's change of directory: `dir`, looked up in the current directory
// (".." its parent), becomes the current directory of the run's names and
// of the archivers it starts.
void ChangeDir(CleanerState& s, std::string_view dir);

#endif  // TROVEX_CLEANER_STATE_H_
