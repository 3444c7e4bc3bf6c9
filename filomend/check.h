// FILOMEND --check: the zips a rewritten listing names that are not there.
#ifndef TROVEX_FILOMEND_CHECK_H_
#define TROVEX_FILOMEND_CHECK_H_

#include <string>
#include <string_view>

#include "filomend/filomend.h"

// The first word of a listing line: blanks before it skipped, up to the
// next blank; empty when the line has none.
std::string_view FirstWord(std::string_view line);

// Whether a listing names a zip in `word`: it ends in ".ZIP" or ".zip", as
// the rewrite makes the names of converted archives.
bool NamesZip(std::string_view word);

// Reads the listing `st.listing_name` again and names on the screen and in
// the run log each listed zip that is not beside the listing (as the disk
// spells names): "listed but missing: GAMES.ZIP". Returns how many were.
std::int64_t CheckListedZips(FilomendState& st);

#endif  // TROVEX_FILOMEND_CHECK_H_
