// The archive cleaner: every zip archive of a directory unpacked, its
// embedded .arc and .pak archives turned into zips, packed again with the
// sysop's zip comment and given back its date. Plain routines over one run
// state, named as the cleaner's rules name them.
#ifndef TROVEX_CLEANER_CLEANER_H_
#define TROVEX_CLEANER_CLEANER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/archiver_exit.h"
#include "cleaner/rebuild_check.h"
#include "core/clock.h"
#include "core/env.h"
#include "core/screen.h"
#include "core/speaker.h"
#include "core/text.h"
#include "host/archive_disk.h"
#include "host/child.h"
#include "host/disk.h"
#include "host/files.h"
#include "host/halt.h"
#include "host/keyboard.h"
#include "host/locks.h"
#include "host/platform.h"
#include "host/runlog.h"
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
// A job's tree is its own (CleanerState::scratch).
struct CleanerState;
std::string ScratchLevel(const CleanerState& s, int level);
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
};

// The platform the run is given, and the run state.
struct CleanerState : Platform {
  CleanerState() = default;
  explicit CleanerState(const Platform& p) : Platform(p) {}

  DiskDir here;       // the current directory: the start, a scratch level
  Text archiver_dir;  // SPAT, ending in "/"
  MasterEnvironment master_env;
  std::string start_dir;  // without a trailing "/": empty at the root
  Text dir_argument;
  bool comment_in_use = false;
  Text pak_command;       // configuration line 1, " e "
  Text unarchiver_name;   // line 2, "pkunpak"
  Text zip_command;       // line 3, " -eb4 -ea4 "
  Text comment_lines[4];  // lines 4 to 7
  int last_key = ' ';
  Text archive_path;
  std::uint16_t time_word = 0, date_word = 0;
  TextFile work_list;
  TextFile run_log;

  // Derived from the current entry (the conversion cycle's table). Names
  // keep their blanks on this host, so the current archive name is the
  // archive path itself.
  Text current_name;
  std::string archive_dir, archive_file, zip_base;

  SetAside aside;

  // cleaner -j N: how many archives at once. A job's own state also names
  // its job, and the scratch tree it works in instead of "lower".
  int jobs = 1;
  struct CleanerJob* job = nullptr;
  std::string scratch{kScratch};
  // The locks this run holds; the first `run_locks` for the whole run.
  RunLocks locks;
  std::size_t run_locks = 0;
};

// Ends the program in an orderly way with `code`.
[[noreturn]] void Stop(CleanerState& s, int code);
// A value that does not fit where it must go, or may have been cut to fit,
// would name something else: refused with a message and exit code 1.
[[noreturn]] void RefuseTooLong(CleanerState& s, std::string_view what, std::size_t limit);

// The whole run on the platform `p`, `jobs` archives at once: start-up,
// the entry loop, and one of its ends. Never returns.
[[noreturn]] void RunCleaner(const Platform& p, int argc, char** argv, int jobs = 1);

// Start-up's steps up to the entry loop, and the entry loop.
void StartUp(CleanerState& s, int argc, char** argv);
[[noreturn]] void RunEntries(CleanerState& s);

// Empties the zip's level of the scratch directory, then sets the text
// colour to light cyan.
void EmptyScratch(CleanerState& s);
// The same for the scratch level `level`.
void EmptyLevel(CleanerState& s, int level);
// Makes the scratch directory in the current directory, only the user's,
// with the cleaner's mark in it.
void MakeScratch(CleanerState& s);
// Removes the scratch directory with all it holds, the mark too, at the
// end of the run.
void RemoveScratch(CleanerState& s);

// DOS's change of directory: `dir`, looked up in the current directory
// (".." its parent), becomes the current directory of the run's names and
// of the archivers it starts.
void ChangeDir(CleanerState& s, std::string_view dir);

// Reads the configuration file, writes the comment file and checks for the
// archiver programs; on a first run writes the default file and stops.
void ConfigurationStep(CleanerState& s);

// Lists the zip archives that `argument` names in the work list, or stops
// with the missing-directory window.
void BuildWorkList(CleanerState& s, const Text& argument);

// The zip conversion cycle for the current entry.
void ConvertEntry(CleanerState& s);

// How the embedded archive handling of a level ended.
enum class LevelEnd {
  kDone,        // all converted, or the level left at a bad archive
  kDoesNotFit,  // an archive would not fit where it unpacks: `why` says
  kDiffers,     // a zip made of an embedded archive is not what it held
};

// One level of embedded archive handling: every .arc and then every .pak
// archive in the tree of scratch level `level`, in its folders too, turned
// into a zip of its base name beside it. Each converted one is added to
// `converted`, named by its path in the level's tree.
LevelEnd ConvertEmbeddedArchives(CleanerState& s, int level,
                                 std::vector<ConvertedArchive>* converted, std::string* why);

// The bad-archive report and the bad-file log entry for the current
// archive; it empties scratch level `level`.
void ReportBadArchive(CleanerState& s, int level = 0);
// A run of an archiver program that failed without damage to the archive:
// a stop by a signal ends the run as the signal would, a full disk with
// run-time error 101 at `operation`; true, with `why`, when what it was to
// unpack or pack does not fit. False for any other failure.
bool DoesNotFitOrStops(CleanerState& s, ChildResult r, std::string_view program,
                       std::string_view operation, std::string* why);
// An archive that would not fit where it unpacks (`why`): said on the
// screen and in the run log; it is kept, and no bad archive.
void ReportDoesNotFit(CleanerState& s, std::string_view why);

// The end of the run: clean-up, banner, exit code 0.
[[noreturn]] void EndRun(CleanerState& s);
void ShowBanner(CleanerState& s);

// The zip program failed: codes and advice, clean-up, exit code 1.
[[noreturn]] void ShowArchiverFailure(CleanerState& s, ChildResult result);

// Setting archives aside (see SetAside). Names of the form
// ".NAME.cleaner-keep" hold a set-aside archive, ".NAME.cleaner-new.ZIP" a
// rebuilt one that could not be made under its own name; the work list
// never lists them. (Inside an archive's tree, in the scratch levels, such
// a name is the upload's own and is packed like any other.)
bool IsCleanerWorkName(std::string_view file_name);
std::string KeptName(std::string_view archive);
std::string FreshBaseName(std::string_view archive);
// The host's absolute form of a path relative to the start directory.
std::string FromStart(const CleanerState& s, std::string_view path);
// Moves the current archive aside: the checked erase of the cycle.
void SetArchiveAside(CleanerState& s);
// Puts it back unchanged, removing a partial rebuilt one.
void PutArchiveBack(CleanerState& s);
// The rebuilt archive is in place and dated: the old one goes.
void DropKeptArchive(CleanerState& s);
// A halt hook: a stop while an archive is aside puts it back.
void PutBackOnHalt(void* state);
// Start-up: puts back what a killed run left aside, by its work list.
void RecoverSetAside(CleanerState& s);

// Locks that keep two runs apart (locks.cc). A run that cannot take one
// says which run is in the way and stops with exit code 1, before it has
// changed anything. For the whole run: the work directory, the archiver
// directory and the directory of archives, once SPAT and the directory
// argument are known.
void TakeRunLocks(CleanerState& s);
// While a stopped run's set-aside archive is put back: its directory.
void LockStoppedRunDirectory(CleanerState& s, std::string_view archive);
void ReleaseStoppedRunLocks(CleanerState& s);

// Writes a line to the screen and the same line to the run log.
void ScreenAndLog(CleanerState& s, std::string_view line);

// What the cycle shows and logs goes through these, so that a job keeps
// it for its turn (cleaner/jobs.h); one job at a time, they act at once.
// A run-log line.
void Log(CleanerState& s, std::string_view line);
// A line of the bad-file log, appended as its own open, write and close.
void AddToBadFileLog(CleanerState& s, std::string_view line);
// Starts an archiver program and waits for it; with `comment`, its handle 0
// reads the comment file. One at a time, on the console; in a job, its
// output kept for the job's turn.
ChildResult RunArchiver(CleanerState& s, std::string_view program, std::string_view tail,
                        bool comment = false);
// Whether `need` bytes fit on the disk of `dir`, whose free space is put in
// `*free`; a disk that does not tell is taken to have room. A job counts
// what the jobs beside it have claimed as taken, and claims `need`.
bool RoomToUnpack(CleanerState& s, std::string_view dir, std::uint64_t need, std::uint64_t* free);

#endif  // TROVEX_CLEANER_CLEANER_H_
