/*
 * Checks how tails split into arguments, and that a name passed through QuoteForTail comes back
 * from SplitTail unchanged.
 */
#include "core/tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

struct SplitCase {
  const char* tail;
  Args args;
};

TEST(SplitTail, BlanksOutsideQuotes) {
  const SplitCase cases[] = {
      {"", {}},
      {" ", {}},
      {" upload1.zip ./lower", {"upload1.zip", "./lower"}},
      {" e   x.pak  ./lower  ", {"e", "x.pak", "./lower"}},
      {" -eb4 -ea4 files/up ./lower/*.* -z", {"-eb4", "-ea4", "files/up", "./lower/*.*", "-z"}},
      {" \"my files/a b.zip\" ./lower", {"my files/a b.zip", "./lower"}},
      {" \"\" x", {"", "x"}},
      {" ab\"c d\"e", {"abc de"}},
      {" -file", {"-file"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitTail(c.tail), c.args) << "[" << c.tail << "]";
}

TEST(QuoteForTail, OneArgumentBack) {
  for (const char* name : {"upload1.zip", "a b.zip", "  lead", "-dash", ""}) {
    std::string q;
    ASSERT_TRUE(QuoteForTail(name, &q)) << name;
    // The neighbours x and y would show a name that joined them, fell apart or vanished; the empty
    // name must still yield three arguments.
    EXPECT_EQ(SplitTail(" x " + q + " y"), (Args{"x", name, "y"})) << name;
  }
  std::string q;
  // Quotes only switch quoting on and off, so none can be part of an argument.
  EXPECT_FALSE(QuoteForTail("say\"hi\".zip", &q));
}

}  // namespace
