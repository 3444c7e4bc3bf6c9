// What one archive's work shows and logs, kept while other archives are
// worked on, and given out whole in its turn: the screen text with its
// colours, the archivers' output, the run-log and bad-file-log lines, and
// the points where the finishing steps belong, all in the order they came.
#ifndef TROVEX_CLEANER_TRANSCRIPT_H_
#define TROVEX_CLEANER_TRANSCRIPT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/screen.h"

// A job writes through a screen of its own, whose output this is: console
// text keeps the attribute it was written in. Only console text and line
// ends are kept; a job neither clears the screen nor opens windows.
class JobTranscript : public ScreenOutput {
 public:
  enum Kind { kText, kLineEnd, kChildOutput, kRunLog, kBadFile, kStep };
  struct Event {
    Kind kind;
    std::uint8_t attr = 7;  // kText, kChildOutput
    std::string text;       // kText, kChildOutput (bytes as the child wrote them), logs
    int step = 0;           // kStep
  };

  void CellsChanged(const Screen&, int, int, int) override {}
  void Scrolled(const Screen&, int, int, int, int) override {}
  void ConsoleText(const Screen& s, std::string_view cp437) override;
  void ConsoleLineEnd(const Screen& s) override;
  void WindowLine(const Screen&, std::string_view) override {}
  void CursorChanged(const Screen&) override {}
  void AnimationStep(const Screen&) override {}
  void Flush(const Screen&) override {}

  // A child's output, shown in the colour of the moment as it would have
  // been shown when it ran.
  void ChildOutput(std::uint8_t attr, std::string bytes);
  void RunLog(std::string_view line);
  void BadFile(std::string_view line);
  // Where finishing step `step` belongs among the rest.
  void Step(int step);

  const std::vector<Event>& events() const { return events_; }

 private:
  std::vector<Event> events_;
};

// What the replay cannot do itself.
class TranscriptSink {
 public:
  virtual ~TranscriptSink() = default;
  virtual void RunLogLine(std::string_view line) = 0;
  virtual void BadFileLine(std::string_view line) = 0;
  virtual void DoStep(int step) = 0;
};

// Gives the transcript out on the real screen and through `sink`, event by
// event, as the work would have done it there.
void Replay(const JobTranscript& t, Screen& screen, TranscriptSink& sink);

#endif  // TROVEX_CLEANER_TRANSCRIPT_H_
