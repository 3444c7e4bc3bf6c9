// The archive cleaner: every zip archive of a directory unpacked, its
// embedded .arc and .pak archives turned into zips, packed again with the
// sysop's zip comment and given back its date. Plain routines over one run
// state, named as the cleaner's rules name them.
#ifndef TROVEX_CLEANER_CLEANER_H_
#define TROVEX_CLEANER_CLEANER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/env.h"
#include "core/screen.h"
#include "core/speaker.h"
#include "core/text.h"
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
inline constexpr std::string_view kScratch = "lower";
// Put into the scratch directory as soon as it is made, directly in it and
// so outside what gets packed: a "lower" without it is not the cleaner's
// (unless an earlier version's run left it, with its work list beside it).
inline constexpr std::string_view kScratchMark = ".cleaner-scratch";
inline constexpr std::string_view kConfigName = "trovex.cfg";
inline constexpr std::string_view kCommentName = "comment";
inline constexpr std::string_view kBadFileLogName = "badfile.log";

// An archive moved aside while its rebuilt form is made, so that no stop
// can lose it. Paths are absolute: a stop may come while a scratch level is
// the current directory.
struct SetAside {
  bool active = false;
  std::string original;  // the archive's own name
  std::string kept;      // where the old archive waits
  std::string made;      // what the zip program makes, when not `original`
  unsigned mode = 0644;  // the old archive's permission bits, for the new one
};

// What --help prints; the manual page cleaner(1) shows the same text.
extern const std::string_view kCleanerUsage;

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

  // The locks this run holds; the first `run_locks` for the whole run.
  RunLocks locks;
  std::size_t run_locks = 0;
};

// Ends the program in an orderly way with `code`.
[[noreturn]] void Stop(CleanerState& s, int code);
// A value that does not fit where it must go, or may have been cut to fit,
// would name something else: refused with a message and exit code 1.
[[noreturn]] void RefuseTooLong(CleanerState& s, std::string_view what, std::size_t limit);

// The whole run on the platform `p`: start-up, the entry loop, and one of
// its ends. Never returns.
[[noreturn]] void RunCleaner(const Platform& p, int argc, char** argv);

// Start-up's steps up to the entry loop, and the entry loop.
void StartUp(CleanerState& s, int argc, char** argv);
[[noreturn]] void RunEntries(CleanerState& s);

// Empties the scratch directory below the current directory, then sets the
// text colour to light cyan.
void EmptyScratch(CleanerState& s);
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

// One level of embedded archive handling, in the scratch directory below
// the current directory.
void ConvertEmbeddedArchives(CleanerState& s);

// The bad-archive report and the bad-file log entry for the current archive.
void ReportBadArchive(CleanerState& s);

// The end of the run: clean-up, banner, exit code 0.
[[noreturn]] void EndRun(CleanerState& s);
void ShowBanner(CleanerState& s);

// The zip program failed: codes and advice, clean-up, exit code 1.
[[noreturn]] void ShowArchiverFailure(CleanerState& s, ChildResult result);

// Setting archives aside (see SetAside). Names of the form
// ".NAME.cleaner-keep" hold a set-aside archive, ".NAME.cleaner-new.ZIP" a
// rebuilt one that could not be made under its own name; neither search of
// the cleaner lists them.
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

#endif  // TROVEX_CLEANER_CLEANER_H_
