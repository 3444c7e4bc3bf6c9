// The exit codes of trovex-archiver, whichever name it runs under. Plain
// C-compatible constants, so that cleaner (or a script reading `$?`) can
// tell the outcomes apart.
#ifndef TROVEX_CORE_ARCHIVER_EXIT_H_
#define TROVEX_CORE_ARCHIVER_EXIT_H_

namespace archiver {

// Everything asked was done.
inline constexpr int kDone = 0;
// The archive is damaged, unreadable, or holds what cannot be unpacked whole
// and unchanged: a bad check sum or size, an encrypted member, a method
// nothing here decodes, a member name that would not come back as it is, two
// members on one name. Nothing is left in the target.
inline constexpr int kBadArchive = 1;
// An option or an argument this program does not know; the usage is shown.
inline constexpr int kUsage = 2;
// What the archive says it holds needs more room (or more files) than the
// file system where it unpacks has free, or is past the bounds below.
// Nothing was unpacked.
inline constexpr int kDoesNotFit = 3;
// The disk (or the quota) filled up while unpacking or packing. What was
// written so far is removed.
inline constexpr int kDiskFull = 4;
// Anything else that stopped the job: a folder that cannot be made or read,
// a file to pack that cannot be read, an outside decoder that is missing.
inline constexpr int kCannotWork = 5;
// Stopped by SIGHUP, SIGINT or SIGTERM: 128 + the signal, as a shell reports
// it. What was written so far is removed.
inline constexpr int kSignalBase = 128;

// The most an upload may hold: folders one in another (a member's name
// with this many "/" or "\\" in it), and members. An archive past them is
// one that does not fit (kDoesNotFit), refused before anything of it is
// unpacked: no upload takes the run's memory or time, nor leaves a tree
// that the next run cannot take down.
inline constexpr unsigned long kMaxFolderDepth = 256;
inline constexpr unsigned long kMaxMembers = 100000;

// Codes 3, 4 and 128+N mean what they say only when this program also
// reports them on the status channel: the caller names an open descriptor
// in the environment (TROVEX_STATUS_FD=<n>), and the program writes one of
// these lines there before it exits ("signal N" for a stop by signal N),
// nothing for any other end. A sysop's own unzip that exits 3 for a
// damaged archive writes nothing, so it is taken for the damage it reports.
inline constexpr const char* kStatusFdVariable = "TROVEX_STATUS_FD";
inline constexpr const char* kStatusDoesNotFit = "does-not-fit";
inline constexpr const char* kStatusDiskFull = "disk-full";
inline constexpr const char* kStatusSignal = "signal";

}  // namespace archiver

#endif  // TROVEX_CORE_ARCHIVER_EXIT_H_
