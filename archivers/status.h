// This program's side of the status channel beside the exit codes
// (core/archiver_exit.h has the contract).
#ifndef TROVEX_ARCHIVERS_STATUS_H_
#define TROVEX_ARCHIVERS_STATUS_H_

namespace archiver {

// Takes the descriptor the environment names, if it is one that is open,
// and keeps it from the decoders this program starts. Call once at start.
void OpenStatusChannel();
// The line for the exit code `code` on that descriptor: nothing for
// success, damage, usage and other failures, nothing without a channel.
void ReportStatus(int code);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_STATUS_H_
