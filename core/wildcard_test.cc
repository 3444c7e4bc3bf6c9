/*
 * Runs a table of patterns and names through MatchesWildcard, covering case, dots, stars and the
 * empty name.
 */
#include "core/wildcard.h"

#include <gtest/gtest.h>

namespace {

struct WildCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(MatchesWildcard, DosRules) {
  // "foo.*" takes "foo" through the rule for names without a dot, but not "food", since the
  // shortened pattern "foo" must still cover the whole name. The empty name fails even "*.*".
  const WildCase cases[] = {
      {"*.*", "upload1.zip", true},
      {"*.*", "noext", true},
      {"*.*", ".profile", true},
      {"*.zip", "UPLOAD1.ZIP", true},
      {"*.zip", "upload1.zip.bak", false},
      {"*.zip", "filezip", false},
      {"U*.ZIP", "upload1.zip", true},
      {"U*.ZIP", "xupload1.zip", false},
      {"*.arc", "A.ARC", true},
      {"*.arc", "a.b.arc", true},
      {"*.arc", "arc", false},
      {"?.arc", "a.arc", true},
      {"?.arc", "ab.arc", false},
      {"foo.*", "foo", true},
      {"foo.*", "foo.txt", true},
      {"foo.*", "food", false},
      {"*.", "noext", true},
      {"*.", "has.dot", false},
      {"name", "NAME", true},
      {"*", "anything.at.all", true},
      {"*.*", "", false},
  };
  for (const WildCase& c : cases)
    EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " on " << c.name;
}

}  // namespace
