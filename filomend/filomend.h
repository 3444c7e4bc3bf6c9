// FILOMEND: rewrites a board's upload listing so that first words ending in
// .ARC/.PAK (or .arc/.pak) end in .ZIP (.zip).
#ifndef TROVEX_FILOMEND_FILOMEND_H_
#define TROVEX_FILOMEND_FILOMEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/env.h"
#include "core/screen.h"
#include "core/text.h"
#include "filomend/lines.h"
#include "filomend/listing_rule.h"
#include "host/copy_mark.h"
#include "host/disk.h"
#include "host/files.h"
#include "host/locks.h"
#include "host/platform.h"
#include "host/replace_file.h"
#include "host/textfile.h"

// What --help prints; the manual page FILOMEND(1) shows the same text.
extern const std::string_view kFilomendUsage;

// The platform the run is given (the screen, the disk, the clock and the
// memory; no keyboard, speaker or child programs), and the run state.
struct FilomendState : Platform {
  FilomendState() = default;
  explicit FilomendState(const Platform& p) : Platform(p) {}

  DiskDir here;  // where the names are looked up
  MasterEnvironment master_env{};
  Text archiver_dir;
  std::string listing_name;  // the argument, used unchanged
  // The listing as the run acts on it once its real name is found: that
  // name, in its directory held for the run, as the archiver directory is.
  std::string listing_path;
  std::unique_ptr<HeldDir> held_archiver_dir, held_listing_dir;
  TextFile listing, work, log;
  Text line, first_word;
  std::size_t word_pos = 0;
  Text new_ext;
  bool changed = false;
  // Wider than the 16 bits of old so that a large listing's count stays true.
  std::int64_t changed_count = 0;
  // --check: the zips the rewritten listing names that are not there are named.
  bool check = false;

  // The work file and the mark of a copy over the listing under way, in
  // the archiver directory; the locks the run holds; the listing that a
  // stopped run left half copied over, to be finished first.
  std::string work_name, mark_name;
  bool work_file_for_the_run = false;  // erased at a stop (the halt hook is on)
  // Where the new text is written: the work file, or the copy beside the
  // listing where the work file is on another file system.
  std::string text_name;
  RunLocks locks;
  std::string stopped_copy;
  // The files as this run made, found or read them, so that a name given
  // to another file meanwhile is found out: the work file its lock is on
  // (when it has one), the new text as made, the listing as read, and a
  // stopped run's work file and listing as they were checked.
  bool work_locked = false;
  FileInfo work_locked_info, text_made, listing_read, stopped_text, stopped_target;
};

// The rule for one line of up to 255 characters, with the text helpers, as
// the rules give it; the rewrite uses the forms of listing_rule.h, which the
// tests hold to this one. Returns true when the line's first word changed.
bool UpgradeLine(FilomendState& st);

// Locks that keep two runs apart (locks.cc): on the archiver directory
// (through its work file) and on the listing, and on the listing of a copy
// a stopped run left half done. A run that cannot take one says which run
// is in the way and stops with exit code 1, before it changes anything.
// Holds the archiver directory and the listing's (locks.cc) first.
void TakeRunLocks(FilomendState& st);
// Two names of one file, as the disk told of them.
bool SameFile(const FileInfo& a, const FileInfo& b);
// Erases `name` of the run's own only while it still leads to `made`, the
// file as the run made or found it (where that is known at all: a file
// given the name since is someone else's), and to a file of this run's
// account or root's.
void EraseIfStill(FilomendState& st, const std::string& name, const FileInfo& made);
// The work file as its lock found it, where known.
FileInfo LockedWorkFile(const FilomendState& st);
// Finishes a stopped run's copy over its listing, when there is one.
void FinishStoppedCopy(FilomendState& st);
// Whether the work file is erased at any stop of the run: while it holds
// only this run's work, not while it may be all there is of the listing.
void KeepWorkFileOnlyForTheRun(FilomendState& st, bool on);
// After a stop that ended one listing's turn, not the run: what the halt
// hook would have done (the work file erased while it is only this run's).
void EndListingAfterStop(FilomendState& st);

// What is no listing is left as it is, with a message and exit code 1
// (no_listing.cc). Before the existence test: a name that leads to a FIFO,
// a device or a terminal. After it: the file as opened, when it is no
// regular file or begins as an archive or a program (filomend/signatures.h).
void RefuseWhatIsNoFile(FilomendState& st);
void RefuseWhatIsNoListing(FilomendState& st);
// A listing reached through a link of another account than this run's and
// root's, to a file that account could not write itself, is refused the
// same way, naming the link and the account: root following someone
// else's link would write where that account cannot.
void RefuseAnotherAccountsLink(FilomendState& st);

// A stop's message line, on standard error too when standard output is no
// terminal; the blanks around it dropped.
void NoteStop(std::string_view line);

// The whole program on the platform `p` for each of `listings` in turn
// (none: the usage), each with its own locks and run log section; never
// returns. One listing's stop is the run's, as it always was. Of several,
// each stop ends that listing's turn, and the run ends with the exit code
// of the first that did not do its job; a signal ends the run at once.
// With `check`, each listing is checked after its rewrite (filomend/check.h).
[[noreturn]] void RunFilomend(const Platform& p, const std::vector<std::string>& listings,
                              bool check = false);

#endif  // TROVEX_FILOMEND_FILOMEND_H_
