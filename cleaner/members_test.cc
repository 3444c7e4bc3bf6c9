// Member tables read from memory images of zips and ARC/PAK archives made
// byte by byte, and the comparison of a rebuilt table with the old one.
#include "cleaner/members.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "cleaner/rebuild_check.h"
#include "tests/archive_util.h"

namespace {

using crafted::ZipMember;

// Reads a zip image that is meant to be good. EXPECT is used because ASSERT cannot return from a
// function with a value; after a failure the table comes back as it is, so callers check the
// member count before they index.
MemberTable ZipTable(const std::string& bytes) {
  MemoryBytes file(bytes);
  MemberTable t;
  std::string why;
  EXPECT_TRUE(ReadZipMembers(file, &t, &why)) << why;
  return t;
}

TEST(ReadZipMembers, RawNamesSizesCheckSumsTimesAndKinds) {
  // Bytes above 127 are a DOS code page's letters and must come back unchanged, not recoded to
  // UTF-8.
  const std::string cp437 = "\x80\x81\x82\xe1\xfe.TXT";
  // The length is given because a plain literal would end at the NUL; the name has to keep all
  // three bytes.
  const std::string with_nul = std::string("a\0b", 3);
  const std::string zip = crafted::Zip({
      {"SUB/", "", crafted::kDir},
      {"SUB/A.TXT", "hello", crafted::kFile, 0x6001, 0x1821},  // 12:00:02, 1 Jan 1992
      {"lnk", "SUB/A.TXT", crafted::kLink},
      {cp437, "dos", crafted::kFile, 0x0000, 0x0021, true},
      {"RO.TXT", "r", 0100444, 0x6000, 0x5a21, true},
      {"DIR", "", crafted::kDir, 0x6000, 0x5a21, true},
      {with_nul, "z"},
  });
  const MemberTable t = ZipTable(zip);
  ASSERT_EQ(t.members.size(), 7u);
  EXPECT_EQ(t.format, ArchiveFormat::kZip);
  // Rows stand in the archive's order. A link's size and check sum are those of its target text, 9
  // bytes for "SUB/A.TXT". "DIR" is a folder by its attributes, with no slash in its name. Members
  // made without a time expect 0x6000 and 0x5a21.
  struct Row {
    std::string name;
    MemberKind kind;
    std::uint64_t size;
    std::uint32_t crc;
    std::uint16_t time, date;
  } const rows[] = {
      {"SUB/", MemberKind::kFolder, 0, 0, 0x6000, 0x5a21},
      {"SUB/A.TXT", MemberKind::kFile, 5, crafted::Crc32("hello"), 0x6001, 0x1821},
      {"lnk", MemberKind::kLink, 9, crafted::Crc32("SUB/A.TXT"), 0x6000, 0x5a21},
      {cp437, MemberKind::kFile, 3, crafted::Crc32("dos"), 0x0000, 0x0021},
      {"RO.TXT", MemberKind::kFile, 1, crafted::Crc32("r"), 0x6000, 0x5a21},
      {"DIR", MemberKind::kFolder, 0, 0, 0x6000, 0x5a21},
      {with_nul, MemberKind::kFile, 1, crafted::Crc32("z"), 0x6000, 0x5a21},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Member& m = t.members[i];
    SCOPED_TRACE(ShownName(rows[i].name));
    EXPECT_EQ(m.name, rows[i].name);
    EXPECT_EQ(m.kind, rows[i].kind);
    EXPECT_EQ(m.size, rows[i].size);
    EXPECT_EQ(m.crc, rows[i].crc);
    EXPECT_EQ(m.time, rows[i].time);
    EXPECT_EQ(m.date, rows[i].date);
  }
  // The link's 9 bytes count and the folders add nothing: 19 in all.
  EXPECT_EQ(t.unpacked_size, 5u + 9 + 3 + 1 + 1);
}

// The time fields come as stored whatever the local zone makes of them:
// 02:30 on the day clocks go forward does not exist in Central Europe.
TEST(ReadZipMembers, TimeFieldsAsStoredInAnyZone) {
  const char* old = std::getenv("TZ");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // 02:30:00 packs to 5056 and 31 March 2024 to 22655. That is the last Sunday of March, when this
  // zone jumps from 02:00 to 03:00, so a trip through local time would shift the hour.
  const std::uint16_t time = 2 << 11 | 30 << 5, date = (2024 - 1980) << 9 | 3 << 5 | 31;
  const MemberTable t = ZipTable(crafted::Zip({{"gap.txt", "x", crafted::kFile, time, date}}));
  // The zone is put back before the assertions, as a failing ASSERT leaves the test at once and
  // later tests would run in the wrong zone. An unset TZ is unset again, since an empty one means
  // something else.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  ASSERT_EQ(t.members.size(), 1u);
  EXPECT_EQ(t.members[0].time, time);
  EXPECT_EQ(t.members[0].date, date);
}

TEST(ReadZipMembers, DeclaredSizesAreSummedAsTheDirectorySaysEvenInZip64) {
  // 2^50 does not fit the 32-bit size field, so the size has to come from the Zip64 extra field.
  // The member's real data is four bytes: the sum goes by what is declared, not by what is there.
  const std::uint64_t huge = std::uint64_t{1} << 50;
  const MemberTable t = ZipTable(crafted::Zip(
      {{"bomb.bin", "tiny", crafted::kFile, 0x6000, 0x5a21, false, huge}, {"small.txt", "s"}}));
  ASSERT_EQ(t.members.size(), 2u);
  EXPECT_EQ(t.members[0].size, huge);
  EXPECT_EQ(t.unpacked_size, huge + 1);
}

TEST(ReadZipMembers, DamagedOrNoZip) {
  const std::string good = crafted::Zip({{"a.txt", "aaaa"}, {"b.txt", "bb"}});
  // The end record takes 22 bytes when the archive has no comment, so it starts here; the edits
  // below are placed from this point.
  const std::size_t end = good.size() - 22;
  std::string cd_outside = good;
  cd_outside[end + 16] = '\x7f';  // the directory's offset far past the end
  std::string cut_cd = good;
  // The end record still states the old size of the directory, so what it says no longer agrees
  // with the bytes.
  cut_cd.erase(end - 10, 10);  // the directory loses its last bytes
  std::string bad_record = good;
  // The first "PK\1\2" is the mark of the first directory record; local headers carry another mark
  // and are left alone.
  bad_record[good.find("PK\1\2")] = 'X';
  const struct {
    const char* row;
    std::string bytes;
    const char* reason;
  } rows[] = {
      {"empty", "", "too short"},
      {"text", "just some text that is no archive at all", "no end record"},
      {"directory outside", cd_outside, "outside the file"},
      {"directory cut", cut_cd, "damaged"},
      {"record mark", bad_record, "cut short"},
      {"local header only", good.substr(0, 40), "no end record"},
  };
  for (const auto& r : rows) {
    MemoryBytes file(r.bytes);
    MemberTable t;
    std::string why;
    EXPECT_FALSE(ReadZipMembers(file, &t, &why)) << r.row;
    // A part of the reason is enough, but it must be the right one: a damaged zip refused for some
    // other cause fails the row.
    EXPECT_NE(why.find(r.reason), std::string::npos) << r.row << ": " << why;
  }
}

TEST(ReadArcMembers, HeadersOfEveryKindAndPaksTrailingRecordsIgnored) {
  std::string arc = crafted::Arc({{"ONE.TXT", "first"}, {"TWO.DAT", std::string(300, 'x')}});
  // The archive ends in two bytes, mark 26 and method 0; both go so that reading runs on into the
  // members added below.
  arc.pop_back();
  arc.pop_back();  // the end mark, for more members after
  // Method 1: the old stored form, 25-byte header without the unpacked size.
  arc += '\x1a';
  arc += '\x01';
  // The name field is always 13 bytes, so the seven letters are followed by six NULs.
  std::string name = "OLD.TXT";
  name.resize(13, '\0');
  arc += name;
  // The packed size. Method 1 has no separate unpacked size, so this 3 must also come out as the
  // member's size.
  crafted::Put32(arc, 3);
  // The header holds the date before the time, the other way round from a zip's fields.
  crafted::Put16(arc, 0x1821);
  crafted::Put16(arc, 0x6001);
  crafted::Put16(arc, crafted::Crc16("old"));
  arc += "old";
  // An information record (ARC 6's comments) is no member.
  arc += '\x1a';
  arc += '\x14';
  std::string info = "COMMENT";
  info.resize(13, '\0');
  arc += info;
  // The record's data length: the reader needs it to step over "note" and find the next mark,
  // though it lists no member.
  crafted::Put32(arc, 4);
  crafted::Put16(arc, 0);
  crafted::Put16(arc, 0);
  crafted::Put16(arc, 0);
  // Method 20 is above 1, so the header has the unpacked size as well; left out, "note" would be
  // taken for it.
  crafted::Put32(arc, 4);
  arc += "note";
  arc += "\x1a";
  // Added as a char, since a NUL in a string literal would end it and nothing would be appended.
  arc += '\0';
  // These bytes do not begin with mark 26, so a reader that went on past the end mark would fail
  // on them.
  arc += "\xfe\x01PAK comments and paths that follow the end mark";

  MemoryBytes file(arc);
  MemberTable t;
  std::string why;
  ASSERT_TRUE(ReadArcMembers(file, &t, &why)) << why;
  EXPECT_EQ(t.format, ArchiveFormat::kArc);
  // Three, not four: the information record is stepped over and OLD.TXT before it is still found.
  ASSERT_EQ(t.members.size(), 3u);
  EXPECT_EQ(t.members[0].name, "ONE.TXT");
  EXPECT_EQ(t.members[0].size, 5u);
  EXPECT_EQ(t.members[0].crc, crafted::Crc16("first"));
  EXPECT_EQ(t.members[0].date, 0x5a21);
  EXPECT_EQ(t.members[0].time, 0x6000);
  EXPECT_EQ(t.members[1].name, "TWO.DAT");
  EXPECT_EQ(t.members[1].size, 300u);
  EXPECT_EQ(t.members[2].name, "OLD.TXT");
  EXPECT_EQ(t.members[2].size, 3u);
  EXPECT_EQ(t.members[2].date, 0x1821);
  EXPECT_EQ(t.members[2].time, 0x6001);
  // 5 + 300 + 3; the four bytes of the information record are not counted.
  EXPECT_EQ(t.unpacked_size, 308u);
}

TEST(ReadArcMembers, PackedMembersDeclareTheirUnpackedSize) {
  // 202 bytes that pack well, so the packed and unpacked sizes differ and taking the wrong field
  // would show.
  const std::string runs = std::string(200, 'a') + "bc";
  const std::string arc = crafted::Arc({{"CRUSH.TXT", runs, crafted::kCrushed}});
  MemoryBytes file(arc);
  MemberTable t;
  std::string why;
  ASSERT_TRUE(ReadArcMembers(file, &t, &why)) << why;
  ASSERT_EQ(t.members.size(), 1u);
  EXPECT_EQ(t.members[0].size, runs.size());
}

TEST(ReadArcMembers, Damaged) {
  const std::string good = crafted::Arc({{"A.TXT", "aaaa"}, {"B.TXT", "bb"}});
  std::string long_name = good;
  // Bytes 2 to 14 are the first member's whole name field; filled up, it has no NUL to end the
  // name.
  for (int i = 2; i < 15; ++i) long_name[i] = 'N';
  std::string huge = good;
  // The packed size starts at byte 15, low byte first, so byte 18 is its highest: 0x7f there makes
  // it over two thousand million bytes.
  huge[15 + 3] = '\x7f';  // a packed size past the end
  // "no end mark" drops the last two bytes, so after B.TXT the reader looks for a header and finds
  // the file's end. "header cut" stops at byte 20, in the date field of the first header.
  const struct {
    const char* row;
    std::string bytes;
    const char* reason;
  } rows[] = {
      {"empty", "", "no ARC or PAK archive"},
      {"zip", crafted::Zip({{"a", "a"}}), "no ARC or PAK archive"},
      {"no end mark", good.substr(0, good.size() - 2), "no member header"},
      {"header cut", good.substr(0, 20), "cut short in a member header"},
      {"name without end", long_name, "without its end"},
      {"member cut", huge, "is cut short"},
  };
  for (const auto& r : rows) {
    MemoryBytes file(r.bytes);
    MemberTable t;
    std::string why;
    EXPECT_FALSE(ReadArcMembers(file, &t, &why)) << r.row;
    EXPECT_NE(why.find(r.reason), std::string::npos) << r.row << ": " << why;
  }
}

// The same member in both forms: the table's format tells which reader was chosen, and the name
// shows that it read the whole archive.
TEST(ReadEmbeddedMembers, ArcOrZipByItsFirstByte) {
  const struct {
    const char* row;
    std::string bytes;
    ArchiveFormat format;
  } rows[] = {
      {"arc", crafted::Arc({{"IN.TXT", "i"}}), ArchiveFormat::kArc},
      {"zip", crafted::Zip({{"IN.TXT", "i"}}), ArchiveFormat::kZip},
  };
  for (const auto& r : rows) {
    MemoryBytes file(r.bytes);
    MemberTable t;
    std::string why;
    ASSERT_TRUE(ReadEmbeddedMembers(file, &t, &why)) << r.row << ": " << why;
    EXPECT_EQ(t.format, r.format) << r.row;
    ASSERT_EQ(t.members.size(), 1u) << r.row;
    EXPECT_EQ(t.members[0].name, "IN.TXT") << r.row;
  }
}

TEST(FileCrc32, OfTheWholeFile) {
  std::string big;
  // The cast keeps the low eight bits of i * 7. At 600,000 bytes, a file read in pieces has to
  // carry the check sum from one piece to the next.
  for (int i = 0; i < 600000; ++i) big += static_cast<char>(i * 7);
  for (const std::string& bytes : {std::string(), std::string("hello"), big}) {
    MemoryBytes file(bytes);
    // Starts at 1 because an empty file's CRC-32 is 0: a result that was not written would
    // otherwise pass for a right one.
    std::uint32_t crc = 1;
    std::string why;
    ASSERT_TRUE(FileCrc32(file, &crc, &why)) << why;
    EXPECT_EQ(crc, crafted::Crc32(bytes)) << bytes.size();
  }
}

TEST(ShownName, ControlBytesCannotBreakALine) {
  // Byte 0x80 stays as it is, for only bytes below 32 and 127 are spelled out. The "b" after
  // "\x0a" is the name's own letter, not a third digit.
  EXPECT_EQ(ShownName("a\nb\x7f\x80.TXT"), "a\\x0ab\\x7f\x80.TXT");
}

// The comparison: an old zip, its converted embedded archives, and the
// rebuilt zip as one test row each.
Member File(std::string name, std::uint64_t size, std::uint32_t crc, std::uint16_t time = 0x6000,
            std::uint16_t date = 0x5a21, MemberKind kind = MemberKind::kFile) {
  Member m;
  m.name = std::move(name);
  m.kind = kind;
  m.size = size;
  m.crc = crc;
  m.time = time;
  m.date = date;
  return m;
}
// Size, check sum and times are all 0, which does not matter to the comparison: folder entries may
// come and go.
Member Folder(std::string name) { return File(std::move(name), 0, 0, 0, 0, MemberKind::kFolder); }

// Only the format and the members are filled in; unpacked_size stays 0, so these rows say nothing
// about it.
MemberTable Table(std::vector<Member> members, ArchiveFormat format = ArchiveFormat::kZip) {
  MemberTable t;
  t.format = format;
  t.members = std::move(members);
  return t;
}

TEST(CompareMembers, EveryDifferenceNamedAndTheRestAllowed) {
  const MemberTable old = Table({
      Folder("SUB/"),
      File("SUB/A.TXT", 10, 0xaaaa, 0x6001, 0x1821),
      File("B.TXT", 5, 0xbbbb),
      File("lnk", 5, 0xcccc, 0x6000, 0x5a21, MemberKind::kLink),
      File("SUB/X.ARC", 700, 0x1234),
  });
  // The old name, the new name, and the size and check sum of the zip that was made and checked.
  // The rebuilt zip must hold exactly that one under the new name.
  const std::vector<ConvertedArchive> converted = {{"SUB/X.ARC", "SUB/X.ZIP", 900, 0x9999}};
  // SUB/ is left out here and the row "the same" still passes: a lost folder entry is no
  // difference. Positions 0 to 3 are the ones the helpers below change.
  const std::vector<Member> same = {
      File("SUB/A.TXT", 10, 0xaaaa, 0x6001, 0x1821), File("B.TXT", 5, 0xbbbb),
      File("lnk", 5, 0xcccc, 0x6000, 0x5a21, MemberKind::kLink),
      File("SUB/X.ZIP", 900, 0x9999, 0x1111, 0x2222),  // dated as the run dates it
  };
  // Each helper changes a fresh copy of `same`, so a row differs from the good zip in one place.
  auto with = [&](std::size_t at, Member m) {
    std::vector<Member> v = same;
    v[at] = std::move(m);
    return v;
  };
  auto plus = [&](Member m) {
    std::vector<Member> v = same;
    v.push_back(std::move(m));
    return v;
  };
  auto without = [&](std::size_t at) {
    std::vector<Member> v = same;
    // The cast is there because iterator arithmetic takes a signed distance.
    v.erase(v.begin() + static_cast<long>(at));
    return v;
  };
  const struct {
    const char* row;
    std::vector<Member> rebuilt;
    // Only the first difference is spelled out and the rest are counted. "B.TXT" turned into
    // "b.txt" is one member missing and one added, hence "(and 1 more)". Members are matched one
    // to one, so a second "B.TXT" counts as added.
    std::string differs;  // empty: the same
  } rows[] = {
      {"the same", same, ""},
      {"folder entries added, in any order",
       {Folder("SUB/"), Folder("NEW/"), same[3], same[2], same[1], same[0]},
       ""},
      {"a member missing", without(1), "\"B.TXT\" is missing"},
      {"another size", with(0, File("SUB/A.TXT", 11, 0xaaaa, 0x6001, 0x1821)),
       "\"SUB/A.TXT\" was 10 bytes and is 11"},
      {"another check sum", with(0, File("SUB/A.TXT", 10, 0xaaab, 0x6001, 0x1821)),
       "\"SUB/A.TXT\" has another check sum"},
      {"another time", with(0, File("SUB/A.TXT", 10, 0xaaaa, 0x6000, 0x1821)),
       "\"SUB/A.TXT\" has another date or time"},
      {"another date", with(1, File("B.TXT", 5, 0xbbbb, 0x6000, 0x5a22)),
       "\"B.TXT\" has another date or time"},
      {"a link became a file", with(2, File("lnk", 5, 0xcccc)), "\"lnk\" was a link and is a file"},
      {"a member added", plus(File("C.TXT", 1, 1)), "\"C.TXT\" was added"},
      {"a name recoded", with(1, File("b.txt", 5, 0xbbbb)), "\"B.TXT\" is missing (and 1 more)"},
      {"twice the same", plus(File("B.TXT", 5, 0xbbbb)), "\"B.TXT\" was added"},
      {"the zip made of an embedded archive missing", without(3),
       "\"SUB/X.ZIP\" is missing (the zip made of \"SUB/X.ARC\")"},
      {"the embedded archive kept instead", with(3, File("SUB/X.ARC", 700, 0x1234)),
       "\"SUB/X.ZIP\" is missing (the zip made of \"SUB/X.ARC\") (and 1 more)"},
      {"another zip than the one checked", with(3, File("SUB/X.ZIP", 900, 0x9998)),
       "\"SUB/X.ZIP\" has another check sum"},
      {"a control character in a name is shown", plus(File("new\nline", 1, 1)),
       "\"new\\x0aline\" was added"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(CompareMembers(old, converted, Table(r.rebuilt)), r.differs) << r.row;
}

TEST(CompareMembers, AnEmbeddedArchivesListGivesNamesAndSizesOnly) {
  // An ARC table holds CRC-16 sums, which cannot be set against a zip's CRC-32. The first row
  // therefore passes with another check sum and another date for ONE.TXT, while its size must
  // still agree.
  const MemberTable arc =
      Table({File("ONE.TXT", 5, 0x11, 0x1, 0x2), File("IN.PAK", 40, 0x22)}, ArchiveFormat::kArc);
  // For the nested zip the check sum is known from its own conversion, so it is compared even
  // here: 0x78 against 0x77 is a difference.
  const std::vector<ConvertedArchive> converted = {{"IN.PAK", "IN.ZIP", 60, 0x77}};
  const struct {
    const char* row;
    std::vector<Member> made;
    std::string differs;
  } rows[] = {
      {"same names and sizes", {File("ONE.TXT", 5, 0x99999999), File("IN.ZIP", 60, 0x77)}, ""},
      {"another size",
       {File("ONE.TXT", 4, 0x11), File("IN.ZIP", 60, 0x77)},
       "\"ONE.TXT\" was 5 bytes and is 4"},
      {"a nested zip other than the one checked",
       {File("ONE.TXT", 5, 0x11), File("IN.ZIP", 60, 0x78)},
       "\"IN.ZIP\" has another check sum"},
      {"a name that came out otherwise",
       {File("one.txt", 5, 0x11), File("IN.ZIP", 60, 0x77)},
       "\"ONE.TXT\" is missing (and 1 more)"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(CompareMembers(arc, converted, Table(r.made)), r.differs) << r.row;
}

}  // namespace

namespace {

// What real DOS tools stored: times no file can carry, which the unpacker
// gives the file as the instant they add up to, and volume labels, which
// it leaves out. The check allows exactly that.
TEST(CompareMembers, ImpossibleDosTimesAndVolumeLabels) {
  // The year counts from 1980 in the top seven bits and the day sits in the lowest five, so adding
  // 1 gives the next day.
  constexpr std::uint16_t k1994_03_07 = (14 << 9) | (3 << 5) | 7, k1994_03_08 = k1994_03_07 + 1;
  auto at = [](int h, int m, int s) {
    // Seconds are stored halved, so 62 becomes 31, the most five bits can hold. Minute 60 and hour
    // 24 also fit their fields, though no clock shows them.
    return static_cast<std::uint16_t>(h << 11 | m << 5 | s / 2);
  };
  Member label = File("DISK1", 0, 0, at(1, 0, 0), k1994_03_07);
  label.volume_label = true;
  const MemberTable old = Table({
      label,
      File("A.TXT", 5, 0xa, at(13, 15, 62), k1994_03_07),
      File("B.TXT", 5, 0xb, at(2, 60, 0), k1994_03_07),
      File("C.TXT", 5, 0xc, at(24, 0, 0), k1994_03_07),
  });
  // Each time carried over: 13:15:62 becomes 13:16:02, 2:60 becomes 3:00, and 24:00 becomes
  // midnight of the next day, which changes the date too.
  const std::vector<Member> unpacked = {
      File("A.TXT", 5, 0xa, at(13, 16, 2), k1994_03_07),
      File("B.TXT", 5, 0xb, at(3, 0, 0), k1994_03_07),
      File("C.TXT", 5, 0xc, at(0, 0, 0), k1994_03_08),
  };
  auto with = [&](std::size_t i, Member m) {
    std::vector<Member> v = unpacked;
    v[i] = std::move(m);
    return v;
  };
  // A label that does come through is no added member, and then there is nothing to note.
  std::vector<Member> label_kept = unpacked;
  label_kept.push_back(label);
  const std::string left_out = "volume label \"DISK1\" left out";
  const struct {
    const char* row;
    std::vector<Member> rebuilt;
    std::string differs;
    std::vector<std::string> notes;
  } rows[] = {
      {"as the unpacker gives them, the label left out", unpacked, "", {left_out}},
      {"the label kept", label_kept, "", {}},
      {"the raw fields themselves",
       with(0, File("A.TXT", 5, 0xa, at(13, 15, 62), k1994_03_07)),
       "",
       {left_out}},
      {"62 seconds is not the minute's 0 seconds",
       with(0, File("A.TXT", 5, 0xa, at(13, 16, 0), k1994_03_07)),
       "\"A.TXT\" has another date or time",
       {left_out}},
      {"hour 24 is the next day, not the same day's midnight",
       with(2, File("C.TXT", 5, 0xc, at(0, 0, 0), k1994_03_07)),
       "\"C.TXT\" has another date or time",
       {left_out}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.row);
    // Filled beforehand to see that the comparison empties the list: the row "the label kept"
    // expects no notes at all.
    std::vector<std::string> notes = {"left from before"};
    EXPECT_EQ(CompareMembers(old, {}, Table(r.rebuilt), &notes), r.differs);
    EXPECT_EQ(notes, r.notes);
    // Asked again without a list: the notes are optional, and leaving them out must not change the
    // verdict.
    EXPECT_EQ(CompareMembers(old, {}, Table(r.rebuilt)), r.differs);
  }
  // Only a label may go missing: the same member as a file is missing.
  Member file = label;
  // Everything else stays as in the label, empty data included, so the flag alone decides that its
  // loss counts.
  file.volume_label = false;
  std::vector<std::string> notes;
  EXPECT_EQ(CompareMembers(Table({file}), {}, Table({}), &notes), "\"DISK1\" is missing");
  EXPECT_TRUE(notes.empty());
}

// A label is a DOS-made entry with attribute 0x08 and no data; a Unix-made
// entry or one that holds data is none.
TEST(ReadZipMembers, VolumeLabelsAndWhatCarriesNoFileData) {
  // Makes a member as DOS would write it; the host matters, since only then are the attributes
  // read as DOS ones.
  auto dos = [](std::string name, std::string data, std::uint8_t attributes) {
    ZipMember m{std::move(name), std::move(data)};
    m.host = crafted::kMadeOnDos;
    m.dos_attributes = attributes;
    return m;
  };
  ZipMember unix_made{"UNIX", ""};
  // The same bit value, but in a Unix mode, where it is the group's execute permission and has
  // nothing to do with labels.
  unix_made.mode = crafted::kFile | 0x08;
  ZipMember commented = dos("NOTE.TXT", "n", 0x20);
  commented.comment = "a member comment";
  // A two-byte id, a two-byte length of 4 and four bytes of data. The 8 is needed because the
  // literal contains NULs and would otherwise be cut at the first.
  commented.extra = std::string(
      "\x09\x00\x04\x00"
      "OS/2",
      8);  // another host's extra field
  commented.internal_attributes = 1;
  // 0x28 is the label bit with the archive bit beside it, so the bit is tested and not the whole
  // value. "FULL" has the bit as well, but its four bytes of data make it a file.
  const MemberTable t = ZipTable(
      crafted::Zip({dos("DISK1", "", 0x28), dos("FULL", "data", 0x08), unix_made, commented}));
  ASSERT_EQ(t.members.size(), 4u);
  EXPECT_TRUE(t.members[0].volume_label);
  EXPECT_FALSE(t.members[1].volume_label);
  EXPECT_FALSE(t.members[2].volume_label);
  EXPECT_FALSE(t.members[3].volume_label);
  // The comment and the extra field lengthen the directory record without changing what is read
  // from it.
  EXPECT_EQ(t.members[3].name, "NOTE.TXT");
  EXPECT_EQ(t.members[3].crc, crafted::Crc32("n"));
}

}  // namespace

namespace {

// A zip of no members has an empty central directory: nothing is read
// into a buffer of no bytes.
TEST(ReadZipMembers, AnArchiveOfNoMembers) {
  // ZipTable also expects the read to succeed: a zip with no members is good, unlike the file of
  // no bytes that is refused as too short.
  const MemberTable t = ZipTable(crafted::Zip({}));
  EXPECT_TRUE(t.members.empty());
  EXPECT_EQ(t.unpacked_size, 0u);
}

}  // namespace
