#include "cleaner/scratch.h"

#include "cleaner/lines.h"
#include "host/halt.h"

namespace {

// Counts the names a directory holds.
class Names : public FileLister {
 public:
  bool Wanted(std::string_view) override {
    ++count;
    return false;
  }
  bool Found(std::string_view, std::int64_t) override { return true; }
  int count = 0;
};

}  // namespace

void HoldScratch(CleanerState& s) {
  if (int rc = s.disk->HoldDir(s.here.path, kScratch, HoldAs::kOwn, &s.scratch_held))
    RunTimeError(rc, Where("open directory", kScratch));
}

void MakeScratch(CleanerState& s) {
  MakeDir(s.here, kScratch);
  // Held before anything goes in: a link or another account's directory
  // put at the name since is refused, and nothing below it is looked up
  // along the name again. What is held must be the empty one just made,
  // not a directory of this account's that was moved to the name: the end
  // of the run empties it.
  HoldScratch(s);
  Names names;
  if (int rc = s.disk->ListFiles(s.here.path, kScratch, names))
    RunTimeError(rc, Where("open directory", kScratch));
  if (names.count != 0) RunTimeError(kAccessDenied, Where("open directory", kScratch));
  // Only the user's: it holds the uploads while they are rebuilt. Nothing is
  // in it yet.
  if (int rc = s.disk->SetMode(s.here.path, kScratch, 0700))
    RunTimeError(rc, Where("make directory", kScratch));
  TextFile mark;
  CreateNew(mark, s.here, Cat(kScratch, "/", kScratchMark));
  WriteLine(mark, "CLEANER's scratch directory: the next run of CLEANER here empties it.");
  Close(mark);
}

void EmptyWholeScratch(CleanerState& s) {
  std::string failed;
  if (int rc = s.disk->EmptyDir(s.here.path, kScratch, &failed))
    RunTimeError(rc, Cat("erase ", failed));
}

void RemoveScratch(CleanerState& s) {
  EmptyWholeScratch(s);
  RemoveDir(s.here, kScratch);
  s.scratch_held.reset();
}
