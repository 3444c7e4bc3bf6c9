/*
 * Holds the writer and the reader of the mark to each other: a whole mark comes back unchanged,
 * and a damaged one is refused.
 */
#include "host/copy_mark.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CopyMark, ReadsBackWhatItSays) {
  // An empty name and one with line ends in it can be read back only because the name's length
  // stands before it.
  const std::string names[] = {"/files/files.bbs", "", "/a name with\r\nline ends\x1a and a 26"};
  for (const std::string& target : names) {
    const std::string text = CopyMarkText({target, 123456789012ull}, "/arcs/dirwrk");
    EXPECT_NE(text.find("/arcs/dirwrk holds the whole new text"), std::string::npos);
    CopyMark mark;
    ASSERT_TRUE(ReadCopyMark(text, &mark)) << target;
    EXPECT_EQ(mark.target, target);
    EXPECT_EQ(mark.length, 123456789012ull);
  }
}

// A mark cut short by a stop, or changed by hand, marks nothing.
TEST(CopyMark, OnlyAWholeMarkCounts) {
  const std::string text = CopyMarkText({"/files/files.bbs", 42}, "dirwrk");
  CopyMark mark;
  // Stops one short of the full size, as the uncut text is a valid mark.
  for (std::size_t cut = 0; cut < text.size(); ++cut)
    EXPECT_FALSE(ReadCopyMark(text.substr(0, cut), &mark)) << "cut at " << cut;
  EXPECT_FALSE(ReadCopyMark(text + "x", &mark));
  std::string bad_length = text;
  bad_length.replace(bad_length.find("length 42"), 9, "length 4x");
  EXPECT_FALSE(ReadCopyMark(bad_length, &mark));
}

}  // namespace
