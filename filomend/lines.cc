// Whole CR LF lines in the read buffer, nearly every line of a listing, are
// changed where they lie and go out in runs; whole lines that end otherwise
// are copied with CR LF; a line not whole in the buffer goes through in
// pieces, its ending put right in the work file once the rule has seen
// enough of it.
#include "filomend/lines.h"

#include "core/text_lines.h"
#include "filomend/line_pipeline.h"
#include "filomend/listing_rule.h"

namespace {

// Lines that end otherwise are copied at least this far before the copy
// stops at a CR LF line: listings whose line ends are mixed go back and
// forth between the two ways no more than once a stretch of this length.
constexpr std::size_t kCopiedAtLeast = 64 * 1024;

// Bytes that an end-of-text mark's usual padding is made of.
bool OnlyPadding(std::string_view bytes) {
  for (char c : bytes)
    if (c != 26 && c != 13 && c != 10 && c != 0 && c != ' ') return false;
  return true;
}

// The whole lines at the front of the buffer that end in a lone LF or CR
// (a listing made on Unix, say), each written with CR LF: the lines grow,
// so they are copied. CR LF lines among them are copied too until
// kCopiedAtLeast bytes are taken; the next one goes back to the in-place
// way. A line not whole in the buffer, or a mark, ends what is taken.
// False when none was taken: the first line is for the piece-by-piece way.
bool UpgradeOtherLines(TextFile& in, TextFile& out, std::int64_t* changed) {
  const std::span<char> bytes = Buffered(in);
  char* const p = bytes.data();
  const char* const e = p + bytes.size();
  char* at = p;
  for (;;) {
    const char* end = FindLineEnd(at, e);
    // A CR whose LF may be in the next buffer is judged there.
    if (end == e || *end == 26 || (*end == 13 && end + 1 == e)) break;
    const bool crlf = *end == 13 && end[1] == 10;
    if (crlf && static_cast<std::size_t>(at - p) >= kCopiedAtLeast) break;
    const auto length = static_cast<std::size_t>(end - at);
    *changed += UpgradeLineInPlace(at, length, e);
    Write(out, std::string_view(at, length));
    Write(out, "\r\n");
    at += length + (crlf ? 2 : 1);
  }
  Consume(in, static_cast<std::size_t>(at - p));
  return at != p;
}

// One line that is not whole in the buffer, or does not end in CR LF. A
// piece that fills the rest of the buffer goes out on the writer thread,
// as whole lines do; the ending is put right once all of it is out.
bool UpgradeLineInPieces(TextFile& in, TextFile& out, LinePipeline& pipeline) {
  FirstWordScan scan;
  const std::uint64_t line_at = Position(out);
  bool line_end = false, decided = false;
  while (!line_end) {
    const std::string_view piece = ReadLinePiece(in, &line_end);
    if (!decided) decided = ScanPiece(scan, piece);
    if (!line_end && piece.size() >= in.buf.size() / 2) {
      pipeline.HandRead(in, piece.size());
      continue;
    }
    pipeline.Drain();  // the last piece too: the change below goes over what is out
    Write(out, piece);
  }
  if (!decided) ScanEnd(scan);
  if (scan.to != nullptr) Overwrite(out, line_at + scan.word_end - 4, scan.to);
  Write(out, "\r\n");
  return scan.to != nullptr;
}

}  // namespace

std::int64_t UpgradeListingText(TextFile& in, TextFile& out, int threads) {
  std::int64_t changed = 0;
  LinePipeline pipeline(out, threads);
  // The first line is read before the first end test: an empty listing
  // gives one empty line.
  for (bool first = true; first || !Eof(in); first = false) {
    const std::span<char> bytes = Buffered(in);
    const std::size_t took = pipeline.Upgrade(bytes.data(), bytes.size(), &changed);
    if (took != 0) {
      pipeline.Hand(in, took);
      continue;
    }
    // Line by line, after what went before.
    pipeline.Drain();
    if (!UpgradeOtherLines(in, out, &changed)) changed += UpgradeLineInPieces(in, out, pipeline);
  }
  pipeline.Drain();
  if (in.ended) {
    // The text ends at the mark. What follows it is no part of the listing
    // but may still be someone's lines: kept byte for byte unless it is only
    // padding, which is taken back at the end.
    const std::uint64_t mark_at = Position(out);
    bool keep = false;
    for (std::string_view chunk; !(chunk = ReadRawChunk(in)).empty();) {
      Write(out, chunk);
      keep = keep || !OnlyPadding(chunk);
    }
    if (!keep) CutBack(out, mark_at);
  }
  return changed;
}
