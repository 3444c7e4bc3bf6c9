// The configuration file, the comment file and the archiver check.
#ifndef TROVEX_CLEANER_CONFIGURATION_H_
#define TROVEX_CLEANER_CONFIGURATION_H_

#include <string>
#include <vector>

#include "cleaner/state.h"

// Reads the configuration file (code page 437, or UTF-8 turned into it),
// writes the comment file and checks for the archiver programs; on a first
// run writes the default file and stops. A line the run cannot use stops
// it, naming the line, before anything is written. Returns the warnings
// for the run's start: lines that held characters code page 437 lacks.
std::vector<std::string> ConfigurationStep(CleanerState& s);

#endif  // TROVEX_CLEANER_CONFIGURATION_H_
