// Embedded .arc and .pak archives, one scratch level at a time.
#ifndef TROVEX_CLEANER_EMBEDDED_H_
#define TROVEX_CLEANER_EMBEDDED_H_

#include <string>
#include <vector>

#include "cleaner/cycle.h"
#include "cleaner/rebuild_check.h"

// How the embedded archive handling of a level ended.
enum class LevelEnd {
  kDone,        // all converted, or the level left at a bad archive
  kDoesNotFit,  // an archive would not fit where it unpacks: `why` says
  kDiffers,     // a zip made of an embedded archive is not what it held
};

// One level of embedded archive handling: every .arc and then every .pak
// archive in the tree of scratch level `level`, in its folders too, turned
// into a zip of its base name beside it. Each converted one is added to
// `converted`, named by its path in the level's tree.
LevelEnd ConvertEmbeddedArchives(Cycle& c, int level, std::vector<ConvertedArchive>* converted,
                                 std::string* why);

#endif  // TROVEX_CLEANER_EMBEDDED_H_
