/*
 * Carries out a conversion cycle's effects straight away on the one CleanerState it holds by
 * reference. ConvertCurrentEntry holds the entry's directory, then hands ConvertEntry a Cycle
 * whose effects are an ActNow. File effects go through helpers that take `s_.here`, the entry or
 * the disk. An exception caught elsewhere comes to EndByException, which turns it into a run-time
 * error.
 */
#include "cleaner/one_job.h"

#include <new>

#include "cleaner/account.h"
#include "cleaner/convert.h"
#include "cleaner/failure.h"
#include "cleaner/lines.h"
#include "cleaner/pathstyle.h"
#include "cleaner/setaside.h"
#include "host/halt.h"

void ActNow::Log(std::string_view line) { WriteLine(s_.run_log, line); }

void ActNow::BadFile(std::string_view line) {
  TextFile f;
  AppendOrCreate(f, s_.here, Cat(s_.settings.archiver_dir, kBadFileLogName));
  WriteLine(f, line);
  Close(f);
}

ChildResult ActNow::RunArchiver(std::string_view program, std::string_view tail, bool comment) {
  // What it shows is kept too, for the run log when it fails.
  ConsoleLines shown(s_.screen);
  ChildResult r;
  if (!comment) {
    r = s_.runner->Run(program, tail);
  } else {
    const std::string file = Cat(s_.settings.archiver_dir, kCommentName);
    // Input is redirected before the run and restored right after it, whatever the run's result; a
    // nonzero code from either step goes to RunTimeError with the comment file's path.
    if (int rc = s_.runner->RedirectInput(file)) RunTimeError(rc, Cat("open ", file));
    r = s_.runner->Run(program, tail);
    if (int rc = s_.runner->RestoreInput()) RunTimeError(rc, Cat("close ", file));
  }
  last_output_ = shown.Lines();
  return r;
}

bool ActNow::RoomToUnpack(std::string_view dir, std::uint64_t need, std::uint64_t* free) {
  // Free space that cannot be read does not hold up the unpacking; a need exactly equal to the
  // free space still fits.
  if (s_.disk->FreeSpace(s_.here.path, dir, free) != kDosOk) return true;
  return need <= *free;
}

bool ActNow::SetAside(Entry& e) { return SetArchiveAside(s_.here, s_.settings, e); }

void ActNow::PutBack(Entry& e) { PutArchiveBack(*s_.disk, e); }

std::string ActNow::PackBase(const Entry& e) {
  const std::string own = Cat(e.zip_base, ".ZIP");
  // With base "x" and current name "x.zip", "x.ZIP" is used if free; with current name "x.ZIP" a
  // fresh base is taken and any leftover zip of that name erased.
  if (own != e.current_name.str() && !NameInUse(s_.here, own)) return e.zip_base;
  const std::string base = FreshBaseName(e.current_name);
  TryErase(s_.here, Cat(base, ".ZIP"));
  return base;
}

bool ActNow::Place(Entry& e, const std::string& made) { return PlaceRebuilt(s_.here, e, made); }

void ActNow::Drop(Entry& e) { DropKeptArchive(*s_.disk, e); }

void ActNow::ZipFailed(Entry& e, ChildResult result) { ShowArchiverFailure(s_, e, result); }

void ConvertCurrentEntry(CleanerState& s) {
  EntryDirUse dir;
  HoldEntryDirectory(s, s.entry.archive_path.str(), &dir);
  ActNow out(s);
  Cycle c{s.settings, s.entry, out, s.here};
  ConvertEntry(c);
}

void EndByException(std::exception_ptr failure, const Entry& e) {
  const std::string where = e.archive_path.str();
  try {
    // Rethrowing is how the type behind an exception_ptr is found; bad_alloc derives from
    // std::exception, so its handler has to come first.
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    RunTimeError(kNotEnoughMemory, where);
  } catch (const std::exception& x) {
    RunTimeError(kBadFormat, Cat(where, " (", x.what(), ")"));
  } catch (...) {
    RunTimeError(kBadFormat, where);
  }
}
