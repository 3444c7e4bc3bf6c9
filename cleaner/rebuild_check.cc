/*
 * Compares the member table of an old archive with that of the rebuilt one and describes the first
 * difference, with a count of the others; an empty text means they agree. Each old file or link is
 * turned into what it should now be, a converted archive taking its zip's name, size and CRC, and
 * is paired with an unused rebuilt member of that name. Rebuilt members left unpaired count as
 * added. Folders are ignored on both sides.
 */
#include "cleaner/rebuild_check.h"

#include <string_view>
#include <unordered_map>

#include "core/dos_stamp.h"

namespace {

std::string Quoted(std::string_view name) { return "\"" + ShownName(name) + "\""; }

const char* KindName(MemberKind k) { return k == MemberKind::kLink ? "a link" : "a file"; }

// What differs between the member `want` and the member `got` of the same
// name; empty when nothing does.
std::string Differs(const Member& want, const Member& got, bool full, bool converted) {
  const std::string name = Quoted(want.name);
  // Only link against non-link is told apart. The checks run in order and the first that fails is
  // reported, so a member gives one difference at most.
  if ((want.kind == MemberKind::kLink) != (got.kind == MemberKind::kLink))
    return name + " was " + KindName(want.kind) + " and is " + KindName(got.kind);
  if (want.size != got.size)
    return name + " was " + std::to_string(want.size) + " bytes and is " + std::to_string(got.size);
  // The old CRC counts only when the old archive is a zip; a converted member is always checked,
  // as its expected CRC is that of the new zip.
  if ((full || converted) && want.crc != got.crc) return name + " has another check sum";
  if (full && !converted &&
      dos_stamp::Normal(want.date, want.time) != dos_stamp::Normal(got.date, got.time))
    return name + " has another date or time";
  return {};
}

}  // namespace

std::string CompareMembers(const MemberTable& old, const std::vector<ConvertedArchive>& converted,
                           const MemberTable& rebuilt) {
  // For callers that do not want the notes, which are dropped here.
  std::vector<std::string> notes;
  return CompareMembers(old, converted, rebuilt, &notes);
}

std::string CompareMembers(const MemberTable& old, const std::vector<ConvertedArchive>& converted,
                           const MemberTable& rebuilt, std::vector<std::string>* notes) {
  notes->clear();
  const bool full = old.format == ArchiveFormat::kZip;
  // The keys of both maps are views into `converted` and `rebuilt`, so neither may change while
  // the maps are in use.
  std::unordered_map<std::string_view, const ConvertedArchive*> made_of;
  for (const ConvertedArchive& c : converted) made_of.emplace(c.old_name, &c);
  // Every file and link of the rebuilt archive, by name; each matched once.
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < rebuilt.members.size(); ++i)
    if (rebuilt.members[i].kind != MemberKind::kFolder)
      by_name[rebuilt.members[i].name].push_back(i);
  std::vector<bool> matched(rebuilt.members.size(), false);

  std::string first;
  std::size_t count = 0;
  // Keeps the first text only but counts every call.
  auto note = [&](std::string what) {
    if (count++ == 0) first = std::move(what);
  };
  std::size_t found_converted = 0;
  for (const Member& m : old.members) {
    if (m.kind == MemberKind::kFolder) continue;
    Member want = m;
    auto c = made_of.find(m.name);
    const bool is_converted = c != made_of.end();
    if (is_converted) {
      ++found_converted;
      want.name = c->second->zip_name;
      want.kind = MemberKind::kFile;
      want.size = c->second->zip_size;
      want.crc = c->second->zip_crc;
    }
    auto at = by_name.find(want.name);
    // The member count serves as "not found". Among members of the same name the lowest unmatched
    // index is taken, so two old members never share one rebuilt member.
    std::size_t index = rebuilt.members.size();
    if (at != by_name.end())
      for (std::size_t i : at->second)
        if (!matched[i]) {
          index = i;
          break;
        }
    // A label is excused only when it is missing; one that is present is compared like other
    // members.
    if (index == rebuilt.members.size() && m.volume_label && !is_converted) {
      notes->push_back("volume label " + Quoted(m.name) + " left out");
      continue;
    }
    if (index == rebuilt.members.size()) {
      note(Quoted(want.name) + " is missing" +
           (is_converted ? " (the zip made of " + Quoted(m.name) + ")" : ""));
      continue;
    }
    matched[index] = true;
    std::string d = Differs(want, rebuilt.members[index], full, is_converted);
    if (!d.empty()) note(std::move(d));
  }
  // With two converted archives and only one met among the old members, the counts 1 and 2 differ
  // and this is noted.
  if (found_converted != converted.size()) note("a converted archive is not in the old one");
  for (std::size_t i = 0; i < rebuilt.members.size(); ++i)
    if (rebuilt.members[i].kind != MemberKind::kFolder && !matched[i])
      note(Quoted(rebuilt.members[i].name) + " was added");
  // Three differences give the first one followed by "(and 2 more)".
  if (count > 1) first += " (and " + std::to_string(count - 1) + " more)";
  return first;
}
