// FILOMEND: rewrites a board's upload listing so that first words ending in
// .ARC/.PAK (or .arc/.pak) end in .ZIP (.zip).
#ifndef TROVEX_FILOMEND_FILOMEND_H_
#define TROVEX_FILOMEND_FILOMEND_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/env.h"
#include "core/screen.h"
#include "core/text.h"
#include "filomend/lines.h"
#include "filomend/listing_rule.h"
#include "host/disk.h"
#include "host/files.h"
#include "host/platform.h"
#include "host/textfile.h"

// What --help prints; the manual page FILOMEND(1) shows the same text.
extern const std::string_view kFilomendUsage;

// The platform the run is given (the screen, the disk, the clock and the
// memory; no keyboard, speaker or child programs), and the run state.
struct FilomendState : Platform {
  FilomendState() = default;
  explicit FilomendState(const Platform& p) : Platform(p) {}

  DiskDir here;  // where the names are looked up
  MasterEnvironment master_env{};
  Text archiver_dir;
  std::string listing_name;  // the argument, used unchanged
  TextFile listing, work, log;
  Text line, first_word;
  std::size_t word_pos = 0;
  Text new_ext;
  bool changed = false;
  // Wider than the 16 bits of old so that a large listing's count stays true.
  std::int64_t changed_count = 0;
};

// The rule for one line of up to 255 characters, with the text helpers, as
// the rules give it; the rewrite uses the forms of listing_rule.h, which the
// tests hold to this one. Returns true when the line's first word changed.
bool UpgradeLine(FilomendState& st);

// The whole program on the platform `p`; never returns (orderly stops and
// run-time errors halt).
[[noreturn]] void RunFilomend(const Platform& p, int argc, char** argv);

#endif  // TROVEX_FILOMEND_FILOMEND_H_
