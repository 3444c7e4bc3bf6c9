// DOS wildcard names.
#ifndef TROVEX_CORE_WILDCARD_H_
#define TROVEX_CORE_WILDCARD_H_

#include <string_view>

// DOS wildcard matching, without regard to case: "?" stands for one
// character, "*" for any run of characters; a pattern ending in ".*"
// matches names without a dot as well, so "*.*" matches every name, and a
// pattern ending in "." matches names without one.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

#endif  // TROVEX_CORE_WILDCARD_H_
