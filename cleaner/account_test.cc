// The run's account: counts by outcome, the summary's numbers and time,
// and the summary and Esc lines at the end of a run.
#include "cleaner/account.h"

#include <gtest/gtest.h>

#include "cleaner/cleaner.h"
#include "testing/cleaner_world.h"

namespace cleaner_test {
namespace {

TEST(Account, NumbersAreGroupedByThousands) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {4113220, "4,113,220"},
      {100000, "100,000"},
      {18446744073709551615u, "18,446,744,073,709,551,615"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Grouped(n), text) << n;
}

TEST(Account, TimeTakenFromTwoClockReadings) {
  const DosDateTime from{1992, 1, 5, 0, 13, 30, 0, 0};
  struct {
    DosDateTime to;
    const char* shown;
  } const cases[] = {
      {{1992, 1, 5, 0, 13, 30, 2, 40}, "2.4 s"},
      {{1992, 1, 5, 0, 13, 31, 5, 0}, "1 min 5 s"},
      {{1992, 1, 5, 0, 15, 32, 0, 0}, "2 h 2 min"},
      {{1992, 1, 6, 1, 0, 0, 0, 0}, "10 h 30 min"},     // past midnight
      {{1992, 3, 1, 0, 13, 30, 0, 0}, "1344 h 0 min"},  // 56 days, through February
      {{1992, 1, 5, 0, 13, 29, 0, 0}, "0.0 s"},         // the clock set back
  };
  for (const auto& c : cases) EXPECT_EQ(Elapsed(from, c.to), c.shown) << c.shown;
}

TEST(Account, EachOutcomeCountsOnce) {
  RunTally t;
  CountEntry(t, {EntryOutcome::kRebuilt, false, 2, 1000, 900});
  CountEntry(t, {EntryOutcome::kRebuilt, true, 1, 500, 400});  // a bad one left inside
  CountEntry(t, {EntryOutcome::kKept, false, 0, 300, 0});      // does not fit
  CountEntry(t, {EntryOutcome::kNone, true, 0, 200, 0});       // will not unpack
  CountEntry(t, {EntryOutcome::kKept, true, 3, 100, 0});       // differs: bad, not kept
  CountEntry(t, {});                                           // no zip
  EXPECT_EQ(t.finished, 6);
  EXPECT_EQ(t.rebuilt, 2);
  EXPECT_EQ(t.embedded, 3);  // only the rebuilt ones' count
  EXPECT_EQ(t.bad, 3);
  EXPECT_EQ(t.kept, 1);
  EXPECT_EQ(t.before, 1500u);
  EXPECT_EQ(t.after, 1300u);
  EXPECT_EQ(SummaryLine(t, "2.4 s", false),
            "summary: 2 archives rebuilt, 3 embedded archives converted, 3 bad, 1 kept; "
            "1,500 bytes before, 1,300 after; 2.4 s");
  // A loose archive made a zip is counted as that, and said only then.
  CountEntry(t, {EntryOutcome::kRebuilt, false, 1, 50, 40, true});
  EXPECT_EQ(t.rebuilt, 2);
  EXPECT_EQ(t.loose, 1);
  EXPECT_EQ(SummaryLine(t, "2.4 s", false),
            "summary: 2 archives rebuilt, 4 embedded archives converted, 1 loose archive "
            "converted, 3 bad, 1 kept; 1,550 bytes before, 1,340 after; 2.4 s");
  EXPECT_EQ(SummaryLine(RunTally{0, 1, 1, 1, 0, 0, 10, 0}, "0.0 s", true),
            "dry run summary: 1 archive would be rebuilt, 1 embedded archive would be "
            "converted, 0 bad, 0 kept; 10 bytes to rebuild; 0.0 s");
}

// What a child wrote, as the console shows it and the run log takes it:
// code page 437 lines whatever ended them, the last ones of a long output.
TEST(Account, ChildOutputAsConsoleLines) {
  EXPECT_EQ(
      ConsoleLinesOf("PKUNZIP.EXE: member \"caf\xC3\xA9.txt\": damaged\r\nnext\nlast"),
      (std::vector<std::string>{"PKUNZIP.EXE: member \"caf\x82.txt\": damaged", "next", "last"}));
  EXPECT_TRUE(ConsoleLinesOf("").empty());
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "line " + std::to_string(i) + "\n";
  const std::vector<std::string> kept = ConsoleLinesOf(many);
  EXPECT_LE(kept.size(), ConsoleLines::kMostLines);
  EXPECT_GE(kept.size(), ConsoleLines::kMostLines / 2);
  EXPECT_EQ(kept.back(), "line 999");
  const std::vector<std::string> wide = ConsoleLinesOf(std::string(5000, 'x'));
  ASSERT_FALSE(wide.empty());
  for (const std::string& l : wide) EXPECT_LE(l.size(), ConsoleLines::kMostLineBytes);
}

// A tee on the screen sees what passes and passes it all on.
TEST(Account, ConsoleLinesPassEverythingOn) {
  ConsoleLines inner(nullptr);
  Screen screen(&inner);
  {
    ConsoleLines tee(&screen);
    screen.WriteLn("one");
    screen.Write("two");
    EXPECT_EQ(tee.Lines(), (std::vector<std::string>{"one", "two"}));
  }
  EXPECT_EQ(screen.output(), &inner);
  screen.WriteLn();
  EXPECT_EQ(inner.Lines(), (std::vector<std::string>{"one", "two"}));
}

class AccountRunTest : public CleanerWorld {
 protected:
  void SetUp() override {
    CleanerWorld::SetUp();
    ReadyForEntries();
    contents_["in"] = {{"i.txt", "I"}};
    MakeArchive("one.zip", "one", {{"1.txt", "1"}, {"IN.ARC", "archive in"}});
    MakeArchive("two.zip", "two", {{"2.txt", "2"}});
    File("bad.zip", "no zip at all");
    File(
        "pakf.wrk",
        "bad.zip\r\n21440\r\n5729\r\none.zip\r\n21440\r\n5729\r\ntwo.zip\r\n21440\r\n5729\r\n\r\n");
    Reset(s_.work_list, s_.here, "pakf.wrk");
    // Dated as the work list found them: a file dated otherwise changed since.
    for (const char* zip : {"bad.zip", "one.zip", "two.zip"})
      disk_.SetTime(Path(zip), UnixFromDos({21440, 5729}));
    s_.tally.listed = 3;
    // Each start of an archiver takes 1.2 seconds.
    on_start = [this](const ChildCall&) {
      clock_.now.hundredths += 20;
      clock_.now.second += 1 + clock_.now.hundredths / 100;
      clock_.now.hundredths %= 100;
    };
  }
  bool LogEndsWith(const std::string& tail) {
    const std::string log = Read(work_ + "/run.log");
    return log.size() >= tail.size() && log.substr(log.size() - tail.size()) == tail;
  }
};

TEST_F(AccountRunTest, SummaryOnTheScreenAndInTheLogByTheFakeClock) {
  const std::uint64_t before = Read("one.zip").size() + Read("two.zip").size();
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
  const std::uint64_t after = Read("one.zip").size() + Read("two.zip").size();
  ASSERT_EQ(Shown("one.zip"), "zip\n1.txt=1\nIN.ZIP=zip\ni.txt=I");
  // one.zip: unzip, the ARC unpacker, zip twice; two.zip: unzip, zip; six
  // starts of 1.2 seconds.
  const std::string summary =
      "summary: 2 archives rebuilt, 1 embedded archive converted, 1 bad, 0 kept; " +
      Grouped(before) + " bytes before, " + Grouped(after) + " after; 7.2 s";
  EXPECT_EQ(transcript_.ColorOf(summary), kWhite) << ::testing::PrintToString(transcript_.Texts());
  EXPECT_TRUE(LogEndsWith(summary + "\r\n"));
  EXPECT_FALSE(transcript_.Has(EscLine(s_.tally)));
}

TEST_F(AccountRunTest, EscLineTellsHowFarTheRunGot) {
  on_start = [this](const ChildCall&) {
    if (runner_.calls.size() == 1) keyboard_.keys.push_back(kEscKey);
  };
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
  const std::string esc = "ended by Esc after 2 of 3 archives";
  EXPECT_TRUE(transcript_.Has(esc));
  EXPECT_NE(Read(work_ + "/run.log")
                .find(esc + "\r\nsummary: 1 archive rebuilt, 1 embedded archive converted, 1 bad, "
                            "0 kept; "),
            std::string::npos);
}

// --progress or not: the progress goes apart from the console text, and
// plain output shows it only when asked for.
class AccountProgressTest : public AccountRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AccountProgressTest, ForEachArchiveApartFromTheConsole) {
  const bool asked = GetParam();
  s_.settings.progress = asked;
  EXPECT_EQ(StopCode([&] { RunEntries(s_); }), 0);
  using Shown = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(transcript_.progress,
            (Shown{{"[1/3] bad.zip", asked}, {"[2/3] one.zip", asked}, {"[3/3] two.zip", asked}}));
  for (const std::string& line : transcript_.Texts())
    EXPECT_EQ(line.find("/3] "), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(AskedOrNot, AccountProgressTest, ::testing::Bool());

}  // namespace
}  // namespace cleaner_test
