#include "host/textfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/files.h"
#include "host/halt.h"
#include "testing/fake_disk.h"
#include "testing/stops.h"
#include "tests/e2e_util.h"

namespace {

const DiskDir kHost = e2e::HostDir();

// Asks Eof after each read, not before, so an empty file gives one empty line and a final line end
// adds none.
std::vector<std::string> Lines(const std::string& path) {
  TextFile f;
  Reset(f, kHost, path);
  std::vector<std::string> lines;
  std::string spill;
  do {
    lines.emplace_back(ReadLongLine(f, spill));
  } while (!Eof(f));
  Close(f);
  return lines;
}

struct ReadCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(TextFileRead, LineEndsAndEndOfText) {
  // The mark's literals are split because a b or c right after \x1a would count as another hex
  // digit.
  const ReadCase cases[] = {
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"lone LF", "a\nb\n", {"a", "b"}},
      {"lone CR", "a\rb", {"a", "b"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"empty file", "", {""}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"mark ends the text",
       "a\r\n\x1a"
       "b\r\n",
       {"a"}},
      {"mark inside a line",
       "ab\x1a"
       "cd",
       {"ab"}},
      {"NUL is a character", std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
  };
  e2e::TempDir dir;
  for (const ReadCase& c : cases) {
    e2e::WriteFile(dir / "f", c.bytes);
    EXPECT_EQ(Lines(dir / "f"), c.lines) << c.name;
  }
}

TEST(TextFileRead, LinesAcrossBufferBoundaries) {
  e2e::TempDir dir;
  // CR at the end of one buffer, LF at the start of the next; and a line far
  // longer than a buffer.
  std::string first(256 * 1024 - 1, 'x');
  // With full reads, 262143 bytes follow the skipped LF, then 262144, then 192513, so ReadLongLine
  // joins three pieces.
  std::string huge(700 * 1024, 'y');
  e2e::WriteFile(dir / "f", first + "\r\n" + huge + "\r\nz");
  EXPECT_EQ(Lines(dir / "f"), (std::vector<std::string>{first, huge, "z"}));

  TextFile f;
  Reset(f, kHost, dir / "f");
  EXPECT_EQ(ReadLine(f).size(), 255u) << "a text holds 255 characters";
  EXPECT_EQ(ReadLine(f).size(), 255u) << "the rest of the cut line is skipped";
  EXPECT_EQ(ReadLine(f), "z");
  EXPECT_TRUE(Eof(f));
  Close(f);
}

TEST(TextFileRead, LongLineWhoseCarriageReturnEndsABuffer) {
  // The line fills one buffer and all but the last byte of the next, where
  // its CR stands; the LF comes with the buffer after.
  e2e::TempDir dir;
  // The second piece meets the CR as its buffer's last byte and sets after_cr, which makes the
  // refill in Eof skip the LF.
  std::string line(2 * 256 * 1024 - 1, 'w');
  e2e::WriteFile(dir / "f", line + "\r\nnext\r\n");
  std::vector<std::string> lines = Lines(dir / "f");
  // An LF taken as its own line would make three; lines[1] below needs two.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), line.size());
  EXPECT_TRUE(lines[0] == line);
  EXPECT_EQ(lines[1], "next");
}

TEST(TextFileRead, NumberLines) {
  e2e::TempDir dir;
  e2e::WriteFile(dir / "f", "-32768\r\n 21440 \r\n5729\r\n12x\r\n");
  TextFile f;
  Reset(f, kHost, dir / "f");
  EXPECT_EQ(ReadNumberLine(f), -32768);
  EXPECT_EQ(ReadNumberLine(f), 21440);
  EXPECT_EQ(ReadNumberLine(f), 5729);
  // strtol stops at the x, short of the line's end, so the 12 before it is not accepted either.
  StopResult stop = RunToStop([&] { ReadNumberLine(f); });
  ASSERT_TRUE(stop.stopped) << "12x read as a number";
  EXPECT_EQ(stop.code, kInvalidNumber);
  EXPECT_EQ(stop.message, "Runtime error 106 at read number from " + (dir / "f") + ".\n");
}

// With the zero byte strtol ends after 3 of 5 characters. It would skip \v and \f itself, so
// ReadNumberLine tests the first character. A lone sign converts nothing, and blanks are trimmed
// to an empty string.
TEST(TextFileRead, NoNumberLines) {
  // Blanks and tabs around the number are all a line may add to it.
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"zero byte inside", std::string("-16\0"
                                       "5",
                                       5)},
      {"vertical tab before", "\v5"},
      {"form feed before", "\f5"},
      {"sign alone", "-"},
      {"blanks only", "   "},
  };
  e2e::TempDir dir;
  for (const auto& c : cases) {
    e2e::WriteFile(dir / "f", c.line + "\r\n");
    TextFile f;
    Reset(f, kHost, dir / "f");
    long n = 0;
    EXPECT_EQ(StopCode([&] { n = ReadNumberLine(f); }), kInvalidNumber)
        << c.name << ": read as " << n;
  }
}

TEST(TextFileWrite, LinesEndWithCrLf) {
  e2e::TempDir dir;
  TextFile f;
  Rewrite(f, kHost, dir / "f");
  Write(f, "a");
  WriteLine(f, "b");
  WriteLine(f);
  Close(f);
  AppendOrCreate(f, kHost, dir / "f");
  WriteLine(f, "c");
  Close(f);
  EXPECT_EQ(e2e::ReadFile(dir / "f"), "ab\r\n\r\nc\r\n");
}

// An empty file is written from its start as it is, never emptied again;
// one that holds text, or none there, is emptied or made as by Rewrite.
// Either way the text written is all the file holds, overwritten in place.
TEST(TextFileWrite, RewriteKeepingEmptyEmptiesOnlyWhatHoldsText) {
  struct Modes : DiskWrapper {
    using DiskWrapper::DiskWrapper;
    std::vector<OpenMode> modes;
    int Open(std::string_view at, std::string_view name, OpenMode mode,
             std::unique_ptr<DiskFile>* file) override {
      modes.push_back(mode);
      return DiskWrapper::Open(at, name, mode, file);
    }
  };
  const struct {
    const char* name;
    const char* before;  // nullptr: no file
    OpenMode last;
  } cases[] = {{"empty", "", OpenMode::kOverwrite},
               {"holds text", "old text, longer than the new", OpenMode::kWrite},
               {"missing", nullptr, OpenMode::kWrite}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk;
    disk.AddDir("/d");
    if (c.before != nullptr) disk.AddFile("/d/f", c.before);
    Modes modes(&disk);
    TextFile f;
    ASSERT_EQ(TryRewriteKeepingEmpty(f, DiskDir{&modes, "/"}, "/d/f"), kDosOk);
    WriteLine(f, "new, first");
    Overwrite(f, 0, "NEW");
    Close(f);
    EXPECT_EQ(disk.Read("/d/f"), "NEW, first\r\n");
    ASSERT_FALSE(modes.modes.empty());
    EXPECT_EQ(modes.modes.back(), c.last);
  }
}

TEST(HostErrors, RunTimeErrorRunsHooksAndSaysWhere) {
  // Static, so the hook can reach it without a capture.
  static int calls;
  calls = 0;
  AddHaltHook([](void*) { ++calls; }, nullptr);
  StopResult stop = RunToStop([] { Erase(kHost, "/nonexistent-dir/x"); });
  ASSERT_TRUE(stop.stopped) << "erase of a missing file passed";
  EXPECT_EQ(stop.code, kPathNotFound);
  EXPECT_EQ(stop.message, "Runtime error 3 at erase /nonexistent-dir/x.\n");
  EXPECT_EQ(calls, 1);
}

// A full disk on the host is the fault-injection tests' (ENOSPC); a
// device is no file to write, and is refused before a byte goes to it.
TEST(HostErrors, ADeviceIsNoFileToWrite) {
  TextFile f;
  EXPECT_EQ(StopCode([&] { Rewrite(f, kHost, "/dev/full"); }), kAccessDenied)
      << "a device was opened for writing";
}

TEST(TextFileWrite, ADiskThatFillsUpIsWriteError101AndKeepsWhatWentOut) {
  FakeDisk disk;
  disk.AddDir("/d");
  disk.free_space = 4;
  TextFile f;
  Rewrite(f, {&disk, "/d"}, "log");
  Write(f, "abcdef");
  StopResult stop = RunToStop([&] { Close(f); });
  EXPECT_EQ(stop.code, kDiskWriteError) << "a close that could not write passed";
  EXPECT_EQ(stop.message, "Runtime error 101 at close log.\n");
  EXPECT_EQ(disk.Read("/d/log"), "abcd");
  // TryClose still closes the file after a failed flush and returns the flush's error, so the halt
  // leaves no file open.
  EXPECT_EQ(disk.open_files(), 0);
}

}  // namespace
