/*
 * Tables of path names with the results the derivations must give, in DOS and in host style side
 * by side. The functions work on text alone, so the DOS rows run on any host and no directory has
 * to exist. The same kind of input often appears in both styles to show where they part, above all
 * at a root.
 */
#include "cleaner/pathstyle.h"

#include <gtest/gtest.h>

namespace {

// The argument as typed, then what must come out. The prefix goes in front of found names, so it
// is empty or ends in a separator.
struct SearchCase {
  PathStyle style;
  const char* argument;
  const char* prefix;
  const char* mask;
};

TEST(DeriveSearch, PrefixAndMask) {
  const SearchCase cases[] = {
      {kDosStyle, "*.*", "", "*.*"},
      {kDosStyle, "D:", "D:\\", "D:\\*.*"},
      {kDosStyle, "D:\\FILES", "D:\\FILES\\", "D:\\FILES\\*.*"},
      {kDosStyle, "D:\\FILES\\", "D:\\FILES\\", "D:\\FILES\\*.*"},
      {kDosStyle, "D:\\FILES\\U*.ZIP", "D:\\FILES\\", "D:\\FILES\\U*.ZIP"},
      {kDosStyle, "D:\\OLD.BBS", "D:\\", "D:\\OLD.BBS"},
      {kDosStyle, "D:\\OLD.BBS\\", "D:\\OLD.BBS\\", "D:\\OLD.BBS\\*.*"},
      {kDosStyle, "c:\\Files\\", "c:\\Files\\", "c:\\Files\\*.*"},
      {kDosStyle, "FILES", "FILES\\", "FILES\\*.*"},
      {kPosixStyle, "*.*", "", "*.*"},
      {kPosixStyle, "/srv/files", "/srv/files/", "/srv/files/*.*"},
      {kPosixStyle, "/srv/files/", "/srv/files/", "/srv/files/*.*"},
      {kPosixStyle, "/srv/files/u*.zip", "/srv/files/", "/srv/files/u*.zip"},
      {kPosixStyle, "/srv/old.bbs", "/srv/", "/srv/old.bbs"},
      {kPosixStyle, "/", "/", "/*.*"},
      {kPosixStyle, "D:", "D:/", "D:/*.*"},  // no drives: just a directory
      {kPosixStyle, ".", "./", "./*.*"},
      {kPosixStyle, "..", "../", "../*.*"},
      {kPosixStyle, "../up", "../up/", "../up/*.*"},
      {kPosixStyle, "my files", "my files/", "my files/*.*"},
  };
  for (const SearchCase& c : cases) {
    SearchSpec s = DeriveSearch(c.style, c.argument);
    EXPECT_EQ(s.prefix, c.prefix) << c.argument;
    EXPECT_EQ(s.mask, c.mask) << c.argument;
  }
}

struct NameCase {
  PathStyle style;
  const char* name;
  const char* directory;
  const char* file;
  const char* base;
};

TEST(ArchiveNames, DirectoryFileAndBase) {
  const NameCase cases[] = {
      {kDosStyle, "D:\\FILES\\upload1.zip", "D:\\FILES", "upload1.zip", "D:\\FILES\\upload1"},
      {kDosStyle, "D:\\upload1.zip", "D:", "upload1.zip", "D:\\upload1"},
      {kDosStyle, "upload1.zip", "", "upload1.zip", "upload1"},
      {kPosixStyle, "/srv/files/upload1.zip", "/srv/files", "upload1.zip", "/srv/files/upload1"},
      {kPosixStyle, "/upload1.zip", "/", "upload1.zip", "/upload1"},
      {kPosixStyle, "files/x.ZIP", "files", "x.ZIP", "files/x"},
      {kPosixStyle, "upload1.zip", "", "upload1.zip", "upload1"},
      {kPosixStyle, "my files/a b.zip", "my files", "a b.zip", "my files/a b"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(ArchiveDirectory(c.style, c.name), c.directory) << c.name;
    EXPECT_EQ(ArchiveFileName(c.style, c.name), c.file) << c.name;
    EXPECT_EQ(ZipBaseName(c.name), c.base) << c.name;
  }
  // Three characters are fewer than the four to cut, so nothing is left.
  EXPECT_EQ(ZipBaseName("zip"), "");
}

// `kept` is what StartDirectory makes of `cwd`, and `entered` is what DirectoryToEnter makes of
// `kept`.
struct DirCase {
  PathStyle style;
  const char* cwd;
  const char* kept;
  const char* entered;
};

TEST(Directories, KeptAndEntered) {
  const DirCase cases[] = {
      {kDosStyle, "C:\\", "C:", "C:\\"},
      {kDosStyle, "C:\\BBS\\FILES", "C:\\BBS\\FILES", "C:\\BBS\\FILES"},
      {kPosixStyle, "/", "", "/"},
      {kPosixStyle, "/srv/bbs", "/srv/bbs", "/srv/bbs"},
  };
  for (const DirCase& c : cases) {
    // The second call gets the first one's result, so the rows check the round trip: "/" is kept
    // as the empty text and entered as "/" again.
    std::string kept = StartDirectory(c.style, c.cwd);
    EXPECT_EQ(kept, c.kept) << c.cwd;
    EXPECT_EQ(DirectoryToEnter(c.style, kept), c.entered) << c.cwd;
  }
  // Directories that do not come from StartDirectory: a bare drive gains its separator, a relative
  // name stays as it is.
  EXPECT_EQ(DirectoryToEnter(kDosStyle, "D:"), "D:\\");
  EXPECT_EQ(DirectoryToEnter(kPosixStyle, "files"), "files");
}

}  // namespace
