/*
 * Splits a tail in one pass over its characters, and quotes a name so that this split gives it
 * back as one argument.
 */
#include "core/tail.h"

std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> args;
  std::string cur;
  bool in_arg = false, quoted = false;
  for (char c : tail) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone starts an argument, so "" yields an empty one, while ab"c d"e stays one
      // argument, abc de.
      in_arg = true;
    } else if (c == ' ' && !quoted) {
      if (in_arg) args.push_back(cur);
      cur.clear();
      in_arg = false;
    } else {
      cur += c;
      in_arg = true;
    }
  }
  if (in_arg) args.push_back(cur);
  return args;
}

bool QuoteForTail(std::string_view name, std::string* out) {
  if (name.find('"') != std::string_view::npos) return false;
  if (name.empty() || name.find(' ') != std::string_view::npos) {
    *out = "\"" + std::string(name) + "\"";
  } else {
    *out = std::string(name);
  }
  return true;
}
