#include "cleaner/pack.h"

#include "cleaner/lines.h"
#include "host/archive_disk.h"
#include "host/clock.h"
#include "host/halt.h"

namespace {

std::string ProgramName(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

// What differs between the zip in `file` and what it must hold; empty
// when nothing does. What was left out on purpose (a volume label) goes
// into `notes`.
std::string Differences(ArchiveBytes& file, const PackOrder& order, ConvertedArchive* record,
                        std::vector<std::string>* notes) {
  MemberTable rebuilt;
  std::string why;
  const bool read = ReadZipMembers(file, &rebuilt, &why) &&
                    (record == nullptr || FileCrc32(file, &record->zip_crc, &why));
  if (!read) return Cat("it cannot be read: ", why);
  return CompareMembers(*order.old, *order.converted, rebuilt, notes);
}

}  // namespace

bool DoesNotFitOrStops(ChildResult r, std::string_view program, std::string_view operation,
                       std::string* why) {
  if (int sig = StopSignalOf(r)) HaltBySignal(sig);
  if (ArchiverSays(r, kArchiverDiskFull)) RunTimeError(kDiskWriteError, operation);
  if (!ArchiverSays(r, kArchiverDoesNotFit)) return false;
  *why = Cat(ProgramName(program), " says so");
  return true;
}

PackEnd PackAndCheck(Cycle& c, const PackOrder& order, std::string* why, ConvertedArchive* record) {
  const std::string zip = Cat(c.settings.archiver_dir, "PKZIP.EXE");
  ChildResult packed = c.out.RunArchiver(zip, order.tail, order.comment);
  if (!packed.ok()) {
    if (DoesNotFitOrStops(packed, zip, order.operation, why)) return PackEnd::kDoesNotFit;
    c.out.ZipFailed(c.entry, packed);
  }

  int error = 0;
  DiskFile* opened = nullptr;
  std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(c.here, order.made, &error, &opened);
  // A zip program that said it succeeded but made nothing has failed too.
  if (!file && error == kFileNotFound) c.out.ZipFailed(c.entry, packed);
  if (!file) RunTimeError(error, Cat("open ", order.made));
  // Through the file the check reads, never by its name; a date that will
  // not set is passed over, as DOS's call would be.
  if (order.date_it) (void)opened->SetModTime(UnixFromDos({c.entry.time_word, c.entry.date_word}));
  std::vector<std::string> notes;
  *why = Differences(*file, order, record, &notes);
  if (!why->empty()) return PackEnd::kDiffers;
  for (const std::string& note : notes) ScreenAndLog(c, Cat("  ", note));
  if (record != nullptr) record->zip_size = file->Size();
  if (order.keep != nullptr) *order.keep = {std::move(file), opened};
  return PackEnd::kPacked;
}
