/*
 * Checks that variables of the live process can be read back from the memory image built from its
 * environment, one lookup per name without lower-case letters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/memory.h"
#include "testing/guards.h"

namespace {

TEST(HostMemory, GivesEveryUpperCaseVariableOfThisProcess) {
  ScopedEnv var("TROVEX_ENV_TEST", "value with blanks");
  // Comes after the variable is set, since the image is filled from environ here.
  const std::unique_ptr<MemoryImage> memory = HostMemory();
  MasterEnvironment env;
  LocateMasterEnv(*memory, env);
  ASSERT_NE(env.segment, 0);
  std::vector<std::string> seen;
  for (char** p = environ; *p != nullptr; ++p) {
    const std::string entry(*p);
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string name = entry.substr(0, eq);
    if (std::any_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
      continue;  // such a name cannot be asked for
    // For a name that occurs twice, only the first entry is compared.
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    SCOPED_TRACE(name);
    // Longer values are expected back cut to 255 characters.
    EXPECT_EQ(GetMasterEnv(*memory, env, Text(name)).str(), entry.substr(eq + 1, 255));
  }
  EXPECT_EQ(GetMasterEnv(*memory, env, "TROVEX_ENV_TEST").str(), "value with blanks");
}

}  // namespace
