// FILOMEND's command line, as Unix tools take one: options before or after
// the listings, "--" ends them.
#ifndef TROVEX_FILOMEND_OPTIONS_H_
#define TROVEX_FILOMEND_OPTIONS_H_

#include <string>
#include <vector>

struct FilomendArgs {
  enum class Ask { kRun, kHelp, kVersion, kBadOption };
  Ask ask = Ask::kRun;
  std::vector<std::string> listings;  // in the order given
  bool check = false;                 // --check: the listed zips that are missing
  std::string bad_option;             // the first option not known, as given
};

// "--check" anywhere among the options. "-h" and "--help", "--version": the first of them, or of an
// option not known, decides. Every other argument is a listing, and so is each after
// "--", and "-" alone.
FilomendArgs ParseFilomendArgs(int argc, const char* const* argv);

#endif  // TROVEX_FILOMEND_OPTIONS_H_
