/*
 * Cuts, searches and builds Text values by position, counting from 1, with 0 for not found. A word
 * is a run of characters other than the blank, so a tab belongs to a word. WordPosFrom does the
 * scanning on which WordPos and CopyWords rest.
 */
#include "core/text.h"

#include <algorithm>
#include <cstdio>

Text RightStr(std::size_t n, const Text& text) {
  if (n > text.size()) return text;
  return Text(text.view().substr(text.size() - n));
}

Text LeftStr(std::size_t n, const Text& text) {
  if (n > text.size()) return text;
  return Text(text.view().substr(0, n));
}

Text LowerStr(Text text) {
  std::string s = text.str();
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return Text(s);
}

Text StripChar(char mode, char c, Text text) {
  if (mode >= 'a' && mode <= 'z') mode = static_cast<char>(mode - 32);
  std::string_view v = text.view();
  switch (mode) {
    case 'L':
      while (!v.empty() && v.front() == c) v.remove_prefix(1);
      return Text(v);
    case 'R':
      while (!v.empty() && v.back() == c) v.remove_suffix(1);
      return Text(v);
    case 'B':
      return StripChar('R', c, StripChar('L', c, text));
    case 'A': {
      std::string s(v);
      s.erase(std::remove(s.begin(), s.end(), c), s.end());
      return Text(s);
    }
    default:
      return text;
  }
}

std::size_t LastPos(char c, const Text& text) {
  // Stopping at 1 keeps the unsigned i from being used as position 0, which is the answer for not
  // found.
  for (std::size_t i = text.size(); i >= 1; --i)
    if (text.at(i) == c) return i;
  return 0;
}

Text OverlayStr(std::size_t p, const Text& piece, const Text& text) {
  if (p < 1) p = 1;
  char out[kMaxText];
  if (p + piece.size() - 1 > kMaxText) {
    // Too long for a text: the head of text, then as much of piece as fits
    // the rule.
    std::size_t keep = std::min(p - 1, text.size());
    // With p = 250 and ten characters, 259 is past the limit, so at most 255 - 250 = 5 of them are
    // taken; at p = 255 none are.
    std::size_t take = std::min(piece.size(), kMaxText > p ? kMaxText - p : 0);
    std::memcpy(out, text.data(), keep);
    std::memcpy(out + keep, piece.data(), take);
    return Text(std::string_view(out, keep + take));
  }
  std::size_t end = std::max(p + piece.size() - 1, text.size());
  // The blanks go in first and show only where neither text covers them: "XY" at 4 over "AB" gives
  // "AB XY".
  std::memset(out, ' ', end);
  std::memcpy(out, text.data(), text.size());
  std::memcpy(out + p - 1, piece.data(), piece.size());
  return Text(std::string_view(out, end));
}

std::size_t WordPosFrom(std::size_t origin, std::size_t n, const Text& text) {
  if (text.empty() || n == 0 || origin > text.size() || origin < 1) return 0;
  // Starting as if after a blank makes an origin inside a word count as the start of one.
  bool in_blank = true;
  std::size_t count = 0;
  std::size_t found = 0;
  for (std::size_t i = origin; i <= text.size() && count < n; ++i) {
    if (in_blank && text.at(i) != ' ') {
      ++count;
      in_blank = false;
      found = i;
    } else if (!in_blank && text.at(i) == ' ') {
      in_blank = true;
    }
  }
  return count == n ? found : 0;
}

std::size_t WordPos(std::size_t n, const Text& text) { return WordPosFrom(1, n, text); }

Text CopyWords(std::size_t first, std::size_t count, const Text& text) {
  if (text.empty()) return Text();
  std::size_t start = WordPosFrom(1, first, text);
  if (start == 0) return Text();
  // The scan begins on the first wanted word, which counts as 1, so the word after the last wanted
  // one is number count + 1.
  std::size_t next = WordPosFrom(start, count + 1, text);
  std::size_t last;
  if (next != 0) {
    last = next - 1;
    while (last > start && text.at(last) == ' ') --last;
  } else {
    // With no further word the rest is taken whole, trailing blanks included.
    last = text.size();
  }
  return Text(text.view().substr(start - 1, last - start + 1));
}

Text Decimal(long long n) {
  // The longest value takes 20 characters with its sign, plus the terminating zero.
  char buf[24];
  int len = std::snprintf(buf, sizeof buf, "%lld", n);
  return Text(std::string_view(buf, static_cast<std::size_t>(len)));
}
