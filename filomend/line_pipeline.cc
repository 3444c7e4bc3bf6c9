#include "filomend/line_pipeline.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "core/text_lines.h"
#include "filomend/listing_rule.h"
#include "host/cpus.h"
#include "host/halt.h"

namespace {

// Below this a buffer is rewritten on one thread: sharing it out costs
// more than it saves.
constexpr std::size_t kShareFrom = 64 * 1024;
// Past this many the writing alone sets the pace.
constexpr int kMostThreads = 4;
// How long a wait lasts between two looks for a signal.
constexpr auto kWaitStep = std::chrono::milliseconds(50);

}  // namespace

int RewriteThreads() { return std::clamp(UsableCpus(), 1, kMostThreads); }

LinePipeline::LinePipeline(TextFile& out, int threads) : out_(out) {
  spare_.resize(1);  // with the reader's own, two buffers go round
  // A thread the host will not give (a process held to a small address
  // space, say) is done without: the work is the same on fewer.
  try {
    helpers_.emplace_back([this] { WriteChunks(); });
    has_writer_ = true;
    for (int k = 1; k < threads; ++k) {
      parts_.resize(static_cast<std::size_t>(k) + 1);
      helpers_.emplace_back([this, k] { RewriteParts(k); });
      threads_ = k + 1;
    }
  } catch (const std::system_error&) {
  }
  parts_.resize(static_cast<std::size_t>(threads_));
}

LinePipeline::~LinePipeline() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : helpers_) t.join();
}

std::size_t LinePipeline::Upgrade(char* p, std::size_t n, std::int64_t* changed) {
  if (threads_ == 1 || n < kShareFrom) return UpgradeCrLfLines(p, n, changed);
  // The first lines on this thread alone. A text whose lines end otherwise
  // comes here a line at a time, and must not cost a round of the threads
  // and a look at the whole buffer each time: the threads start only past
  // a stretch of CR LF lines.
  const std::size_t head = UpgradeCrLfLinesWithin(p, kShareFrom, changed);
  const char* const next_end = FindLineEnd(p + head, p + n);
  if (p + n - next_end < 2 || next_end[0] != 13 || next_end[1] != 10) return head;
  return ShareOut(p, n, head, changed);
}

// The lines of [p + head, p + n) among the threads, this one's part the
// first, which the head it did already belongs to.
std::size_t LinePipeline::ShareOut(char* p, std::size_t n, std::size_t head,
                                   std::int64_t* changed) {
  // A mark ends the text where it stands, and what follows it keeps its
  // bytes: such a buffer goes through on one thread, line by line.
  if (std::memchr(p + head, 26, n - head) != nullptr)
    return head + UpgradeCrLfLines(p + head, n - head, changed);
  // Each part ends after a line feed, where a line begins however the
  // lines before it end.
  std::size_t from = head;
  for (int k = 0; k < threads_; ++k) {
    std::size_t to = n;
    if (k + 1 < threads_) {
      const std::size_t aim = std::max(from, n / static_cast<std::size_t>(threads_) * (k + 1));
      const void* lf = std::memchr(p + aim, 10, n - aim);
      to = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) + 1 : n;
    }
    parts_[static_cast<std::size_t>(k)] = {p + from, to - from, 0, 0};
    from = to;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    unfinished_ = threads_ - 1;
    ++generation_;
  }
  work_.notify_all();
  Part& mine = parts_[0];
  mine.took = UpgradeCrLfLinesWithin(mine.p, mine.n, &mine.changed);
  {
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [this] { return unfinished_.load() == 0; });
  }
  // The lines taken end at the first part that stops short; a later part's
  // lines are rewritten and counted all the same, and counted no more when
  // they come again.
  std::size_t took = head;
  bool whole = true;
  for (const Part& part : parts_) {
    *changed += part.changed;
    if (whole) took += part.took;
    whole = whole && part.took == part.n;
  }
  return took;
}

void LinePipeline::RewriteParts(int first) {
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(mutex_);
      work_.wait(hold, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    Part& part = parts_[static_cast<std::size_t>(first)];
    part.took = UpgradeCrLfLinesWithin(part.p, part.n, &part.changed);
    if (unfinished_.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> hold(mutex_);
      done_.notify_all();
    }
  }
}

void LinePipeline::WriteChunks() {
  for (;;) {
    Chunk c;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      work_.wait(hold, [this] { return stopping_ || !chunks_.empty(); });
      if (stopping_) return;
      c = std::move(chunks_.front());
      chunks_.pop_front();
      writing_ = true;
    }
    // After a failure nothing more goes out; the chunks only come back.
    int rc = kDosOk;
    for (std::size_t done = 0; write_error_ == kDosOk && rc == kDosOk && done < c.size;) {
      std::size_t n = 0;
      rc = out_.file->Write(c.bytes.data() + c.from + done, c.size - done, &n);
      done += n;
    }
    // The new text goes out to the disk as it is made: a rename over the
    // listing would start all of it at once (ext4 does, so that a crash
    // leaves no empty listing), and the program would wait for that.
    if (rc == kDosOk) out_.file->StartWriteOut(c.at, c.size);
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (rc != kDosOk && write_error_ == kDosOk) write_error_ = rc;
      spare_.push_back(std::move(c.bytes));
      writing_ = false;
    }
    done_.notify_all();
  }
}

std::string LinePipeline::SpareBuffer(std::size_t size) {
  std::unique_lock<std::mutex> hold(mutex_);
  while (spare_.empty() && write_error_ == kDosOk) {
    if (done_.wait_for(hold, kWaitStep) != std::cv_status::timeout) continue;
    hold.unlock();
    SafePoint();  // a slow disk's wait takes a signal too
    hold.lock();
  }
  hold.unlock();
  CheckWrites();
  hold.lock();
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  hold.unlock();
  buffer.resize(size);
  return buffer;
}

void LinePipeline::WriteHere(Chunk c) {
  for (std::size_t done = 0; done < c.size;) {
    std::size_t n = 0;
    if (int rc = out_.file->Write(c.bytes.data() + c.from + done, c.size - done, &n))
      RunTimeError(rc, Where("write", out_.name));
    done += n;
  }
  spare_.push_back(std::move(c.bytes));
}

void LinePipeline::CheckWrites() {
  int rc;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    rc = write_error_;
  }
  if (rc != kDosOk) RunTimeError(rc, Where("write", out_.name));
}

void LinePipeline::Hand(TextFile& in, std::size_t took) {
  // Handing over moves what is left of the buffer to the front of another;
  // for a few lines before one that ends otherwise, line after line, that
  // would be nearly all of it each time. Those are copied here instead.
  if (took < in.end - in.pos - took) {
    Drain();
    Write(out_, std::string_view(in.buf.data() + in.pos, took));
    Consume(in, took);
    return;
  }
  Pass(in, in.pos, took);
}

void LinePipeline::HandRead(TextFile& in, std::size_t size) { Pass(in, in.pos - size, size); }

// [from, from + size) of `in`'s buffer goes out; what follows it in the
// buffer stays, at the front of another, and is read on behind.
void LinePipeline::Pass(TextFile& in, std::size_t from, std::size_t size) {
  CheckWrites();
  if (out_.end > 0) {  // what the line-by-line way left goes first
    Drain();
    FlushFile(out_);
  }
  std::string next = SpareBuffer(in.buf.size());
  const std::size_t rest = in.end - from - size;
  std::memcpy(next.data(), in.buf.data() + from + size, rest);
  // The old text is read once: its pages go back as the new text's are
  // taken, which keeps a big listing's rewrite to one copy in the cache and
  // gives the new text pages the host has at hand.
  const std::uint64_t passed = in.read - rest;
  if (passed > forgotten_) in.file->Forget(forgotten_, passed - forgotten_);
  forgotten_ = std::max(forgotten_, passed);
  Chunk c{std::move(in.buf), from, size, out_.written};
  in.buf = std::move(next);
  in.pos = 0;
  in.end = rest;
  out_.written += size;
  handed_ = true;
  if (has_writer_) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      chunks_.push_back(std::move(c));
    }
    work_.notify_all();
  } else {
    WriteHere(std::move(c));
  }
  // The buffer reads on behind the part of a line it kept.
  SafePoint();
  std::size_t n = 0;
  if (int rc = in.file->Read(in.buf.data() + rest, in.buf.size() - rest, &n))
    RunTimeError(rc, Where("read", in.name));
  in.end += n;
  in.read += n;
}

void LinePipeline::Drain() {
  if (!handed_) return;  // the last wait saw all of it out
  std::unique_lock<std::mutex> hold(mutex_);
  while (!chunks_.empty() || writing_) {
    if (done_.wait_for(hold, kWaitStep) != std::cv_status::timeout) continue;
    hold.unlock();
    SafePoint();
    hold.lock();
  }
  hold.unlock();
  CheckWrites();
  handed_ = false;
}
