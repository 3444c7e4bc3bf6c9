// The host's accounts, as far as a file's permission bits need them: an
// account's name and the groups it belongs to.
#ifndef TROVEX_HOST_ACCOUNTS_H_
#define TROVEX_HOST_ACCOUNTS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "host/disk.h"

class Accounts {
 public:
  virtual ~Accounts() = default;
  // The account's name; empty where the host knows none.
  virtual std::string Name(std::uint32_t user) = 0;
  // Whether `user` belongs to `group`: as its own group or as one the host
  // lists it in. An account the host does not know belongs to none.
  virtual bool InGroup(std::uint32_t user, std::uint32_t group) = 0;
};

// Whether the account `user` could write the file `info` by its permission
// bits: as its owner, by group membership, or as one of the others. Root
// can write anything. Without `accounts` no group is known to hold anyone.
bool MayWrite(Accounts* accounts, std::uint32_t user, const FileInfo& info);

// "board (user id 1001)", or "user id 1001" for an account without a name.
std::string AccountName(Accounts* accounts, std::uint32_t user);

// The host's own.
std::unique_ptr<Accounts> MakeHostAccounts();

#endif  // TROVEX_HOST_ACCOUNTS_H_
