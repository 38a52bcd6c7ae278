// Finding and registering the module, against the platform's COM test module
// in a registry store of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "apps/avsrc/CFilterModule.h"
#include "platform/com/Registration.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "tests/platform/com/testmodule/TestModuleIds.h"

namespace avsrc {
namespace {

// The module path registered for a class, or an empty string when there is none, so that a test
// can compare for "not registered" as well.
std::string Registered(const CLSID& clsid) {
  std::string path;
  return SUCCEEDED(platform::ReadInprocServer(clsid, &path)) ? path : std::string();
}

TEST(AvsrcFilterModule, RegistersOnFirstUseOnly) {
  // Redirects the registry for the length of the test. It is declared before the module so that it
  // outlives it.
  platform::ScopedRegistryStore store;
  const CFilterModule module(AVSRC_COM_TEST_MODULE, CLSID_TestModuleFilter);
  bool registered = false;
  std::string detail;
  ASSERT_EQ(module.EnsureRegistered(&registered, &detail), S_OK) << detail;
  EXPECT_TRUE(registered);
  // The path is compared in canonical form, so the registration must hold the resolved path,
  // whatever form the constructor was given.
  EXPECT_EQ(Registered(CLSID_TestModuleFilter), std::filesystem::canonical(AVSRC_COM_TEST_MODULE).string());
  // The same call again finds its own path in place. It still succeeds, and only the flag tells
  // that nothing was written.
  ASSERT_EQ(module.EnsureRegistered(&registered, &detail), S_OK);
  EXPECT_FALSE(registered);
}

TEST(AvsrcFilterModule, ReplacesARegistrationOfAnotherModule) {
  platform::ScopedRegistryStore store;
  const CFilterModule module(AVSRC_COM_TEST_MODULE, CLSID_TestModuleFilter);
  std::string detail;
  ASSERT_EQ(module.Register(&detail), S_OK);
  // Point the class at a module that has gone, as after moving a build.
  const CFactoryTemplate moved = {u"Test Module Filter", &CLSID_TestModuleFilter, nullptr, nullptr, nullptr};
  // Overwrites the entry made above with a path where no file exists. The class stays registered,
  // so a check for mere presence would wrongly be satisfied; EnsureRegistered has to compare the
  // path.
  ASSERT_EQ(platform::RegisterTemplates(&moved, 1, store.Directory() + "/gone/ComTestModule.ax", TRUE), S_OK);
  bool registered = false;
  ASSERT_EQ(module.EnsureRegistered(&registered, &detail), S_OK);
  EXPECT_TRUE(registered);
  EXPECT_EQ(Registered(CLSID_TestModuleFilter), std::filesystem::canonical(AVSRC_COM_TEST_MODULE).string());
}

TEST(AvsrcFilterModule, UnregisterRemovesTheClass) {
  platform::ScopedRegistryStore store;
  const CFilterModule module(AVSRC_COM_TEST_MODULE, CLSID_TestModuleFilter);
  std::string detail;
  ASSERT_EQ(module.Register(&detail), S_OK);
  // Registered first, so that the empty result below comes from the removal and not from an empty
  // store.
  ASSERT_EQ(module.Unregister(&detail), S_OK);
  EXPECT_EQ(Registered(CLSID_TestModuleFilter), "");
}

TEST(AvsrcFilterModule, AMissingModuleFailsWithTheLoadersReason) {
  platform::ScopedRegistryStore store;
  const CFilterModule module(store.Directory() + "/MarivoAVSrc.ax", CLSID_TestModuleFilter);
  // Starts as true so that the false expected below proves the call set it even on failure.
  bool registered = true;
  std::string detail;
  EXPECT_EQ(module.EnsureRegistered(&registered, &detail), CO_E_DLLNOTFOUND);
  EXPECT_FALSE(registered);
  EXPECT_NE(detail.find("MarivoAVSrc.ax"), std::string::npos) << detail;
  // A module that cannot be loaded must leave no entry behind, or later lookups would find a dead
  // path.
  EXPECT_EQ(Registered(CLSID_TestModuleFilter), "");
}

TEST(AvsrcFilterModule, FindsTheModuleBesideTheProgram) {
  const std::filesystem::path path = CFilterModule::PathBesideProgram("MarivoAVSrc.ax");
  EXPECT_EQ(path.filename(), "MarivoAVSrc.ax");
  // The test program stands in for avsrc, so its own file must be in the directory found. The
  // module itself need not exist for this test.
  EXPECT_TRUE(std::filesystem::exists(path.parent_path() / "avsrc_tests"));
}

}  // namespace
}  // namespace avsrc
