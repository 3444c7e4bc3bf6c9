// The rewrite pass on several CPUs at once. The rule is per line and keeps
// a CR LF line's length, so the whole CR LF lines of a buffer are shared
// out among threads, each rewriting its own part in place; and the buffers
// go out to the work file on a thread of their own while the next one is
// read and rewritten. What the work file gets is what one thread makes.
#ifndef TROVEX_FILOMEND_LINE_PIPELINE_H_
#define TROVEX_FILOMEND_LINE_PIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/textfile.h"

class LinePipeline {
 public:
  // `threads` rewrite (the caller's among them); one more writes to `out`.
  // Fewer where the host gives no more.
  LinePipeline(TextFile& out, int threads);
  ~LinePipeline();
  LinePipeline(const LinePipeline&) = delete;
  LinePipeline& operator=(const LinePipeline&) = delete;

  // The rule over the whole CR LF lines at the front of [p, p + n), in
  // place, as UpgradeCrLfLines; the bytes past what it returns may be
  // rewritten already (the rule leaves a rewritten line as it is), and
  // their lines are counted in `*changed` then.
  std::size_t Upgrade(char* p, std::size_t n, std::int64_t* changed);
  // The first `took` bytes of what `in` holds go to `out` after what went
  // before; `in` keeps the rest (and may read on behind it).
  void Hand(TextFile& in, std::size_t took);
  // The same for the `size` bytes just read, the last that `in` holds: a
  // piece of a line that goes on past the buffer.
  void HandRead(TextFile& in, std::size_t size);
  // Everything handed is in the work file; a write that failed is the
  // run-time error it would have been at once.
  void Drain();

 private:
  struct Chunk {
    std::string bytes;
    std::size_t from = 0, size = 0;
    std::uint64_t at = 0;  // where in the work file
  };
  struct Part {
    char* p = nullptr;
    std::size_t n = 0, took = 0;
    std::int64_t changed = 0;
  };

  std::size_t ShareOut(char* p, std::size_t n, std::size_t head, std::int64_t* changed);
  void Pass(TextFile& in, std::size_t from, std::size_t size);
  void RewriteParts(int first);
  void WriteChunks();
  void WriteHere(Chunk c);
  std::string SpareBuffer(std::size_t size);
  void CheckWrites();

  TextFile& out_;
  int threads_ = 1;
  bool has_writer_ = false;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  // The rewriting: one part a thread, a new round each generation.
  std::vector<Part> parts_;
  // Counted down by each thread as it ends its part, without the lock.
  std::uint64_t generation_ = 0;
  std::atomic<int> unfinished_{0};
  // The writing: chunks in order, buffers to read into again.
  std::deque<Chunk> chunks_;
  std::vector<std::string> spare_;
  bool writing_ = false;
  int write_error_ = 0;
  bool stopping_ = false;
  std::uint64_t forgotten_ = 0;  // of the text read, what the cache may drop
  bool handed_ = false;          // on the caller's thread: handed since the last Drain
  std::vector<std::thread> helpers_;
};

// How many threads rewrite a listing: the CPUs this process may use, up to
// the number past which the writing alone sets the pace.
int RewriteThreads();

#endif  // TROVEX_FILOMEND_LINE_PIPELINE_H_
