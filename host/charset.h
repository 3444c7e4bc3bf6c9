// The characters this program's terminal takes: by the locale's codeset
// (LC_ALL, LC_CTYPE, LANG) and the terminal's terminfo entry (TERM).
#ifndef TROVEX_HOST_CHARSET_H_
#define TROVEX_HOST_CHARSET_H_

#include "core/charset.h"

// UTF-8 where the locale's codeset is UTF-8; else the locale's own
// characters with the terminal's line-drawing set where terminfo has one
// (acsc, smacs, rmacs), else ASCII. Made once; it lives as long as the
// program.
const TerminalCharset& HostTerminalCharset(int fd);

#endif  // TROVEX_HOST_CHARSET_H_
