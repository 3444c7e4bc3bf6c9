/*
 * Recording and replay share one list of events. The recording methods only append to it, whether
 * the call comes from the job's own screen or from the job itself, so its order is the order in
 * which Replay carries everything out. Replay walks the list once, does the drawing itself and
 * hands log lines and steps to the sink at their place.
 */
#include "cleaner/transcript.h"

#include "core/console_feed.h"

void JobTranscript::ConsoleText(const Screen& s, std::string_view cp437) {
  events_.push_back({kText, s.text_attr(), std::string(cp437), 0});
}

void JobTranscript::ConsoleLineEnd(const Screen&) { events_.push_back({kLineEnd, 7, {}, 0}); }

void JobTranscript::ChildOutput(std::uint8_t attr, std::string bytes) {
  events_.push_back({kChildOutput, attr, std::move(bytes), 0});
}

void JobTranscript::RunLog(std::string_view line) {
  events_.push_back({kRunLog, 7, std::string(line), 0});
}

void JobTranscript::BadFile(std::string_view line) {
  events_.push_back({kBadFile, 7, std::string(line), 0});
}

void JobTranscript::Step(int step) { events_.push_back({kStep, 7, {}, step}); }

void Replay(const JobTranscript& t, Screen& screen, TranscriptSink& sink) {
  for (const JobTranscript::Event& e : t.events()) {
    switch (e.kind) {
      case JobTranscript::kText:
        screen.TextAttr(e.attr);
        screen.Write(e.text);
        break;
      case JobTranscript::kLineEnd:
        screen.WriteLn();
        break;
      case JobTranscript::kChildOutput: {
        screen.TextAttr(e.attr);
        // A new feed for each event, finished before the next one, so that no unfinished character
        // passes from one child's output to another's.
        ConsoleFeed feed(&screen);
        feed.Put(e.text);
        feed.Finish();
        break;
      }
      case JobTranscript::kRunLog:
        sink.RunLogLine(e.text);
        break;
      case JobTranscript::kBadFile:
        sink.BadFileLine(e.text);
        break;
      case JobTranscript::kStep:
        sink.DoStep(e.step);
        break;
    }
  }
}
