/*
 * Sorts the arguments in one pass from left to right; an early return for help, version or an
 * unknown option keeps the listings gathered before it.
 */
#include "filomend/options.h"

#include <string_view>

FilomendArgs ParseFilomendArgs(int argc, const char* const* argv) {
  FilomendArgs a;
  bool options = true;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view arg = argv[i];
    // The size test comes first, so arg[0] is not read from an empty argument.
    if (!options || arg.size() < 2 || arg[0] != '-') {
      a.listings.emplace_back(arg);
    } else if (arg == "--") {
      options = false;
    } else if (arg == "--check") {
      a.check = true;
    } else if (arg == "-h" || arg == "--help") {
      a.ask = FilomendArgs::Ask::kHelp;
      return a;
    } else if (arg == "--version") {
      a.ask = FilomendArgs::Ask::kVersion;
      return a;
    } else {
      a.ask = FilomendArgs::Ask::kBadOption;
      a.bad_option = arg;
      return a;
    }
  }
  return a;
}
