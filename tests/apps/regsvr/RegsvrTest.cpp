// regsvr run as a program against a store of the test's own (the child
// inherits the store's environment): registering and unregistering the
// built module, and each way a run can fail.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "include/AVSrcGuids.h"
#include "platform/com/Registration.h"
#include "platform/registry/ScopedRegistryStore.h"

namespace {

int RunRegsvr(const std::string& arguments) {
  const std::string command = std::string(REGSVR_PROGRAM) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Regsvr, RegistersAndUnregistersTheModuleByItsFullPath) {
  platform::ScopedRegistryStore store;
  char full[PATH_MAX];
  ASSERT_NE(realpath(AVSRC_MODULE_PATH, full), nullptr);
  ASSERT_EQ(RunRegsvr(AVSRC_MODULE_PATH), 0);
  std::string server;
  EXPECT_EQ(platform::ReadInprocServer(CLSID_VexlorMPEG2Source, &server), S_OK);
  EXPECT_EQ(server, full);
  platform::RegisteredFilter filter;
  EXPECT_EQ(platform::ReadFilterRegistration(CLSID_VexlorMPEG2Source, &filter), S_OK);
  EXPECT_EQ(filter.pins.size(), 6u);

  ASSERT_EQ(RunRegsvr(std::string("-u ") + AVSRC_MODULE_PATH), 0);
  EXPECT_EQ(platform::ReadInprocServer(CLSID_VexlorMPEG2Source, &server), REGDB_E_CLASSNOTREG);
}

TEST(Regsvr, ReportsEachFailureByItsExitStatus) {
  platform::ScopedRegistryStore store;
  struct Case {
    std::string arguments;
    int status;
  };
  const Case cases[] = {
      {"", 1},
      {"-x " + std::string(AVSRC_MODULE_PATH), 1},
      {std::string(AVSRC_MODULE_PATH) + " " + AVSRC_MODULE_PATH, 1},
      {store.Directory() + "/missing.ax", 2},
      {store.Directory(), 2},
      {NOT_A_MODULE_PATH, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(RunRegsvr(c.arguments), c.status) << c.arguments;
  // A read-only store makes the registration itself fail.
  store.SetReadOnly(true);
  EXPECT_EQ(RunRegsvr(AVSRC_MODULE_PATH), 4);
}

}  // namespace
