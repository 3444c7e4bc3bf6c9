// The archiver runs both levels of the cycle share: telling a failure that
// is no damage of the archive, and packing a tree into a zip that is then
// checked against what the archive it replaces held.
#ifndef TROVEX_CLEANER_PACK_H_
#define TROVEX_CLEANER_PACK_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cleaner/cycle.h"
#include "cleaner/members.h"
#include "cleaner/rebuild_check.h"
#include "core/archive_bytes.h"
#include "host/disk.h"

// A run of an archiver program that failed without damage to the archive:
// a stop by a signal ends the run as the signal would, a full disk with
// run-time error 101 at `operation`; true, with `why`, when what it was to
// unpack or pack does not fit. False for any other failure.
bool DoesNotFitOrStops(ChildResult r, std::string_view program, std::string_view operation,
                       std::string* why);

// A zip that passed its check, still open: what is set on a rebuilt
// archive is set on this very file, whatever its name leads to meanwhile.
struct CheckedZip {
  std::unique_ptr<ArchiveBytes> bytes;
  DiskFile* file = nullptr;  // the open file `bytes` reads
};

// One run of the zip program and the check of what it made.
struct PackOrder {
  std::string tail;                  // the zip program's command tail
  bool comment = false;              // its handle 0 reads the comment file
  std::string made;                  // the zip it makes
  std::string operation;             // what a full disk's run-time error names
  bool date_it = false;              // dated with the entry's date as soon as it is opened
  const MemberTable* old = nullptr;  // what it must hold
  const std::vector<ConvertedArchive>* converted = nullptr;  // ... converted so
  CheckedZip* keep = nullptr;  // where the zip stays open once it is packed and checked
};

enum class PackEnd {
  kPacked,      // it holds what `old` held
  kDoesNotFit,  // what it packs does not fit: `why` says
  kDiffers,     // it does not hold it, or cannot be read: `why` says
};

// Packs and checks as `order` says. With `record`, the zip's size and
// CRC-32 go into it. A zip program that failed otherwise, or said it
// succeeded and made nothing, ends the cycle through ZipFailed.
PackEnd PackAndCheck(Cycle& c, const PackOrder& order, std::string* why,
                     ConvertedArchive* record = nullptr);

#endif  // TROVEX_CLEANER_PACK_H_
