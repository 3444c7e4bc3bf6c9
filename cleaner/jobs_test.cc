#include "cleaner/jobs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(SpaceClaimsTest, EachCheckCountsWhatTheOthersClaimed) {
  SpaceClaims claims(3);
  struct Step {
    const char* name;
    int job;
    std::uint64_t need, free;  // free: what the disk says
    bool fits;
    std::uint64_t left;  // free once the others' claims are taken
  };
  const Step steps[] = {
      {"first claim", 0, 600, 1000, true, 1000},
      {"the first's claim is taken from the second's room", 1, 500, 1000, false, 400},
      {"what is left fits", 1, 400, 1000, true, 400},
      {"a job's own claim is not held against it", 0, 300, 1000, true, 600},
      {"nothing left for a third", 2, 1, 1000, false, 0},
      {"claims beyond the disk leave no room, not less", 2, 0, 500, true, 0},
  };
  for (const Step& st : steps) {
    std::uint64_t free = st.free;
    EXPECT_EQ(claims.Claim(st.job, st.need, &free), st.fits) << st.name;
    EXPECT_EQ(free, st.left) << st.name;
  }
  // Job 0 ends: only job 1's 400 stay claimed.
  claims.Release(0);
  std::uint64_t free = 1000;
  EXPECT_TRUE(claims.Claim(2, 600, &free));
  EXPECT_EQ(free, 600u);
}

TEST(AsOneJobTest, TheJobsScratchTreeIsNamedAsOneJobNamesIt) {
  CleanerState one;
  EXPECT_EQ(AsOneJob(one, "lower/j2/0/X.ARC"), "lower/j2/0/X.ARC");
  CleanerState job;
  CleanerJob j;
  job.job = &j;
  job.scratch = "lower/j2";
  const std::pair<std::string, std::string> cases[] = {
      {"pkunpak.EXE: lower/j2/0/X.ARC: damaged", "pkunpak.EXE: lower/0/X.ARC: damaged"},
      {"./lower/j2/1 and ./lower/j2/0/sub/A.PAK", "./lower/1 and ./lower/0/sub/A.PAK"},
      {"lower/j20/0 is another job's", "lower/j20/0 is another job's"},
      {"no scratch name", "no scratch name"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(AsOneJob(job, in), want) << in;
}

}  // namespace
