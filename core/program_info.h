// --help and --version, answered before a program does anything else: no
// screen, no environment, no file (host/print_info.h writes the answer).
#ifndef TROVEX_CORE_PROGRAM_INFO_H_
#define TROVEX_CORE_PROGRAM_INFO_H_

#include <optional>
#include <string>
#include <string_view>

// The version the build gives both programs ("1.0.0").
std::string_view ProgramVersion();

// What a program prints on standard output, before it exits with code 0,
// when its first argument is "--help" (its usage) or "--version" (its name
// and version: "cleaner 1.0.0"). Nothing for any other command line: a
// directory or listing of either name is given as "./--help".
std::optional<std::string> InfoAnswer(int argc, const char* const* argv, std::string_view name,
                                      std::string_view usage);

#endif  // TROVEX_CORE_PROGRAM_INFO_H_
