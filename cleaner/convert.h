// The zip conversion cycle for one entry of the work list.
#ifndef TROVEX_CLEANER_CONVERT_H_
#define TROVEX_CLEANER_CONVERT_H_

#include "cleaner/cycle.h"

// The cycle for `c.entry`: the name and the member table checked, the
// archive unpacked into the entry's scratch tree, its embedded archives
// converted, packed and checked, and put in place of the old one.
void ConvertEntry(Cycle& c);

#endif  // TROVEX_CLEANER_CONVERT_H_
