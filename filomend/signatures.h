// What a file that is no listing begins with: the archives a board holds
// and the programs beside them. A rewrite would ruin them (every line end
// made CR LF), so FILOMEND leaves such a file as it is.
#ifndef TROVEX_FILOMEND_SIGNATURES_H_
#define TROVEX_FILOMEND_SIGNATURES_H_

#include <cstddef>
#include <span>
#include <string_view>

struct Signature {
  std::string_view kind;   // as a message names it: "a zip archive"
  std::size_t offset;      // where the magic bytes lie
  std::string_view magic;  // '?' stands for any one byte
  // A further test of the whole head, where the magic alone is too short
  // to tell an archive from a listing's first line; none: the magic does.
  bool (*also)(std::string_view head) = nullptr;
};

// Every signature, in the order they are tried.
std::span<const Signature> NoListingSignatures();

// The bytes a file's head needs for every signature to be decided.
inline constexpr std::size_t kSignatureHead = 32;

// The first signature `head` matches, or none.
const Signature* NoListingMatch(std::string_view head);
// The kind of file `head` (the first bytes of a file, up to
// kSignatureHead) begins as, or empty for a file that may be a listing.
std::string_view NoListingKind(std::string_view head);

#endif  // TROVEX_FILOMEND_SIGNATURES_H_
