/*
 * Reports what a run would do to each listed zip by reading it in place. RunDryEntries gives each
 * path to a fresh DryCheck, whose Run goes from the member table to the free-space check, the
 * members' data and last the embedded archives; a failure before that last stage ends the check.
 * ReadAll has to come before CheckEmbedded, because it fills the embedded_ list that CheckEmbedded
 * walks. The outcomes are counted into the tally, which decides the exit code.
 */
#include "cleaner/dryrun.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cleaner/account.h"
#include "cleaner/failure.h"
#include "cleaner/lines.h"
#include "cleaner/members.h"
#include "cleaner/pathstyle.h"
#include "core/cp437.h"
#include "core/keys.h"
#include "host/archive_disk.h"

namespace {

// An embedded archive bigger than this is not read into memory: it is
// named, and its headers are left for the run.
constexpr std::uint64_t kMostInMemory = 64u << 20;

// Only `name` is lowered, so `ending` must be given in lower case: "A.ZIP" matches ".zip". The
// length test comes first because the unsigned subtraction would wrap for a shorter name.
bool EndsWith(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() &&
         LowerStr(Text(name.substr(name.size() - ending.size()))) == ending;
}

bool IsEmbeddedName(std::string_view name) {
  return EndsWith(name, ".arc") || EndsWith(name, ".pak");
}

// One embedded archive met in the zip's members: whether its bytes are
// wanted, and whether they came.
struct Embedded {
  std::string name;
  // `wanted` is false for an archive over kMostInMemory; `wanted` without `got` means the data
  // check passed but never handed its bytes over.
  bool wanted = false, got = false;
  std::string bytes;
};

class DryCheck {
 public:
  DryCheck(CleanerState& s, std::string_view path) : s_(s), path_(path) {}
  EntryOutcome Run();

 private:
  void Say(int color, const std::string& line) {
    s_.screen->TextColor(color);
    s_.screen->WriteLn(line);
    WriteLine(s_.run_log, line);
  }
  void Bad(const std::string& why) {
    Say(kLightRed, Cat("would note ", path_, " as bad: ", why));
    outcome_.bad = true;
  }
  bool ReadAll(ArchiveBytes& file, const MemberTable& table);
  void CheckEmbedded(const MemberTable& table);

  CleanerState& s_;
  const std::string path_;
  EntryOutcome outcome_;
  std::vector<Embedded> embedded_;
};

// The members' data read through; the embedded archives' bytes kept.
bool DryCheck::ReadAll(ArchiveBytes& file, const MemberTable& table) {
  // Listed before any data is read, so that an archive whose bytes never come is still reported.
  for (const Member& m : table.members)
    if (m.kind == MemberKind::kFile && IsEmbeddedName(m.name))
      embedded_.push_back({m.name, m.size <= kMostInMemory, false, {}});
  auto keep = [](const Member& m) { return IsEmbeddedName(m.name) && m.size <= kMostInMemory; };
  auto kept = [this](const Member& m, std::string bytes) {
    for (Embedded& e : embedded_) {
      // Names may repeat within a zip: the bytes go to the first wanted entry of that name still
      // without any, and `got` keeps a later delivery from overwriting them.
      if (e.name != m.name || !e.wanted || e.got) continue;
      e.bytes = std::move(bytes);
      e.got = true;
      break;
    }
  };
  std::string why;
  if (CheckZipData(file, table, keep, kept, &why)) return true;
  Bad(why);
  return false;
}

// Each embedded archive's headers, all .arc ones before the .pak ones as
// the run takes them; one whose zip would meet a name there already stays.
void DryCheck::CheckEmbedded(const MemberTable& table) {
  std::set<std::string> names;
  // Seeded with the zip's own members, then joined by each planned zip name, so if two embedded
  // archives give the same name, the first claims it and the second stays.
  for (const Member& m : table.members) names.insert(m.name);
  for (std::string_view kind : {".arc", ".pak"}) {
    for (const Embedded& e : embedded_) {
      if (!EndsWith(e.name, kind)) continue;
      const std::string zip = Cat(ZipBaseName(e.name), ".ZIP");
      if (!names.insert(zip).second) {
        Say(kLightMagenta, Cat("  ", ShownName(e.name), " would stay as it is: ", ShownName(zip),
                               " is there already"));
        continue;
      }
      // Counted as a conversion although its headers were not read, so archives nested inside it
      // are neither named nor counted.
      if (!e.got) {
        Say(kLightCyan,
            Cat("would convert embedded ", ShownName(e.name), " in ", path_,
                e.wanted ? " (its method is not read here)" : " (too big to read here)"));
        ++outcome_.embedded;
        continue;
      }
      MemoryBytes bytes(e.bytes);
      MemberTable list;
      std::string why;
      // A failure here ends only this walk: Run still reports the zip as rebuilt, with `bad` set
      // as well.
      if (!ReadEmbeddedMembers(bytes, &list, &why)) {
        Bad(Cat("embedded ", ShownName(e.name), ": ", why));
        return;  // the run leaves the rest of the level there too
      }
      Say(kLightCyan, Cat("would convert embedded ", ShownName(e.name), " in ", path_));
      ++outcome_.embedded;
      // Looks one level down, by name only. An .arc listing two .pak members adds three to the
      // count: itself and both of them.
      for (const Member& inner : list.members) {
        if (!IsEmbeddedName(inner.name)) continue;
        Say(kLightCyan, Cat("would convert embedded ", ShownName(inner.name), " in ",
                            ShownName(e.name), " (unpacked by the run)"));
        ++outcome_.embedded;
      }
    }
  }
}

EntryOutcome DryCheck::Run() {
  if (!EndsWith(path_, ".zip")) return outcome_;
  int error = 0;
  std::unique_ptr<ArchiveBytes> file = OpenArchiveFile(s_.here, path_, &error);
  MemberTable table;
  std::string why;
  if (!file) {
    Bad(Cat("cannot be opened (error ", std::to_string(error), ")"));
    return outcome_;
  }
  outcome_.before = file->Size();
  if (!ReadZipMembers(*file, &table, &why)) {
    Bad(Cat("member table unreadable: ", why));
    return outcome_;
  }
  std::uint64_t free = 0;
  // Free space counts only when the disk reports it. An exact fit passes: 5000 bytes to unpack
  // with 5000 free goes on.
  if (s_.disk->FreeSpace(s_.here.path, ".", &free) == kDosOk && table.unpacked_size > free) {
    Say(kYellow, Cat("would keep ", path_, ": it unpacks to ", std::to_string(table.unpacked_size),
                     " bytes, ", std::to_string(free), " are free"));
    outcome_.kind = EntryOutcome::kKept;
    return outcome_;
  }
  if (!ReadAll(*file, table)) return outcome_;
  CheckEmbedded(table);
  Say(kLightGreen, Cat("would rebuild ", path_));
  outcome_.kind = EntryOutcome::kRebuilt;
  return outcome_;
}

[[noreturn]] void EndDryRun(CleanerState& s) {
  if (s.settings.comment_in_use) Erase(s.here, Cat(s.settings.archiver_dir, kCommentName));
  WriteAccount(s);
  s.screen->KeepConsoleText();
  s.screen->ClrScr();
  Close(s.run_log);
  ShowBanner(s);
  NormalCursor(*s.screen);
  Stop(s, s.tally.bad > 0 ? 1 : 0);
}

}  // namespace

EntryOutcome CheckWithoutChange(CleanerState& s, std::string_view path) {
  return DryCheck(s, path).Run();
}

void RunDryEntries(CleanerState& s) {
  WriteLine(s.run_log, "dry run: nothing is changed");
  for (const ListedArchive& a : s.dry_list) {
    // Polled between archives, so Escape never cuts a check short; the summary then covers those
    // already done.
    if (s.keyboard->KeyPressed()) {
      s.last_key = s.keyboard->ReadKey();
      if (s.last_key == kEscKey) break;
    }
    ShowProgress(s, s.tally.finished + 1, a.path);
    CountEntry(s.tally, CheckWithoutChange(s, a.path));
  }
  EndDryRun(s);
}
