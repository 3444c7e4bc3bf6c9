/*
 * Checks the link walk on a fake disk, which serves both as the disk and as the reader of link
 * texts, and then the host's own link reader on real files. The walk's cases share one small tree
 * and compare the paths met, in order.
 */
#include "host/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/disk_world.h"
#include "testing/fake_disk.h"

namespace {

std::vector<std::string> Paths(const std::vector<LinkOnTheWay>& met) {
  std::vector<std::string> paths;
  for (const LinkOnTheWay& l : met) paths.push_back(l.path);
  return paths;
}

// Every link met on the way, those inside links' texts too, in order.
TEST(LinksOnTheWay, EveryLinkMetInOrder) {
  FakeDisk disk;
  disk.AddFile("/a/real/file", "x");
  disk.AddLink("/a/dir", "real", {7, 7});
  disk.AddLink("/a/one", "dir/file", {8, 8});
  disk.AddLink("/b/two", "../a/one");
  disk.AddLink("/b/loop", "loop");
  // In "./two/../x" the link two leads through /a/one and /a/dir to /a/real/file, so ".." gives
  // /a/real and the missing x ends the walk with three links met. In "dir/../one" /a/dir is met
  // twice and listed twice.
  const struct {
    const char* at;
    const char* name;
    std::vector<std::string> met;
  } cases[] = {
      {"/", "/a/real/file", {}},
      {"/a", "one", {"/a/one", "/a/dir"}},
      {"/", "/b/two", {"/b/two", "/a/one", "/a/dir"}},
      {"/b", "./two/../x", {"/b/two", "/a/one", "/a/dir"}},  // ".." after a link
      {"/a", "dir/../one", {"/a/dir", "/a/one", "/a/dir"}},
      {"/a", "missing/one", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Paths(LinksOnTheWay(disk, &disk, c.at, c.name)), c.met) << c.at << " " << c.name;
  EXPECT_EQ(LinksOnTheWay(disk, &disk, "/a", "one")[0].owner, (Owner{8, 8}));
  // The link names itself, so only the limit ends the walk: 40 texts are read, and the 41st
  // meeting is recorded before the stop.
  EXPECT_EQ(LinksOnTheWay(disk, &disk, "/b", "loop").size(), 41u) << "a loop ends";
  EXPECT_EQ(Paths(LinksOnTheWay(disk, nullptr, "/", "/b/two")), std::vector<std::string>{"/b/two"})
      << "no text read, the walk ends at the first link";
}

// The host's links say what they were made with; a file is no link.
TEST(HostLinks, ReadsTheText) {
  std::unique_ptr<DiskWorld> world = DiskWorld::Make(DiskWorld::kHost);
  world->File("file", "x");
  world->Link("link", "some/where");
  std::unique_ptr<Links> links = MakeHostLinks();
  std::string text;
  ASSERT_EQ(links->ReadLink(world->root(), "link", &text), kDosOk);
  EXPECT_EQ(text, "some/where");
  // A file that exists but is no link gives the same error as a missing name.
  EXPECT_EQ(links->ReadLink(world->root(), "file", &text), kFileNotFound);
  EXPECT_EQ(links->ReadLink(world->root(), "missing", &text), kFileNotFound);
}

}  // namespace
