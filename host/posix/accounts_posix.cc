// Accounts from the host's user and group databases (getpwuid_r,
// getgrouplist), which may be files or a directory service.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "host/accounts.h"

namespace {

// The account's entry; false where there is none.
bool Entry(std::uint32_t user, std::string* name, gid_t* group) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  while ((rc = getpwuid_r(static_cast<uid_t>(user), &pw, buf.data(), buf.size(), &found)) ==
             ERANGE &&
         buf.size() < (std::size_t{1} << 20))
    buf.resize(buf.size() * 2);
  if (rc != 0 || found == nullptr) return false;
  *name = pw.pw_name;
  *group = pw.pw_gid;
  return true;
}

class HostAccounts : public Accounts {
 public:
  std::string Name(std::uint32_t user) override {
    std::string name;
    gid_t group = 0;
    return Entry(user, &name, &group) ? name : std::string();
  }

  bool InGroup(std::uint32_t user, std::uint32_t group) override {
    std::string name;
    gid_t own = 0;
    if (!Entry(user, &name, &own)) return false;
    if (own == static_cast<gid_t>(group)) return true;
    std::vector<gid_t> groups(64);
    for (int tries = 0; tries < 8; ++tries) {
      int n = static_cast<int>(groups.size());
      if (getgrouplist(name.c_str(), own, groups.data(), &n) >= 0) {
        for (int i = 0; i < n; ++i)
          if (groups[static_cast<std::size_t>(i)] == static_cast<gid_t>(group)) return true;
        return false;
      }
      // Too few places: n says how many it needs.
      groups.resize(std::max(static_cast<std::size_t>(n), groups.size() * 2));
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Accounts> MakeHostAccounts() { return std::make_unique<HostAccounts>(); }
