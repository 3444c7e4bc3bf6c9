#include "host/accounts.h"

#include <gtest/gtest.h>

#include "testing/fake_accounts.h"

namespace {

// The kernel's order: owner, then group, then others; the first class that
// fits decides.
TEST(MayWrite, OwnerThenGroupThenOthers) {
  FakeAccounts accounts;
  accounts.groups[1001] = {1001, 50};
  struct Case {
    std::uint32_t user, owner, group, mode;
    bool may;
  };
  const Case cases[] = {
      {1001, 1001, 1001, 0644, true},   // its own file
      {1001, 1001, 1001, 0444, false},  // its own, read-only
      {1001, 1001, 0, 0466, false},     // the owner's bits decide for the owner
      {1001, 0, 50, 0664, true},        // a group it is in
      {1001, 0, 50, 0646, false},       // its group's bits decide for a member
      {1001, 0, 60, 0664, false},       // a group it is not in
      {1001, 0, 60, 0646, true},        // others may
      {1001, 0, 0, 0600, false},        // root's own
      {0, 1001, 1001, 0000, true},      // root writes anything
      {2000, 0, 50, 0664, false},       // an account the host does not know
  };
  for (const Case& c : cases) {
    FileInfo info;
    info.owner = {c.owner, c.group};
    info.mode = c.mode;
    EXPECT_EQ(MayWrite(&accounts, c.user, info), c.may)
        << "user " << c.user << " file " << c.owner << ":" << c.group << " mode " << std::oct
        << c.mode;
  }
  FileInfo group_writable;
  group_writable.owner = {0, 50};
  group_writable.mode = 0664;
  EXPECT_FALSE(MayWrite(nullptr, 1001, group_writable)) << "no accounts: no group known";
}

TEST(AccountName, NameAndNumber) {
  FakeAccounts accounts;
  accounts.names[1001] = "board";
  EXPECT_EQ(AccountName(&accounts, 1001), "board (user id 1001)");
  EXPECT_EQ(AccountName(&accounts, 1002), "user id 1002");
  EXPECT_EQ(AccountName(nullptr, 1001), "user id 1001");
}

// Every host has root, in its own group.
TEST(HostAccounts, KnowsRoot) {
  std::unique_ptr<Accounts> host = MakeHostAccounts();
  EXPECT_EQ(host->Name(0), "root");
  EXPECT_TRUE(host->InGroup(0, 0));
  EXPECT_EQ(host->Name(61999), "");
  EXPECT_FALSE(host->InGroup(61999, 61999));
}

}  // namespace
