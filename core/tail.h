// Command tails: the one string of arguments DOS hands a program, made
// from names and split back into the program's arguments.
#ifndef TROVEX_CORE_TAIL_H_
#define TROVEX_CORE_TAIL_H_

#include <string>
#include <string_view>
#include <vector>

// The tail as the program's arguments: split at blanks outside double
// quotes; a run of blanks makes no empty argument, the quotes themselves
// are dropped, and "" is an empty argument.
std::vector<std::string> SplitTail(std::string_view tail);

// A name as it must stand in a tail to come out as one argument: in double
// quotes when it holds a blank, else as it is. False for a name that no
// tail can carry (it holds a double quote).
bool QuoteForTail(std::string_view name, std::string* out);

#endif  // TROVEX_CORE_TAIL_H_
