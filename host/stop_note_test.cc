/*
 * Checks the text and the number of sink calls NoteStop makes, through lambdas that capture locals
 * by reference; each test therefore puts the former sink back before those locals go.
 */
#include "host/stop_note.h"

#include <gtest/gtest.h>

#include <string>

#include "core/cp437.h"

namespace {

TEST(StopNoteTest, EachLineTrimmedAfterTheProgramsNameInUtf8) {
  std::string got;
  StopNoteSink was = SetStopNoteSink([&](std::string_view t) { got += t; });
  // Blanks inside a line stay: the two before "box" survive, while the outer ones go.
  NoteStop("cleaner", {" your environment string SPAT needs to be set"_cp, "", "   ",
                       "  \xC9\xCD\xBB  box  "});
  NoteStop("FILOMEND", std::vector<std::string>{"one", " two "});
  NoteStop("cleaner", {"", " "});  // nothing to say: nothing written
  EXPECT_EQ(got,
            "cleaner: your environment string SPAT needs to be set\n"
            "cleaner: \u2554\u2550\u2557  box\n"
            "FILOMEND: one\n"
            "FILOMEND: two\n");
  SetStopNoteSink(nullptr);
  // With an empty sink NoteStop returns early, so `got` keeps its earlier text.
  NoteStop("cleaner", {"said nowhere"});
  EXPECT_EQ(got.find("nowhere"), std::string::npos);
  SetStopNoteSink(std::move(was));
}

TEST(StopNoteTest, AStopsLinesGoOutInOneWrite) {
  int writes = 0;
  StopNoteSink was = SetStopNoteSink([&](std::string_view) { ++writes; });
  NoteStop("cleaner", {"a", "b", "c"});
  EXPECT_EQ(writes, 1);
  SetStopNoteSink(std::move(was));
}

}  // namespace
