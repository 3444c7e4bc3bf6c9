// PKZIP.EXE's work: a folder tree packed into a new zip archive.
#ifndef TROVEX_ARCHIVERS_ZIP_WRITE_H_
#define TROVEX_ARCHIVERS_ZIP_WRITE_H_

#include <string>

#include "archivers/problem.h"

namespace archiver {

// PKZIP's compression choices, -e0 to -ex.
enum class Level { kStore, kSuperFast, kFast, kNormal, kBest };

struct PackJob {
  std::string name;    // the archive's path without ".ZIP", which is added
  std::string source;  // the folder whose whole tree is packed
  Level level = Level::kNormal;
  bool comment = false;  // the zip comment comes on standard input
};

// Makes job.name + ".ZIP" afresh: written under a work name beside it
// (".NAME.ZIP.pkzip", cleared first if a killed run left it) and renamed
// over it at the end (a link at the name is replaced, never written
// through). Both folders are found as OpenParentOf finds them, the source's
// last part not followed either. On failure the archive there was stays.
bool Pack(const PackJob& job, Problem* p);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_ZIP_WRITE_H_
