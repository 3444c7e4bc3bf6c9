// The run log "trovex.log" in the archiver directory, which both programs
// append a section to on every run and never read.
#ifndef TROVEX_HOST_RUNLOG_H_
#define TROVEX_HOST_RUNLOG_H_

#include <string_view>

#include "core/clock.h"
#include "host/textfile.h"

inline constexpr std::string_view kRunLogName = "trovex.log";

// Opens the log (appending when it exists, else creating it) and writes the
// section header: an empty line, then WORD + " runlog. " + date + " time " +
// time. Every later line goes out whole in one append, so two programs
// writing at once interleave lines but never tear one.
void OpenRunLog(TextFile& log, const DiskDir& at, std::string_view archiver_dir,
                std::string_view word, Clock& clock);

#endif  // TROVEX_HOST_RUNLOG_H_
