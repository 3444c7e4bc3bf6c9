// The archive cleaner: every zip archive of a directory unpacked, its
// embedded .arc and .pak archives turned into zips, packed again with the
// sysop's zip comment and given back its date. The routines a caller
// outside cleaner/ uses, all in one place.
#ifndef TROVEX_CLEANER_CLEANER_H_
#define TROVEX_CLEANER_CLEANER_H_

#include "cleaner/configuration.h"
#include "cleaner/convert.h"
#include "cleaner/failure.h"
#include "cleaner/locks.h"
#include "cleaner/one_job.h"
#include "cleaner/run.h"
#include "cleaner/scratch.h"
#include "cleaner/setaside.h"
#include "cleaner/state.h"
#include "cleaner/worklist.h"

#endif  // TROVEX_CLEANER_CLEANER_H_
