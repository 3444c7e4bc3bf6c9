// FILOMEND's rule for one line, in the forms the rewrite needs: a first
// word ending in .ARC or .PAK gets .ZIP in place of that ending (.arc and
// .pak get .zip). Only the first word decides, and only its four-byte
// ending changes, so a line of any length can go through in pieces.
#ifndef TROVEX_FILOMEND_LISTING_RULE_H_
#define TROVEX_FILOMEND_LISTING_RULE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The rule over a line seen in pieces, in order. The first word begins
// after the leading blanks and ends before the blanks that precede a second
// word; with no second word it runs to the end of the line, trailing blanks
// included (so it then never ends in one of the four endings).
struct FirstWordScan {
  enum State : std::uint8_t { kLead, kWord, kGap, kDone };
  State state = kLead;
  std::uint64_t seen = 0;        // bytes of the line so far
  std::uint64_t word_start = 0;  // where the first word began
  std::uint64_t word_end = 0;    // where it ends, once a blank ended it
  char tail[4] = {};             // its last four bytes so far
  // Once decided: the new ending (".ZIP" or ".zip"), or null for a line that
  // stays as it is; the ending stands at word_end - 4.
  const char* to = nullptr;
};

// Takes the next piece of the line; true once the line is decided.
bool ScanPiece(FirstWordScan& s, std::string_view piece);
// The line has ended: decides what was still open. True when it changes.
bool ScanEnd(FirstWordScan& s);

// The rule over a whole line of any length: where its first word's ending
// stands and what replaces it (either may be null).
bool FirstWordToZip(std::string_view line, std::size_t* ext_pos = nullptr,
                    std::string_view* new_ext = nullptr);
// The same, changing the line in place; true when it changed.
bool UpgradeLongLine(std::string& line);

// The same for a line lying in a buffer whose bytes may be read up to
// `limit` (a little past the line lets the first word be found many bytes
// at a time); the ending is changed in place. True when it changed.
bool UpgradeLineInPlace(char* line, std::size_t length, const char* limit);

// The rule over the whole CR LF lines at the front of [p, p + n) (as
// ForEachCrLfLine takes them), in place; adds the lines changed to
// `*changed` and returns how many bytes the lines took.
std::size_t UpgradeCrLfLines(char* p, std::size_t n, std::int64_t* changed);

// The same over the whole CR LF lines at the front of [p, p + n), reading
// nothing past it: for a part of a buffer that another thread rewrites
// the next part of.
std::size_t UpgradeCrLfLinesWithin(char* p, std::size_t n, std::int64_t* changed);

#endif  // TROVEX_FILOMEND_LISTING_RULE_H_
