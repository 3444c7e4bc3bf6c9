// The configuration file, the comment file and the archiver check.
#ifndef TROVEX_CLEANER_CONFIGURATION_H_
#define TROVEX_CLEANER_CONFIGURATION_H_

#include "cleaner/state.h"

// Reads the configuration file, writes the comment file and checks for the
// archiver programs; on a first run writes the default file and stops.
void ConfigurationStep(CleanerState& s);

#endif  // TROVEX_CLEANER_CONFIGURATION_H_
