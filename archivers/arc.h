// PAK.EXE's and the .arc unpacker's work: an ARC or PAK archive unpacked
// into a target folder, every member under exactly its raw name bytes.
#ifndef TROVEX_ARCHIVERS_ARC_H_
#define TROVEX_ARCHIVERS_ARC_H_

#include <string>

#include "archivers/problem.h"

namespace archiver {

// Unpacks `archive` into `target` (made when missing), both opened as
// OpenArchive and OpenTarget open them: never through a link. On failure
// nothing of the archive is left in the target.
bool UnpackArc(const std::string& archive, const std::string& target, Problem* p);

}  // namespace archiver

#endif  // TROVEX_ARCHIVERS_ARC_H_
