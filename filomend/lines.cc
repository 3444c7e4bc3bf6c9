#include "filomend/lines.h"

#include <cstring>

void CopyTextLines(TextFile& in, TextFile& out, LineEdit edit, void* ctx) {
  std::string spill, changed;
  for (bool first = true;; first = false) {
    if (!first && Eof(in)) return;
    // Lines that lie whole in the buffer with their CR LF: unchanged ones are
    // left where they are and written as one run.
    std::string_view buffered = in.ended ? std::string_view() : Buffered(in);
    if (!buffered.empty()) {
      const char* base = buffered.data();
      const char* p = base;
      const char* e = base + buffered.size();
      // Up to an end-of-text mark, only CR and LF end lines.
      if (const void* mark = std::memchr(p, 26, static_cast<std::size_t>(e - p)))
        e = static_cast<const char*>(mark);
      const char* run = p;
      bool any = false;
      while (p < e) {
        auto* lf = static_cast<const char*>(std::memchr(p, 10, static_cast<std::size_t>(e - p)));
        if (lf == nullptr || lf == p || lf[-1] != 13) break;
        if (std::memchr(p, 13, static_cast<std::size_t>(lf - p)) != lf - 1) break;  // a lone CR
        std::string_view line(p, static_cast<std::size_t>(lf - 1 - p));
        changed.clear();
        if (edit(ctx, line, changed)) {
          Write(out, std::string_view(run, static_cast<std::size_t>(p - run)));
          Write(out, changed);
          Write(out, "\r\n");
          run = lf + 1;
        }
        p = lf + 1;
        any = true;
      }
      Write(out, std::string_view(run, static_cast<std::size_t>(p - run)));
      Consume(in, static_cast<std::size_t>(p - base));
      if (any) continue;
    }
    // Any other line: one at a time.
    std::string_view line = ReadLongLine(in, spill);
    changed.clear();
    Write(out, edit(ctx, line, changed) ? std::string_view(changed) : line);
    Write(out, "\r\n");
  }
}
