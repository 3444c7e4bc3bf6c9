#include "host/dirsearch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e_util.h"

namespace {

std::vector<std::string> Search(const std::string& mask, int* first_result = nullptr,
                                NameFilter want = nullptr) {
  SearchRec rec;
  std::vector<std::string> names;
  int rc = FindFirst(mask, rec, want);
  if (first_result) *first_result = rc;
  while (rc == 0) {
    names.push_back(rec.name);
    rc = FindNext(rec);
  }
  return names;
}

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"UPLOAD1.ZIP", "a.arc", "noext", ".hidden.zip", "b.ZIP"})
      e2e::WriteFile(dir_ / f, "x");
    mkdir((dir_ / "dir.zip").c_str(), 0755);
    e2e::WriteFile(dir_ / "dir.zip/inner.zip", "x");
    symlink((dir_ / "a.arc").c_str(), (dir_ / "link.zip").c_str());
    symlink("/nonexistent", (dir_ / "dangling.zip").c_str());
  }
  e2e::TempDir dir_;
};

TEST_F(DirSearchTest, ListsRegularFilesOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Search(dir_ / "*.*"), (V{".hidden.zip", "UPLOAD1.ZIP", "a.arc", "b.ZIP", "noext"}));
  EXPECT_EQ(Search(dir_ / "*.zip"), (V{".hidden.zip", "UPLOAD1.ZIP", "b.ZIP"}));
  EXPECT_EQ(Search(dir_ / "U*.ZIP"), (V{"UPLOAD1.ZIP"}));
  EXPECT_EQ(Search(dir_ / "dir.zip/*.*"), (V{"inner.zip"}));
}

TEST_F(DirSearchTest, RelativeMaskSearchesTheCurrentDirectory) {
  char buf[4096];
  std::string old = getcwd(buf, sizeof buf);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::vector<std::string> names = Search("*.arc");
  ASSERT_EQ(chdir(old.c_str()), 0);
  EXPECT_EQ(names, std::vector<std::string>{"a.arc"});
}

TEST_F(DirSearchTest, NothingFoundAndMissingDirectory) {
  int rc = -1;
  EXPECT_TRUE(Search(dir_ / "*.pak", &rc).empty());
  EXPECT_EQ(rc, kNoMoreFiles);
  EXPECT_TRUE(Search(dir_ / "missing/*.*", &rc).empty());
  EXPECT_EQ(rc, 3);
  EXPECT_TRUE(Search(dir_ / "noext/*.*", &rc).empty());  // a file, not a directory
  EXPECT_EQ(rc, 3);
  // A search that found its last file keeps answering "no more".
  SearchRec rec;
  ASSERT_EQ(FindFirst(dir_ / "U*.ZIP", rec), 0);
  EXPECT_EQ(FindNext(rec), kNoMoreFiles);
  EXPECT_EQ(FindNext(rec), kNoMoreFiles);
}

TEST_F(DirSearchTest, StampIsTheModificationTimeDosPacked) {
  tm t{};
  t.tm_year = 2001 - 1900;
  t.tm_mon = 6;
  t.tm_mday = 14;
  t.tm_hour = 17;
  t.tm_min = 45;
  t.tm_sec = 31;
  t.tm_isdst = -1;
  timespec times[2] = {{mktime(&t), 0}, {mktime(&t), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "a.arc").c_str(), times, 0), 0);
  SearchRec rec;
  ASSERT_EQ(FindFirst(dir_ / "a.arc", rec), 0);
  EXPECT_EQ(rec.stamp.time, (17 << 11) | (45 << 5) | 15);
  EXPECT_EQ(rec.stamp.date, ((2001 - 1980) << 9) | (7 << 5) | 14);
}

bool NeitherDottedNorB(std::string_view name) { return name[0] != '.' && name[0] != 'b'; }

TEST_F(DirSearchTest, AFilterPassesOverTheNamesItRefuses) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Search(dir_ / "*.*", nullptr, NeitherDottedNorB), (V{"UPLOAD1.ZIP", "a.arc", "noext"}));
  int rc = -1;
  EXPECT_TRUE(Search(dir_ / "b*.*", &rc, NeitherDottedNorB).empty());
  EXPECT_EQ(rc, kNoMoreFiles);
}

struct AnyCase {
  const char* mask;  // below the fixture's directory
  int rc;
};

TEST_F(DirSearchTest, FindAnyAnswersAsFindFirstDoes) {
  mkdir((dir_ / "onlydirs").c_str(), 0755);
  mkdir((dir_ / "onlydirs/sub.zip").c_str(), 0755);
  symlink((dir_ / "a.arc").c_str(), (dir_ / "onlydirs/link.zip").c_str());
  const AnyCase cases[] = {
      {"*.*", 0},         {"*.zip", 0},
      {"U*.ZIP", 0},      {"*.pak", kNoMoreFiles},
      {"dir.zip/*.*", 0}, {"onlydirs/*.*", kNoMoreFiles},
      {"missing/*.*", 3}, {"noext/*.*", 3},
  };
  for (const AnyCase& c : cases) {
    SearchRec rec;
    EXPECT_EQ(FindAny(dir_ / c.mask), c.rc) << c.mask;
    EXPECT_EQ(FindFirst(dir_ / c.mask, rec), c.rc) << c.mask;
  }
}

TEST(DirSearch, ManyLongNamesComeBackWholeInNameOrder) {
  // Far more name bytes than one of the search's blocks holds.
  e2e::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i)
    names.push_back(std::string(240, static_cast<char>('a' + i % 26)) + std::to_string(i));
  for (auto it = names.rbegin(); it != names.rend(); ++it) e2e::WriteFile(dir / *it, "x");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Search(dir / "*.*"), names);
}

TEST(EmptyDirectory, RemovesTheTreeButNothingOutside) {
  e2e::TempDir dir;
  std::string lower = dir / "lower";
  mkdir(lower.c_str(), 0755);
  mkdir((lower + "/sub").c_str(), 0755);
  mkdir((lower + "/sub/deeper").c_str(), 0555);
  e2e::WriteFile(lower + "/a.txt", "a");
  e2e::WriteFile(lower + "/.dot", "d");
  e2e::WriteFile(lower + "/sub/b.txt", "b");
  mkdir((dir / "outside").c_str(), 0755);
  e2e::WriteFile(dir / "outside/keep.txt", "k");
  symlink((dir / "outside").c_str(), (lower + "/sub/link-to-dir").c_str());
  symlink((dir / "outside/keep.txt").c_str(), (lower + "/link-to-file").c_str());

  std::string failed;
  EXPECT_EQ(EmptyDirectory(lower, &failed), 0) << failed;
  int rc = -1;
  EXPECT_TRUE(Search(lower + "/*.*", &rc).empty());
  EXPECT_EQ(rc, kNoMoreFiles);
  EXPECT_FALSE(e2e::Exists(lower + "/sub"));
  EXPECT_TRUE(e2e::Exists(lower));
  EXPECT_EQ(e2e::ReadFile(dir / "outside/keep.txt"), "k");
}

TEST(EmptyDirectory, LinkMissingOrFileIsLeftAlone) {
  e2e::TempDir dir;
  mkdir((dir / "real").c_str(), 0755);
  e2e::WriteFile(dir / "real/keep.txt", "k");
  symlink((dir / "real").c_str(), (dir / "lower").c_str());
  e2e::WriteFile(dir / "plain", "p");
  std::string failed;
  EXPECT_EQ(EmptyDirectory(dir / "lower", &failed), 0);
  EXPECT_EQ(EmptyDirectory(dir / "missing", &failed), 0);
  EXPECT_EQ(EmptyDirectory(dir / "plain", &failed), 0);
  EXPECT_EQ(e2e::ReadFile(dir / "real/keep.txt"), "k");
  EXPECT_EQ(e2e::ReadFile(dir / "plain"), "p");
}

}  // namespace
