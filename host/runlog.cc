/*
 * Opens the log and starts a section, one append per line.
 */
#include "host/runlog.h"

#include <string>

void OpenRunLog(TextFile& log, const DiskDir& at, std::string_view archiver_dir,
                std::string_view word, Clock& clock) {
  // No separator is added, so a non-empty archiver_dir must end in one.
  AppendOrCreate(log, at, std::string(archiver_dir) + std::string(kRunLogName));
  WriteLine(log);
  WriteLine(log, std::string(word) + " runlog. " + DateStamp(clock).str() + " time " +
                     TimeStamp(clock).str());
}
