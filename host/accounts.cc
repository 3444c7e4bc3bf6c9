#include "host/accounts.h"

bool MayWrite(Accounts* accounts, std::uint32_t user, const FileInfo& info) {
  if (user == 0) return true;
  // Only the first class that fits counts, as the kernel decides: an owner
  // without the owner's write bit may not write even where others may.
  if (info.owner.user == user) return (info.mode & 0200) != 0;
  if (accounts != nullptr && accounts->InGroup(user, info.owner.group))
    return (info.mode & 0020) != 0;
  return (info.mode & 0002) != 0;
}

std::string AccountName(Accounts* accounts, std::uint32_t user) {
  const std::string id = "user id " + std::to_string(user);
  const std::string name = accounts != nullptr ? accounts->Name(user) : std::string();
  return name.empty() ? id : name + " (" + id + ")";
}
