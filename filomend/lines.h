// The rewrite pass's loop: a listing's text copied to the work file with
// the rule applied to every line, in memory that does not grow with the
// length of a line.
#ifndef TROVEX_FILOMEND_LINES_H_
#define TROVEX_FILOMEND_LINES_H_

#include <cstdint>

#include "host/textfile.h"

// The text of `in`, up to an end-of-text mark, goes to `out` line by line,
// each ended by CR LF, with the rule applied to each; what follows a mark
// is kept byte for byte unless it is only padding. Returns the number of
// lines changed. `threads` share the rewriting (filomend/line_pipeline.h).
std::int64_t UpgradeListingText(TextFile& in, TextFile& out, int threads = 1);

#endif  // TROVEX_FILOMEND_LINES_H_
