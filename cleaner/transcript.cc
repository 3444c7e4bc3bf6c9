#include "cleaner/transcript.h"

#include "core/console_feed.h"

void Transcript::ConsoleText(const Screen& s, std::string_view cp437) {
  events_.push_back({kText, s.text_attr(), std::string(cp437), 0});
}

void Transcript::ConsoleLineEnd(const Screen&) { events_.push_back({kLineEnd, 7, {}, 0}); }

void Transcript::ChildOutput(std::uint8_t attr, std::string bytes) {
  events_.push_back({kChildOutput, attr, std::move(bytes), 0});
}

void Transcript::RunLog(std::string_view line) {
  events_.push_back({kRunLog, 7, std::string(line), 0});
}

void Transcript::BadFile(std::string_view line) {
  events_.push_back({kBadFile, 7, std::string(line), 0});
}

void Transcript::Step(int step) { events_.push_back({kStep, 7, {}, step}); }

void Replay(const Transcript& t, Screen& screen, TranscriptSink& sink) {
  for (const Transcript::Event& e : t.events()) {
    switch (e.kind) {
      case Transcript::kText:
        screen.TextAttr(e.attr);
        screen.Write(e.text);
        break;
      case Transcript::kLineEnd:
        screen.WriteLn();
        break;
      case Transcript::kChildOutput: {
        screen.TextAttr(e.attr);
        ConsoleFeed feed(&screen);
        feed.Put(e.text);
        feed.Finish();
        break;
      }
      case Transcript::kRunLog:
        sink.RunLogLine(e.text);
        break;
      case Transcript::kBadFile:
        sink.BadFileLine(e.text);
        break;
      case Transcript::kStep:
        sink.DoStep(e.step);
        break;
    }
  }
}
