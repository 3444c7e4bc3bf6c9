#include "cleaner/scratch.h"

#include "cleaner/lines.h"
#include "host/halt.h"

void HoldScratch(CleanerState& s) {
  if (int rc = s.disk->HoldDir(s.here.path, kScratch, HoldAs::kOwn, &s.scratch_held))
    RunTimeError(rc, Where("open directory", kScratch));
}

void MakeScratch(CleanerState& s) {
  MakeDir(s.here, kScratch);
  // Held before anything goes in: a link or another account's directory
  // put at the name since is refused, and nothing below it is looked up
  // along the name again.
  HoldScratch(s);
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
