// The numbers DOS gives for the failures the programs report.
#ifndef TROVEX_CORE_DOS_ERROR_H_
#define TROVEX_CORE_DOS_ERROR_H_

enum DosError : int {
  kDosOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kBadFormat = 11,
  kLockViolation = 33,  // a lock that another holder has
  kFileExists = 80,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kFileNotOpenForInput = 104,
  kFileNotOpenForOutput = 105,
  kInvalidNumber = 106,
};

#endif  // TROVEX_CORE_DOS_ERROR_H_
