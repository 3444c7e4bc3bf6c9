/*
 * Matches the first argument exactly against two options and hands back the text, leaving the
 * printing to the caller.
 */
#include "core/program_info.h"

#ifndef TROVEX_VERSION
#error "the build gives the version (CMake's project version) as TROVEX_VERSION"
#endif

std::string_view ProgramVersion() { return TROVEX_VERSION; }

std::optional<std::string> InfoAnswer(int argc, const char* const* argv, std::string_view name,
                                      std::string_view usage) {
  // With argc 1 there is only the program's name; a null pointer must not reach the string_view
  // below.
  if (argc < 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--help") return std::string(usage);
  if (first == "--version") return std::string(name) + " " + std::string(ProgramVersion()) + "\n";
  return std::nullopt;
}
