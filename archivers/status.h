// The status channel beside the exit codes (core/archiver_exit.h): an
// exit code of 3, 4 or 128+N means what it says only from this program, so
// a caller that cannot tell which archiver it started names a descriptor
// in the environment, and this program writes there, before it exits, one
// line for the outcomes that are not plain success or damage.
#ifndef TROVEX_ARCHIVERS_STATUS_H_
#define TROVEX_ARCHIVERS_STATUS_H_

namespace archiver {

// TROVEX_STATUS_FD=<n>: n an open descriptor of the caller's.
inline constexpr const char* kStatusFdVariable = "TROVEX_STATUS_FD";
// The lines, each ended by '\n'; "signal N" for a stop by signal N.
inline constexpr const char* kStatusDoesNotFit = "does-not-fit";
inline constexpr const char* kStatusDiskFull = "disk-full";
inline constexpr const char* kStatusSignal = "signal";

// Takes the descriptor the environment names, if it is one that is open,
// and keeps it from the decoders this program starts. Call once at start.
void OpenStatusChannel();
// The line for the exit code `code` on that descriptor: nothing for
// success, damage, usage and other failures, nothing without a channel.
void ReportStatus(int code);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_STATUS_H_
