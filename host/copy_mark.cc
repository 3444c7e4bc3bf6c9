/*
 * Writes the text of a copy mark and reads it back. The reader takes the parts off the front in
 * the order the writer put them there, and gives up at the first that does not fit. The end line
 * must be the last thing in the text, which is how a mark cut short is told from a whole one.
 */
#include "host/copy_mark.h"

#include <charconv>

namespace {

constexpr std::string_view kFirstLine = "A copy under way\r\n";
constexpr std::string_view kTarget = "target ";
constexpr std::string_view kLength = "length ";
constexpr std::string_view kEnd = "end\r\n";

// Takes `what` off the front of `text`; false when it is not there.
bool Take(std::string_view& text, std::string_view what) {
  if (text.substr(0, what.size()) != what) return false;
  text.remove_prefix(what.size());
  return true;
}

// A decimal number ended by `after`.
bool TakeNumber(std::string_view& text, char after, std::uint64_t* n) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *n);
  // Digits that run up to the end of the text are refused, as more may have been cut off; this
  // also keeps `*end` within the text.
  if (ec != std::errc() || end == text.data() || end == text.data() + text.size() || *end != after)
    return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return true;
}

}  // namespace

std::string CopyMarkText(const CopyMark& mark, std::string_view new_text) {
  std::string t(kFirstLine);
  t += new_text;
  t += " holds the whole new text of the file named below, which was being\r\n";
  t += "written over in place. The next run finishes the copy before it does\r\n";
  t += "anything else: keep both files until then.\r\n";
  // The name's length first: a name may hold any byte, line ends too.
  t += kTarget;
  t += std::to_string(mark.target.size());
  t += ' ';
  t += mark.target;
  t += "\r\n";
  t += kLength;
  t += std::to_string(mark.length);
  t += "\r\n";
  t += kEnd;
  return t;
}

bool ReadCopyMark(std::string_view text, CopyMark* mark) {
  if (!Take(text, kFirstLine)) return false;
  // The sentences meant for people are skipped unchecked, up to the first line that begins with
  // "target ".
  const std::size_t target = text.find("\r\n" + std::string(kTarget));
  if (target == std::string_view::npos) return false;
  text.remove_prefix(target + 2 + kTarget.size());
  std::uint64_t size = 0;
  // A size beyond the rest of the text must stop here: substr would quietly shorten the name, and
  // remove_prefix may not go past the end.
  if (!TakeNumber(text, ' ', &size) || size > text.size()) return false;
  mark->target = std::string(text.substr(0, size));
  text.remove_prefix(static_cast<std::size_t>(size));
  return Take(text, "\r\n") && Take(text, kLength) && TakeNumber(text, '\r', &mark->length) &&
         Take(text, "\n") && text == kEnd;
}
