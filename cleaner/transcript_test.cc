/*
 * Tests that work recorded and replayed leaves the same screen as work done on it directly. Each
 * case is a function over a Writer and runs twice: once straight on a screen, once through a job's
 * own screen into a transcript that is then replayed on a second screen prepared like the first. A
 * further test checks that logs and steps keep their place among the text.
 */
#include "cleaner/transcript.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/console_feed.h"

namespace {

// Does to a screen what a job does: through its own screen, with the
// children's output kept, or straight on the screen, as one job at a time.
struct Writer {
  Screen* screen;
  JobTranscript* kept;  // null: straight on the screen
  void Colour(int c) { screen->TextColor(c); }
  void Line(std::string_view t = {}) { screen->WriteLn(t); }
  void Text(std::string_view t) { screen->Write(t); }
  void Child(std::string_view bytes) {
    if (kept) {
      kept->ChildOutput(screen->text_attr(), std::string(bytes));
    } else {
      // The same three feed steps as in Replay, so the two ways differ only in when the output is
      // shown.
      ConsoleFeed feed(screen);
      feed.Put(bytes);
      feed.Finish();
    }
  }
};

struct Sink : TranscriptSink {
  void RunLogLine(std::string_view line) override { seen.push_back("log " + std::string(line)); }
  void BadFileLine(std::string_view line) override { seen.push_back("bad " + std::string(line)); }
  void DoStep(int step) override { seen.push_back("step " + std::to_string(step)); }
  std::vector<std::string> seen;
};

void ExpectSameScreens(const Screen& a, const Screen& b, const std::string& name) {
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) {
      // A failed ASSERT leaves only this helper, so one case reports one differing cell and the
      // later cases still run.
      ASSERT_EQ(a.At(r, c).ch, b.At(r, c).ch) << name << " row " << r << " col " << c;
      ASSERT_EQ(a.At(r, c).attr, b.At(r, c).attr) << name << " row " << r << " col " << c;
    }
  EXPECT_EQ(a.cursor_row(), b.cursor_row()) << name;
  EXPECT_EQ(a.cursor_col(), b.cursor_col()) << name;
  EXPECT_EQ(a.text_attr(), b.text_attr()) << name;
}

TEST(TranscriptTest, ReplayShowsWhatTheWorkWouldHaveShown) {
  struct Case {
    const char* name;
    std::function<void(Writer&)> work;
  };
  const std::string long_line(130, 'x');
  const Case cases[] = {
      {"coloured lines",
       [](Writer& w) {
         w.Colour(10);
         w.Line("processing zip file a.zip");
         w.Colour(11);
         w.Line();
         w.Colour(12);
         w.Text("erasing ");
         w.Text("original");
         w.Line(" file");
       }},
      {"a line longer than the screen",
       [&](Writer& w) {
         w.Colour(13);
         // The first long line starts behind the half line already on the screen, the second at
         // column 1, so they break at different places.
         w.Line(long_line);
         w.Text(long_line);
       }},
      {"a child's output in the colour of the moment",
       [](Writer& w) {
         w.Colour(11);
         w.Text("before ");
         w.Child("  inflating: A.TXT\n  progress 10%\r  progress 99%\r\n\xe2\x95\x94 bell\a\n");
         // The output ends after two bytes of a three-byte character, which leaves Finish to deal
         // with the rest.
         w.Child("no line end, a split character \xe2\x95");
         w.Colour(14);
         w.Line("after");
       }},
      {"scrolling past the bottom",
       [](Writer& w) {
         for (int i = 0; i < 40; ++i) {
           w.Colour(10 + i % 6);
           w.Line("line " + std::to_string(i));
         }
       }},
  };
  for (const Case& c : cases) {
    // Both screens already hold an earlier archive's text.
    Screen straight, replayed;
    for (Screen* s : {&straight, &replayed}) {
      s->TextColor(9);
      for (int i = 0; i < 7; ++i) s->WriteLn("earlier archive");
      s->Write("half a line ");
    }
    Writer direct{&straight, nullptr};
    c.work(direct);

    JobTranscript t;
    Screen own(&t);
    // Work that writes before it picks a colour must get the colour the real screen had.
    own.TextAttr(replayed.text_attr());
    Writer job{&own, &t};
    c.work(job);
    Sink sink;
    Replay(t, replayed, sink);
    // A colour change with no text after it leaves no event, so the last attribute has to be
    // carried over by hand.
    replayed.TextAttr(own.text_attr());
    ExpectSameScreens(straight, replayed, c.name);
    EXPECT_TRUE(sink.seen.empty()) << c.name;
  }
}

TEST(TranscriptTest, LogLinesAndStepsComeInTheirPlace) {
  JobTranscript t;
  Screen own(&t);
  own.WriteLn("one");
  t.RunLog("log one");
  t.Step(1);
  t.BadFile("files/a.zip");
  own.WriteLn("two");
  t.RunLog("log two");
  t.Step(2);

  // The steps see the screen as it stands at their place.
  struct Probe : Sink {
    Screen* screen = nullptr;
    void DoStep(int step) override {
      // Replay calls this between events: the line end after "one" has moved the cursor to row 2
      // by step 1, and the one after "two" to row 3 by step 2.
      seen.push_back("step " + std::to_string(step) + " at row " +
                     std::to_string(screen->cursor_row()));
    }
  } sink;
  Screen real;
  sink.screen = &real;
  Replay(t, real, sink);
  EXPECT_EQ(sink.seen,
            (std::vector<std::string>{"log log one", "step 1 at row 2", "bad files/a.zip",
                                      "log log two", "step 2 at row 3"}));
}

}  // namespace
