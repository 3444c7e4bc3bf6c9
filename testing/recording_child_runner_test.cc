/*
 * Checks that a redirection lasts from RedirectInput to RestoreInput: of three runs only the
 * middle one records "/a/comment" as its input, and `on_run` fails that run alone, by its " bad"
 * tail.
 */
#include "testing/recording_child_runner.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordingChildRunner, RecordsRunsAndAnswers) {
  RecordingChildRunner runner;
  runner.on_run = [](const ChildCall& c) {
    return c.tail == " bad" ? ChildResult{0, 1} : ChildResult{};
  };
  EXPECT_TRUE(runner.Run("/a/PKUNZIP.EXE", " good").ok());
  ASSERT_EQ(runner.RedirectInput("/a/comment"), 0);
  EXPECT_FALSE(runner.Run("/a/PKZIP.EXE", " bad").ok());
  runner.RestoreInput();
  runner.Run("/a/PAK.EXE", " x");
  ASSERT_EQ(runner.calls.size(), 3u);
  EXPECT_EQ(runner.calls[0].input, "");
  EXPECT_EQ(runner.calls[1].program, "/a/PKZIP.EXE");
  EXPECT_EQ(runner.calls[1].input, "/a/comment");
  EXPECT_EQ(runner.calls[2].input, "");
}

}  // namespace
