/*
 * Runs the directory search over a small fixed tree, on the host's disk and on the fake one, and
 * compares names and result codes with literal answers. SetUp plants files that differ in case,
 * dots and extension, beside a directory and two links whose names also match a zip mask. Most
 * cases go through Search, which makes one SearchRec pass from FindFirst to FindNext until a
 * nonzero code ends the loop. The others call FindFirst directly for the packed stamp or for its
 * code, which FindAny has to match.
 */
#include "host/dirsearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/clock.h"
#include "testing/disk_world.h"

namespace {

using V = std::vector<std::string>;

// The searches on the host's disk and on the fake one.
class DirSearchTest : public ::testing::TestWithParam<DiskWorld::Kind> {
 protected:
  void SetUp() override {
    for (const char* f : {"UPLOAD1.ZIP", "a.arc", "noext", ".hidden.zip", "b.ZIP"}) w.File(f, "x");
    // This directory and the two links below match "*.zip" by name, so a search that looked at
    // names alone would list them.
    w.Dir("dir.zip");
    w.File("dir.zip/inner.zip", "x");
    w.Link("link.zip", w / "a.arc");
    w.Link("dangling.zip", "/nonexistent");
  }

  // The names a search lists, and what its first call said.
  V Search(const std::string& mask, int* first_result = nullptr, NameFilter want = nullptr) {
    SearchRec rec;
    V names;
    int rc = FindFirst(w.at(), mask, rec, want);
    // Kept before the loop, which reuses rc and leaves it nonzero whatever the first call said.
    if (first_result) *first_result = rc;
    while (rc == 0) {
      names.push_back(rec.name);
      rc = FindNext(rec);
    }
    return names;
  }

  std::unique_ptr<DiskWorld> world_ = DiskWorld::Make(GetParam());
  // Bound to what world_ points to, so world_ has to be declared first: members are initialized in
  // the order of their declaration.
  DiskWorld& w = *world_;
};

TEST_P(DirSearchTest, ListsRegularFilesOnly) {
  // Names come in byte order: '.' before capitals, capitals before small letters. "*.*" takes
  // "noext" too, as in DOS, though it has no dot.
  EXPECT_EQ(Search(w / "*.*"), (V{".hidden.zip", "UPLOAD1.ZIP", "a.arc", "b.ZIP", "noext"}));
  EXPECT_EQ(Search(w / "*.zip"), (V{".hidden.zip", "UPLOAD1.ZIP", "b.ZIP"}));
  EXPECT_EQ(Search(w / "U*.ZIP"), (V{"UPLOAD1.ZIP"}));
  EXPECT_EQ(Search(w / "dir.zip/*.*"), (V{"inner.zip"}));
}

TEST_P(DirSearchTest, RelativeMaskSearchesTheGivenDirectory) {
  EXPECT_EQ(Search("*.arc"), V{"a.arc"});
  EXPECT_EQ(Search("dir.zip/*.zip"), V{"inner.zip"});
}

TEST_P(DirSearchTest, NothingFoundAndMissingDirectory) {
  int rc = -1;
  EXPECT_TRUE(Search(w / "*.pak", &rc).empty());
  EXPECT_EQ(rc, kNoMoreFiles);
  EXPECT_TRUE(Search(w / "missing/*.*", &rc).empty());
  EXPECT_EQ(rc, 3);
  EXPECT_TRUE(Search(w / "noext/*.*", &rc).empty());  // a file, not a directory
  EXPECT_EQ(rc, 3);
  // A search that found its last file keeps answering "no more".
  SearchRec rec;
  ASSERT_EQ(FindFirst(w.at(), w / "U*.ZIP", rec), 0);
  EXPECT_EQ(FindNext(rec), kNoMoreFiles);
  EXPECT_EQ(FindNext(rec), kNoMoreFiles);
}

TEST_P(DirSearchTest, StampIsTheModificationTimeDosPacked) {
  w.SetTime("a.arc", UnixTime({2001, 7, 14, 0, 17, 45, 31}));
  SearchRec rec;
  ASSERT_EQ(FindFirst(w.at(), w / "a.arc", rec), 0);
  // DOS keeps seconds in steps of two, so 31 is stored as 15.
  EXPECT_EQ(rec.stamp.time, (17 << 11) | (45 << 5) | 15);
  EXPECT_EQ(rec.stamp.date, ((2001 - 1980) << 9) | (7 << 5) | 14);
}

// Reads the first character unchecked, so the name must not be empty.
bool NeitherDottedNorB(std::string_view name) { return name[0] != '.' && name[0] != 'b'; }

TEST_P(DirSearchTest, AFilterPassesOverTheNamesItRefuses) {
  EXPECT_EQ(Search(w / "*.*", nullptr, NeitherDottedNorB), (V{"UPLOAD1.ZIP", "a.arc", "noext"}));
  int rc = -1;
  // The mask does match b.ZIP; with its only match refused, the search ends as if nothing had
  // matched.
  EXPECT_TRUE(Search(w / "b*.*", &rc, NeitherDottedNorB).empty());
  EXPECT_EQ(rc, kNoMoreFiles);
}

struct AnyCase {
  const char* mask;  // below the fixture's directory
  int rc;
};

TEST_P(DirSearchTest, FindAnyAnswersAsFindFirstDoes) {
  // Holds names that match "*.*" but no regular file, so FindAny cannot answer from the names
  // alone.
  w.Dir("onlydirs");
  w.Dir("onlydirs/sub.zip");
  w.Link("onlydirs/link.zip", w / "a.arc");
  const AnyCase cases[] = {
      {"*.*", 0},         {"*.zip", 0},
      {"U*.ZIP", 0},      {"*.pak", kNoMoreFiles},
      {"dir.zip/*.*", 0}, {"onlydirs/*.*", kNoMoreFiles},
      {"missing/*.*", 3}, {"noext/*.*", 3},
  };
  for (const AnyCase& c : cases) {
    SearchRec rec;
    EXPECT_EQ(FindAny(w.at(), w / c.mask), c.rc) << c.mask;
    EXPECT_EQ(FindFirst(w.at(), w / c.mask, rec), c.rc) << c.mask;
  }
}

TEST_P(DirSearchTest, ManyLongNamesComeBackWholeInNameOrder) {
  // Far more name bytes than one of the search's blocks holds.
  w.Dir("many");
  V names;
  // Letters repeat every 26 names and the number keeps them apart: 0 and 26 both start with 240
  // times 'a'. At 241 to 243 bytes a name, the 700 make about 170,000 bytes.
  for (int i = 0; i < 700; ++i)
    names.push_back(std::string(240, static_cast<char>('a' + i % 26)) + std::to_string(i));
  for (auto it = names.rbegin(); it != names.rend(); ++it) w.File("many/" + *it, "x");
  // Byte order is not number order: among the names in 'a', the one ending in 104 comes before the
  // one ending in 26.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Search(w / "many/*.*"), names);
}

INSTANTIATE_TEST_SUITE_P(Disks, DirSearchTest,
                         ::testing::Values(DiskWorld::kHost, DiskWorld::kFake),
                         [](const auto& p) { return WorldName(p.param); });

}  // namespace
