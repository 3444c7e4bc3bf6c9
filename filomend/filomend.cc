#include "filomend/filomend.h"

#include <string>
#include <vector>

#include "core/banner.h"
#include "core/window.h"
#include "filomend/check.h"
#include "filomend/line_pipeline.h"
#include "filomend/lines.h"
#include "host/files.h"
#include "host/halt.h"
#include "host/runlog.h"
#include "host/stop_note.h"

const std::string_view kFilomendUsage =
    "usage: FILOMEND [--check] [--] LISTING...\n"
    "       FILOMEND -h | --help | --version\n"
    "Rewrites each upload listing LISTING (such as files.bbs) in turn:\n"
    "a line whose first word ends in .ARC or .PAK gets .ZIP in its\n"
    "place (.arc and .pak get .zip). A FIFO, a device, an archive or a\n"
    "program is left as it is. --check names each listed .ZIP/.zip\n"
    "that is not beside the listing. SPAT names the archiver directory,\n"
    "which holds the run log trovex.log and the work file dirwrk.\n"
    "See FILOMEND(1).\n";

namespace {

constexpr int kLightRed = 12, kLightMagenta = 13, kYellow = 14, kWhite = 15;
constexpr std::size_t kListingBuffer = 1024 * 1024;

// The screen and SPAT, before anything is locked or written.
void CheckSpat(FilomendState& st) {
  Screen& scr = *st.screen;
  KitStartup(scr);
  st.here = {st.disk, st.started_in};
  LocateMasterEnv(*st.memory, st.master_env);
  st.archiver_dir = GetMasterEnv(*st.memory, st.master_env, "SPAT");
  if (st.archiver_dir.empty()) {
    scr.WriteLn("the environment variable SPAT is not set "_cp);
    scr.WriteLn("check the documentation or run TROVEX for"_cp);
    scr.WriteLn("online instructions.."_cp);
    for (std::string_view line :
         {"the environment variable SPAT is not set", "check the documentation or run TROVEX for",
          "online instructions.."})
      NoteStop(line);
    // Stops that did not do the job end with 1, so that a batch job can tell.
    Halt(1);
  }
  if (st.archiver_dir.size() >= kMaxText) {
    // The value may have been cut to fit a text: that would be some other
    // directory, so refuse it.
    scr.WriteLn(
        " the environment variable SPAT is longer than 254 characters.. nothing was done"_cp);
    NoteStop("the environment variable SPAT is longer than 254 characters.. nothing was done");
    Halt(1);
  }
  if (RightStr(1, st.archiver_dir) != "/") st.archiver_dir += '/';
}

void StartUp(FilomendState& st) {
  CheckSpat(st);
  Screen& scr = *st.screen;
  // Nothing is written before the run holds its locks.
  TakeRunLocks(st);
  OpenRunLog(st.log, st.here, st.archiver_dir, "FILOMEND", *st.clock);
  scr.ClrScr();
  scr.TextColor(kLightMagenta);
  scr.WriteLn("╔════════════════╗ "_cp);
  scr.WriteLn("║  Filomend...   ║ "_cp);
  scr.WriteLn("╚════════════════╝ "_cp);
  scr.WriteLn();
  // Before anything is written through the listing's name.
  RefuseAnotherAccountsLink(st);
  FinishStoppedCopy(st);
}

[[noreturn]] void NoListingNamed(FilomendState& st) {
  Screen& scr = *st.screen;
  scr.TextColor(kYellow);
  scr.Write("╔══════════ "_cp);
  scr.TextColor(kWhite);
  scr.WriteLn(" no file specified on command line. "_cp);
  scr.WriteLn(" syntax is FILOMEND path\\filename"_cp);
  scr.WriteLn(" where path\\file is your upload directory listing "_cp);
  scr.WriteLn(" ie.."_cp);
  scr.WriteLn(" filomend c:\\dlnew\\files.bbs "_cp);
  scr.TextColor(kYellow);
  scr.Write("╚══════════ "_cp);
  NoteStop("no file specified on command line.");
  NoteStop(kFilomendUsage.substr(0, kFilomendUsage.find('\n')));
  Close(st.log);
  Halt(1);
}

void CheckArgument(FilomendState& st) {
  Screen& scr = *st.screen;
  if (st.listing_name.empty()) NoListingNamed(st);
  // Before the existence test opens it for writing: a FIFO or a device
  // is refused unopened.
  RefuseWhatIsNoFile(st);
  if (!FileExists(st.here, st.listing_path)) {
    scr.TextColor(kYellow);
    scr.Write("╔══════════ "_cp);
    scr.TextColor(kLightRed);
    scr.Write("file specified..."_cp);
    scr.Write(st.listing_name);
    scr.WriteLn();
    scr.TextColor(kWhite);
    scr.WriteLn("does not exist in this universe.."_cp);
    NoteStop("file specified..." + st.listing_name);
    NoteStop("does not exist in this universe..");
    Close(st.log);
    Halt(1);
  }
  RefuseWhatIsNoListing(st);
}

// The work file as its lock found it and as one of this account's or
// root's: another file given its name since (by whoever may write the
// archiver directory) is neither emptied nor written.
bool WorkFileAsLocked(FilomendState& st, const FileInfo& info) {
  const std::uint32_t user = info.owner.user;
  return info.kind == FileKind::kRegular && (user == 0 || user == st.disk->RunningUser()) &&
         (!st.work_locked || SameFile(info, st.work_locked_info));
}

// dirwrk, as the lock left it, opened for the new text: looked at before it
// is opened (nothing is opened that would not be written), and emptied
// through the descriptor looked at, never by a name that may lead
// elsewhere by then. Left empty by the lock, it is not emptied again: ext4
// would write it all out as it is closed.
void OpenWorkFile(FilomendState& st) {
  const std::string where = Where("create", st.work_name);
  FileInfo info;
  std::unique_ptr<DiskFile> f;
  if (int rc = st.disk->Stat(st.here.path, st.work_name, &info)) {
    // Gone since the lock: made anew, and so this run's own.
    if (rc != kFileNotFound) RunTimeError(rc, where);
    if (int made = st.disk->Open(st.here.path, st.work_name, OpenMode::kMakeNew, &f))
      RunTimeError(made, where);
    st.work_locked = false;
  } else {
    if (!WorkFileAsLocked(st, info)) RunTimeError(kAccessDenied, where);
    if (int opened = st.disk->Open(st.here.path, st.work_name, OpenMode::kOverwrite, &f))
      RunTimeError(opened, where);
  }
  if (f->Info(&st.text_made) != kDosOk || !WorkFileAsLocked(st, st.text_made))
    RunTimeError(kAccessDenied, where);
  if (st.text_made.size != 0)
    if (int rc = f->Truncate(0)) RunTimeError(rc, where);
  AdoptForWriting(st.work, std::move(f), st.work_name);
}

// With the archiver directory on another file system, the new text goes
// straight beside the listing, where it can be renamed onto it; dirwrk
// stays the run's lock. Where that copy cannot be made, dirwrk holds it.
void OpenNewText(FilomendState& st) {
  st.text_name = NewTextName(*st.disk, st.here.path, st.listing_path, st.work_name);
  // Made afresh: what a stopped run left there (a link, even) is gone first.
  if (st.text_name != st.work_name) st.disk->Erase(st.here.path, st.text_name);
  if (st.text_name != st.work_name && TryCreateNew(st.work, st.here, st.text_name) == kDosOk) {
    if (int rc = st.work.file->Info(&st.text_made)) RunTimeError(rc, Where("create", st.text_name));
    return;
  }
  st.text_name = st.work_name;
  OpenWorkFile(st);
}

void RewritePass(FilomendState& st) {
  // Its messages name it as it was given.
  if (int rc = TryReset(st.listing, st.here, st.listing_path))
    RunTimeError(rc, Where("open", st.listing_name));
  st.listing.name = st.listing_name;
  // Big enough that sharing a buffer's lines out among threads pays.
  st.listing.buf.resize(kListingBuffer);
  if (int rc = st.listing.file->Info(&st.listing_read))
    RunTimeError(rc, Where("open", st.listing_name));
  st.screen->TextColor(kLightMagenta);
  st.screen->WriteLn("resetting and checking file.."_cp);
  // A failed write leaves no partial work file to fill the disk.
  KeepWorkFileOnlyForTheRun(st, true);
  OpenNewText(st);
  st.changed_count = UpgradeListingText(st.listing, st.work, RewriteThreads());
}

void FinishUpgrade(FilomendState& st) {
  Close(st.work);
  Close(st.listing);
  // A log line has no length limit: the listing's name goes in whole.
  WriteLine(st.log, std::string("specified file "_cp) + st.listing_name + " is upgrading.");
  // The listing is replaced only once its whole new text is written, in one
  // rename onto the real listing, with the listing's owner and permissions.
  // From here the work file may be all there is of the listing: it goes
  // only where the mark of a copy in place is not there.
  KeepWorkFileOnlyForTheRun(st, false);
  std::string where;
  // Onto the listing read, from the text made: no other file that either
  // name leads to by now.
  if (int rc = ReplaceFile(*st.disk, st.here.path, st.listing_path, st.text_name, st.mark_name,
                           &where, {&st.text_made, &st.listing_read})) {
    if (!NameInUse(st.here, st.mark_name)) EraseIfStill(st, st.text_name, st.text_made);
    if (st.text_name != st.work_name) EraseIfStill(st, st.work_name, LockedWorkFile(st));
    RunTimeError(rc, where);
  }
  // The lock's file, when the new text was not in it, goes as it would
  // have gone with the text.
  if (st.text_name != st.work_name) EraseIfStill(st, st.work_name, LockedWorkFile(st));
}

void ReportUpgrade(FilomendState& st) {
  WriteLine(st.log, " file upgrade is done.."_cp);
  WriteLine(st.log, " number of filenames changed is "_cp + Decimal(st.changed_count));
  Screen& scr = *st.screen;
  scr.WriteLn();
  scr.TextColor(kYellow);
  scr.WriteLn("the dirs are checked and updated boss...!"_cp);
  scr.WriteLn(Decimal(st.changed_count) + " filenames were changed.."_cp);
  Close(st.log);
}

void ShowBanner(FilomendState& st) {
  static constexpr std::string_view kLines[4] = {"╔══FILOMEND══╗"_cp, "arcs sunk boss"_cp,
                                                 "║  quorvin's ║"_cp, "╚════════════╝"_cp};
  ShowClosingBanner(*st.screen, "═╗rev a╔═"_cp, kLines);
}

[[noreturn]] void RunListing(FilomendState& st) {
  StartUp(st);
  CheckArgument(st);
  RewritePass(st);
  FinishUpgrade(st);
  if (st.check) CheckListedZips(st);
  ReportUpgrade(st);
  ShowBanner(st);
  Halt(0);
}

// One of several listings: its stop ends its turn, not the run (a signal
// still ends the run). Returns its exit code.
int ListingInTurn(const Platform& p, const std::string& name, bool check) {
  FilomendState st(p);
  st.check = check;
  st.listing_name = name;
  int code = 0;
  ThrowOnStopInThisThread(true);
  try {
    RunListing(st);
  } catch (const ProgramHalted& h) {
    code = h.code;
    // A run-time error's line goes where the listing's other messages went.
    if (!h.message.empty()) st.screen->WriteLn(h.message.substr(0, h.message.find('\n')));
  }
  ThrowOnStopInThisThread(false);
  EndListingAfterStop(st);
  return code;
}

}  // namespace

bool UpgradeLine(FilomendState& st) {
  st.changed = false;
  st.word_pos = WordPos(1, st.line);
  st.first_word = CopyWords(1, 1, st.line);
  Text ext = RightStr(4, st.first_word);
  if (ext == ".ARC" || ext == ".PAK") {
    st.new_ext = ".ZIP";
    st.changed = true;
  } else if (ext == ".arc" || ext == ".pak") {
    st.new_ext = ".zip";
    st.changed = true;
  }
  if (st.changed) {
    st.first_word = LeftStr(st.first_word.size() - 4, st.first_word) + st.new_ext;
    st.line = OverlayStr(st.word_pos, st.first_word, st.line);
  }
  return st.changed;
}

void NoteStop(std::string_view line) {
  const std::size_t from = line.find_first_not_of(' ');
  if (from == std::string_view::npos) return;
  line = line.substr(from, line.find_last_not_of(' ') + 1 - from);
  NoteStop("FILOMEND", {line});
}

void RunFilomend(const Platform& p, const std::vector<std::string>& listings, bool check) {
  if (listings.size() <= 1) {
    FilomendState st(p);
    st.check = check;
    if (!listings.empty()) st.listing_name = listings.front();
    RunListing(st);
  }
  {
    // SPAT is the same for every listing: it stops the run once.
    FilomendState st(p);
    CheckSpat(st);
  }
  int first_failure = 0;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    // The last listing, when all went well before it, stops the run as one
    // listing does: its run-time error after the terminal is put back.
    if (i + 1 == listings.size() && first_failure == 0) {
      FilomendState st(p);
      st.check = check;
      st.listing_name = listings[i];
      RunListing(st);
    }
    const int code = ListingInTurn(p, listings[i], check);
    if (first_failure == 0) first_failure = code;
  }
  Halt(first_failure);
}
