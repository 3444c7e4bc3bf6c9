#include "host/replace_file.h"

#include <memory>

#include "host/copy_mark.h"
#include "host/halt.h"

namespace {

// One replacement: the names it works with and what it found of them.
struct Replacement {
  Disk& disk;
  std::string_view at, new_text, mark;
  std::string target;        // as the host names it after every link, where it can say
  std::string beside;        // the copy made beside the target
  FileInfo beside_made;      // that copy, as it was made
  FileInfo info;             // the target's
  std::uint64_t length = 0;  // of the new text
  bool plain = false;        // a regular file: only such a one is replaced by a rename
  bool marked = false;       // a copy under way, which this finishes
  std::string* where;
  KnownFiles known;

  int Fail(int rc, std::string_view what, std::string_view name) {
    *where = std::string(what) + ' ' + std::string(name);
    return rc;
  }
  // The same where the target is as it was: the mark goes too, unless it
  // was there before this call (the target is then as a stopped copy left
  // it, cut short, and only the mark says where its whole text is).
  int Undo(int rc, std::string_view what, std::string_view name) {
    if (!mark.empty() && !marked) disk.Erase(at, mark);
    return Fail(rc, what, name);
  }
};

bool SameFile(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// The new text's file as opened is the one the caller made.
bool TheTextMade(const Replacement& r, const FileInfo& opened) {
  return r.known.new_text == nullptr || SameFile(opened, *r.known.new_text);
}

std::string BesideName(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, base) + "." + target.substr(base) + ".filomend";
}

// The new text moves only when it is a plain file of its own (no link to
// it or from it) on the target's file system; it then takes the target's
// owner and permissions, set on the file that was looked at.
bool Movable(Replacement& r) {
  FileInfo named, opened;
  std::unique_ptr<DiskFile> f;
  if (r.disk.Stat(r.at, r.new_text, &named) != kDosOk || named.kind != FileKind::kRegular ||
      named.links != 1 || named.device != r.info.device ||
      r.disk.Open(r.at, r.new_text, OpenMode::kRead, &f) != kDosOk || f->Info(&opened) != kDosOk ||
      !SameFile(opened, named) || !TheTextMade(r, opened))
    return false;
  // Only the superuser may give a file away: the owner is kept where it
  // can be. The permission bits always can; where they could not be set,
  // a copy takes them instead.
  (void)f->SetOwner(r.info.owner);
  return f->SetMode(r.info.mode) == kDosOk;
}

int Move(Replacement& r) {
  if (int rc = r.disk.Rename(r.at, r.new_text, r.target)) return r.Fail(rc, "rename", r.new_text);
  r.disk.Erase(r.at, r.beside);  // a killed run's copy, now of no use
  return kDosOk;
}

// Opened before anything is emptied: copying back in place, a new text
// that would not open would leave no text at all. Only a plain file holds
// a new text: a device in its place (a link to /dev/null, say) would make
// the target empty.
int OpenNewText(Replacement& r, std::unique_ptr<DiskFile>* in) {
  if (int rc = r.disk.Open(r.at, r.new_text, OpenMode::kRead, in))
    return r.Fail(rc, "open", r.new_text);
  FileInfo info;
  if ((*in)->Info(&info) != kDosOk || info.kind != FileKind::kRegular || !TheTextMade(r, info)) {
    in->reset();
    return r.Fail(kAccessDenied, "open", r.new_text);
  }
  r.length = info.size;
  return kDosOk;
}

// The whole new text into `out`, which is closed; `name` names it.
int CopyInto(Replacement& r, DiskFile& in, DiskFile& out, std::string_view name) {
  Copied done;
  if (int rc = out.CopyFrom(in, &done))
    return done.reading ? r.Fail(rc, "read", r.new_text) : r.Fail(rc, "write", name);
  if (int rc = out.Close()) return r.Fail(rc, "close", name);
  return kDosOk;
}

// A stop while the copy beside is made leaves none of it. Safe in a
// signal handler: the names are there already.
void RemoveBeside(void* ctx) {
  auto& r = *static_cast<Replacement*>(ctx);
  r.disk.Erase(r.at, r.beside);
}

// The copy beside the target, with the target's owner where it can be
// given and always its permission bits; none where they cannot be set.
bool MakeCopyBeside(Replacement& r, std::unique_ptr<DiskFile>* copy) {
  if (!r.plain) return false;
  // Made afresh: a second name of another file left there is not emptied.
  r.disk.Erase(r.at, r.beside);
  if (r.disk.Create(r.at, r.beside, 0600, copy) != kDosOk) return false;
  (void)(*copy)->SetOwner(r.info.owner);
  if ((*copy)->Info(&r.beside_made) == kDosOk && (*copy)->SetMode(r.info.mode) == kDosOk)
    return true;
  copy->reset();
  r.disk.Erase(r.at, r.beside);
  return false;
}

int CopyBeside(Replacement& r, DiskFile& in, DiskFile& copy) {
  AddHaltHook(RemoveBeside, &r);
  int rc = CopyInto(r, in, copy, r.beside);
  bool ours = true;
  if (rc == kDosOk) {
    // Renamed only while the name is still the copy's: a file given it
    // since (by whoever may write the target's directory) stays there.
    FileInfo now;
    if (const int seen = r.disk.Stat(r.at, r.beside, &now); seen != kDosOk)
      rc = r.Fail(seen, "rename", r.beside);
    else if (!(ours = SameFile(now, r.beside_made)))
      rc = r.Fail(kAccessDenied, "rename", r.beside);
    else if ((rc = r.disk.Rename(r.at, r.beside, r.target)) != kDosOk)
      r.Fail(rc, "rename", r.beside);
  }
  if (rc != kDosOk && ours) RemoveBeside(&r);
  RemoveHaltHook(RemoveBeside, &r);
  return rc;
}

// A target that is no plain file (a device, a FIFO) is written as DOS
// would have written it.
int WriteInto(Replacement& r, DiskFile& in) {
  std::unique_ptr<DiskFile> out;
  if (int rc = r.disk.Open(r.at, r.target, OpenMode::kWrite, &out))
    return r.Fail(rc, "create", r.target);
  return CopyInto(r, in, *out, r.target);
}

// The mark, whole and on the disk before the target changes: after a crash
// the next run finds it and the new text both whole.
// Whether a stopped copy's mark says `text` already: it is then never
// emptied to be written again, which a failure would leave as no whole
// mark of a target cut short.
bool SaysAlready(Replacement& r, const std::string& text) {
  FileInfo info;
  std::unique_ptr<DiskFile> m;
  if (!r.marked || r.disk.Stat(r.at, r.mark, &info) != kDosOk || info.kind != FileKind::kRegular ||
      info.size != text.size() || r.disk.Open(r.at, r.mark, OpenMode::kRead, &m) != kDosOk)
    return false;
  std::string there(text.size(), '\0');
  std::size_t have = 0, got = 0;
  while (have < there.size() && m->Read(there.data() + have, there.size() - have, &got) == kDosOk &&
         got > 0)
    have += got;
  return have == there.size() && there == text;
}

int WriteMark(Replacement& r, std::uint64_t length) {
  const std::string text = CopyMarkText({r.target, length}, r.new_text);
  if (SaysAlready(r, text)) return kDosOk;
  std::unique_ptr<DiskFile> m;
  if (int rc = r.disk.Create(r.at, r.mark, 0644, &m)) return r.Fail(rc, "create", r.mark);
  int rc = kDosOk;
  for (std::size_t done = 0, wrote = 0; rc == kDosOk && done < text.size(); done += wrote)
    rc = m->Write(text.data() + done, text.size() - done, &wrote);
  if (rc == kDosOk) rc = m->Sync();
  if (const int closed = m->Close(); rc == kDosOk) rc = closed;
  if (rc != kDosOk) return r.Undo(rc, "write", r.mark);
  return kDosOk;
}

// Written over in place, the one way left: room for the whole new text is
// reserved first, the target is cut to length last, and the mark stands
// meanwhile. From the target's first changed byte on, a failure leaves the
// mark and the new text for the next run.
int WriteOver(Replacement& r, DiskFile& in) {
  FileInfo before, after;
  if (int rc = in.Sync()) return r.Fail(rc, "write", r.new_text);
  if (!r.mark.empty())
    if (int rc = WriteMark(r, r.length)) return rc;
  std::unique_ptr<DiskFile> out;
  if (int rc = r.disk.Open(r.at, r.target, OpenMode::kOverwrite, &out))
    return r.Undo(rc, "open", r.target);
  if (int rc = out->Info(&before)) return r.Undo(rc, "open", r.target);
  // Only the file looked at is written over, never one given its name since.
  if (!SameFile(before, r.info)) return r.Undo(kAccessDenied, "open", r.target);
  if (int rc = out->Reserve(r.length)) return r.Undo(rc, "reserve space for", r.target);
  // Where the space could only be taken by writing zeros, the target has
  // changed already.
  const bool grown = out->Info(&after) != kDosOk || after.size != before.size;
  Copied done;
  if (int rc = out->CopyFrom(in, &done)) {
    const std::string_view name = done.reading ? r.new_text : r.target;
    const std::string_view what = done.reading ? "read" : "write";
    return grown || done.bytes > 0 ? r.Fail(rc, what, name) : r.Undo(rc, what, name);
  }
  // Cut to length once the whole text is in, and on the disk before the
  // mark goes.
  if (int rc = out->Truncate(r.length)) return r.Fail(rc, "write", r.target);
  if (int rc = out->Sync()) return r.Fail(rc, "write", r.target);
  if (int rc = out->Close()) return r.Fail(rc, "close", r.target);
  return kDosOk;
}

// The new text's file goes last, after the mark: a mark never stands
// without it.
int Finish(Replacement& r, DiskFile& in, bool drop_mark) {
  if (int rc = in.Close()) return r.Fail(rc, "close", r.new_text);
  if (drop_mark && !r.mark.empty())
    if (int rc = r.disk.Erase(r.at, r.mark)) return r.Fail(rc, "erase", r.mark);
  if (int rc = r.disk.Erase(r.at, r.new_text)) return r.Fail(rc, "erase", r.new_text);
  return kDosOk;
}

}  // namespace

std::string NewTextName(Disk& disk, std::string_view at, std::string_view target,
                        std::string_view work) {
  std::string real;
  if (disk.RealName(at, target, &real) != kDosOk) real = std::string(target);
  FileInfo target_info, work_info;
  if (disk.StatTarget(at, real, &target_info) != kDosOk || target_info.kind != FileKind::kRegular ||
      disk.Stat(at, work, &work_info) != kDosOk || work_info.device == target_info.device)
    return std::string(work);
  return BesideName(real);
}

int ReplaceFile(Disk& disk, std::string_view at, std::string_view target, std::string_view new_text,
                std::string_view mark, std::string* where, KnownFiles known) {
  Replacement r{disk, at, new_text, mark, {}, {}, {}, {}, 0, false, false, where, known};
  FileInfo info;
  r.marked = !mark.empty() && disk.Stat(at, mark, &info) == kDosOk;
  if (disk.RealName(at, target, &r.target) != kDosOk) r.target = std::string(target);
  const bool there = disk.StatTarget(at, r.target, &r.info) == kDosOk;
  // Another file in the target's place by now is left alone, and so is
  // what its name leads to.
  if (known.target != nullptr && (!there || !SameFile(r.info, *known.target)))
    return r.Fail(kAccessDenied, "open", target);
  r.plain = there && r.info.kind == FileKind::kRegular;
  r.beside = BesideName(r.target);
  // A copy under way is finished by copying, never by a move, so that its
  // new text stays until the mark is gone.
  if (!r.marked && r.plain && Movable(r)) return Move(r);
  // A new text written beside the target is never copied onto itself nor
  // written over the target (no mark names it): it stays, the target too.
  if (r.beside == new_text) return r.Fail(kAccessDenied, "rename", new_text);

  std::unique_ptr<DiskFile> in, copy;
  if (int rc = OpenNewText(r, &in)) return rc;
  int rc;
  if (MakeCopyBeside(r, &copy)) {
    rc = CopyBeside(r, *in, *copy);
  } else if (r.plain) {
    rc = WriteOver(r, *in);
  } else {
    rc = WriteInto(r, *in);
  }
  if (rc != kDosOk) return rc;
  return Finish(r, *in, r.marked || (r.plain && !copy));
}
