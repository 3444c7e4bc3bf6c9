// Accounts for unit tests: names and group lists set by the test.
#ifndef TROVEX_TESTING_FAKE_ACCOUNTS_H_
#define TROVEX_TESTING_FAKE_ACCOUNTS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host/accounts.h"

class FakeAccounts : public Accounts {
 public:
  std::map<std::uint32_t, std::string> names;
  // Every group an account belongs to, its own included.
  std::map<std::uint32_t, std::set<std::uint32_t>> groups;

  std::string Name(std::uint32_t user) override {
    auto it = names.find(user);
    return it == names.end() ? std::string() : it->second;
  }
  bool InGroup(std::uint32_t user, std::uint32_t group) override {
    auto it = groups.find(user);
    return it != groups.end() && it->second.count(group) != 0;
  }
};

#endif  // TROVEX_TESTING_FAKE_ACCOUNTS_H_
