// Loose .arc and .pak archives of the file area (cleaner --loose): each is
// turned into a zip of its base name beside it, as the listing's rewrite
// names it, and goes once that zip is checked against its own headers.
#ifndef TROVEX_CLEANER_LOOSE_H_
#define TROVEX_CLEANER_LOOSE_H_

#include <string>
#include <string_view>

#include "cleaner/cycle.h"

// The extension is "arc" or "pak" in any case, after a dot and a name.
bool IsLooseName(std::string_view name);
// The zip a loose archive becomes, by the listing's rule: ".ARC" and ".PAK"
// give ".ZIP", ".arc" and ".pak" give ".zip". False for any other case
// (".Arc"): the listing would not name a zip for it.
bool LooseZipName(std::string_view archive, std::string* zip);

// The cycle for a loose archive in `c.entry`: checked, unpacked into the
// entry's scratch tree, set aside, its embedded archives converted, packed
// under a name of the cleaner's and checked, then given the zip's name
// without replacing anything; the old one goes last.
void ConvertLoose(Cycle& c);

#endif  // TROVEX_CLEANER_LOOSE_H_
