// The path derivations of the cleaner's rules, as pure functions of the
// path style: DOS's (drive letters, "\") for the rules' own examples, the
// host's ("/", no drives) for the run.
#ifndef TROVEX_CLEANER_PATHSTYLE_H_
#define TROVEX_CLEANER_PATHSTYLE_H_

#include <string>
#include <string_view>

struct PathStyle {
  char separator;
  bool drives;
};
inline constexpr PathStyle kDosStyle{'\\', true};
inline constexpr PathStyle kPosixStyle{'/', false};
inline constexpr PathStyle kHostStyle = kPosixStyle;

// What the work list builder makes of its argument: the prefix written in
// front of every found name, and the mask searched.
struct SearchSpec {
  std::string prefix;
  std::string mask;
};
// A bare drive means its root; a trailing separator, the directory; a last
// part with a dot, a file mask; anything else, a directory. In the host
// style "." and ".." are directories, as the host's users mean them.
SearchSpec DeriveSearch(PathStyle style, std::string_view argument);

// The archive's directory: the name up to its last separator, without it;
// empty when there is none. A name right under the root gives the root.
std::string ArchiveDirectory(PathStyle style, std::string_view name);
// The name after its last separator (all of it when there is none).
std::string ArchiveFileName(PathStyle style, std::string_view name);
// The name without its last four characters (the ".zip", ".arc", ".pak").
std::string ZipBaseName(std::string_view name);
// The current directory as the run keeps it: without a trailing separator,
// so a root becomes "C:" or, on the host, the empty text.
std::string StartDirectory(PathStyle style, std::string_view cwd);
// The path to change into for a kept directory: a bare drive and the
// host's empty root are entered as their roots; anything else as it is.
std::string DirectoryToEnter(PathStyle style, std::string_view dir);

// The directory a change of directory to `dir` reaches from `current` (a
// directory as DirectoryToEnter gives it): `dir` itself when it is
// absolute (on DOS, when it names a drive), ".." the parent of `current`
// (a root stays the root), anything else the name below `current`.
std::string EnteredDirectory(PathStyle style, std::string_view current, std::string_view dir);

#endif  // TROVEX_CLEANER_PATHSTYLE_H_
