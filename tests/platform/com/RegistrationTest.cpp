// Registration of a template table into the class registration root, what
// the readers make of it, and unregistration.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/com/Registration.h"
#include "platform/registry/Registry.h"
#include "platform/registry/ScopedRegistryStore.h"

namespace {

// Registers small template tables through RegisterTemplates and checks the result twice, as raw
// registry values and through the readers that turn them back into filters and pins. The constant
// tables point into one another, from templates to filter to pins to media types, and a test that
// needs a variant copies one level and changes it. Tests that touch the registry first set up a
// ScopedRegistryStore, so they can reuse the same class ids.
DEFINE_GUID(CLSID_Source, 0x7b000001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01);
DEFINE_GUID(CLSID_Page, 0x7b000001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02);
DEFINE_GUID(CLSID_Other, 0x7b000001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03);
DEFINE_GUID(MEDIATYPE_A, 0x7b000002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
DEFINE_GUID(MEDIASUBTYPE_B, 0x7b000002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2);

// Fills the creator slot of the templates. Registering and reading back creates no objects, so
// failing with E_NOTIMPL does not affect these tests.
CUnknown* CreateNothing(LPUNKNOWN, HRESULT* phr) {
  *phr = E_NOTIMPL;
  return nullptr;
}

// Shared by the pins through their counts: Video takes the first entry, Data takes both and Audio
// none. The null subtype in the second entry is expected to read back as GUID_NULL.
const REGPINTYPES kTypes[] = {{&MEDIATYPE_A, &MEDIASUBTYPE_B}, {&MEDIATYPE_A, nullptr}};
// The four flags are rendered, output, zero and many. Data has each of them opposite to Video, so
// a flag that is lost or swapped on the way shows up in one of the two.
const AMOVIESETUP_PIN kPins[] = {
    {u"Video", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kTypes},
    {u"Data \u00e9", TRUE, FALSE, TRUE, TRUE, &CLSID_Other, nullptr, 2, kTypes},
    {u"Audio", FALSE, TRUE, FALSE, FALSE, nullptr, u"Input", 0, nullptr},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_Source, u"Test Source", MERIT_UNLIKELY, 3, kPins};
// The second class has no filter data: it gets a class key and a server path but must not appear
// among the registered filters.
const CFactoryTemplate kTemplates[] = {
    {u"Test Source", &CLSID_Source, &CreateNothing, nullptr, &kFilter},
    {u"Test Page", &CLSID_Page, &CreateNothing, nullptr, nullptr},
};

// A null name reads the key's default value. The two placeholder texts tell a missing key from a
// missing or non-string value when a comparison fails. The size passed is one below the zeroed
// buffer's, so the text stays terminated even at 511 bytes.
std::string ReadString(const std::string& path, const char* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
  char text[512] = {};
  DWORD size = sizeof text - 1, type = 0;
  LONG result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS && type == REG_SZ ? std::string(text) : "<no value>";
}

bool KeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Written out by hand, so the tests also check the format of the key name: braces, upper case, and
// the last eight GUID bytes 33 33 44 44 55 55 66 01 split into 3333 and 444455556601.
const std::string kSourceKey = "CLSID\\{7B000001-1111-2222-3333-444455556601}";
const std::string kPageKey = "CLSID\\{7B000001-1111-2222-3333-444455556602}";

TEST(Registration, WritesClassKeysAndFilterDataThatReadBack) {
  platform::ScopedRegistryStore store;
  ASSERT_EQ(S_OK, platform::RegisterTemplates(kTemplates, 2, "/opt/test/Source.ax", TRUE));
  EXPECT_EQ("Test Source", ReadString(kSourceKey, nullptr));
  EXPECT_EQ("/opt/test/Source.ax", ReadString(kSourceKey + "\\InprocServer32", nullptr));
  EXPECT_EQ("Both", ReadString(kSourceKey + "\\InprocServer32", "ThreadingModel"));
  EXPECT_EQ("Test Page", ReadString(kPageKey, nullptr));
  EXPECT_EQ("/opt/test/Source.ax", ReadString(kPageKey + "\\InprocServer32", nullptr));

  platform::RegisteredFilter filter;
  ASSERT_EQ(S_OK, platform::ReadFilterRegistration(CLSID_Source, &filter));
  EXPECT_EQ("Test Source", filter.name);
  // MERIT_UNLIKELY as a plain number, which pins down the value that is stored.
  EXPECT_EQ(0x400000u, filter.merit);
  ASSERT_EQ(3u, filter.pins.size());
  const platform::RegisteredPin& video = filter.pins[0];
  EXPECT_EQ("Video", video.name);
  EXPECT_TRUE(video.output);
  EXPECT_FALSE(video.rendered || video.zero || video.many);
  EXPECT_EQ(CLSID_NULL, video.connectsToFilter);
  EXPECT_EQ("Input", video.connectsToPin);
  ASSERT_EQ(1u, video.mediaTypes.size());
  EXPECT_EQ(MEDIATYPE_A, video.mediaTypes[0].majorType);
  EXPECT_EQ(MEDIASUBTYPE_B, video.mediaTypes[0].subType);
  const platform::RegisteredPin& data = filter.pins[1];
  EXPECT_EQ("Data \xc3\xa9", data.name);
  EXPECT_TRUE(data.rendered && data.zero && data.many);
  EXPECT_FALSE(data.output);
  EXPECT_EQ(CLSID_Other, data.connectsToFilter);
  // The pin was declared with a null name here, which reads back as an empty string.
  EXPECT_EQ("", data.connectsToPin);
  ASSERT_EQ(2u, data.mediaTypes.size());
  EXPECT_EQ(GUID_NULL, data.mediaTypes[1].subType);
  EXPECT_EQ("Audio", filter.pins[2].name);
  EXPECT_TRUE(filter.pins[2].mediaTypes.empty());

  std::vector<platform::RegisteredFilter> filters;
  ASSERT_EQ(S_OK, platform::ReadRegisteredFilters(&filters));
  ASSERT_EQ(1u, filters.size()) << "the page class is no filter";
  EXPECT_EQ(CLSID_Source, filters[0].clsid);
  // Two kinds of absence stay distinct: the page class is registered but has no filter data, while
  // CLSID_Other was not registered at all.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), platform::ReadFilterRegistration(CLSID_Page, &filter));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, platform::ReadFilterRegistration(CLSID_Other, &filter));
}

TEST(Registration, ReRegisteringReplacesAndUnregisteringRemovesOnlyTheModulesClasses) {
  platform::ScopedRegistryStore store;
  ASSERT_EQ(S_OK, platform::RegisterTemplates(kTemplates, 2, "/opt/test/Source.ax", TRUE));
  const CFactoryTemplate other[] = {{u"Other", &CLSID_Other, &CreateNothing, nullptr, nullptr}};
  ASSERT_EQ(S_OK, platform::RegisterTemplates(other, 1, "/opt/test/Other.ax", TRUE));

  // A shallow copy that still points to kPins; with a count of 1 only Video is registered, so Data
  // and Audio have to disappear.
  AMOVIESETUP_FILTER fewer = kFilter;
  fewer.nPins = 1;
  const CFactoryTemplate again[] = {{u"Test Source", &CLSID_Source, &CreateNothing, nullptr, &fewer}};
  ASSERT_EQ(S_OK, platform::RegisterTemplates(again, 1, "/opt/new/Source.ax", TRUE));
  platform::RegisteredFilter filter;
  ASSERT_EQ(S_OK, platform::ReadFilterRegistration(CLSID_Source, &filter));
  EXPECT_EQ(1u, filter.pins.size()) << "no pin of the earlier registration stays";
  EXPECT_EQ("/opt/new/Source.ax", ReadString(kSourceKey + "\\InprocServer32", nullptr));

  // Removal goes by the class ids in the table and works without a path, whereas registering with
  // an empty path is refused. It also removes the page class, which the second registration did
  // not mention.
  ASSERT_EQ(S_OK, platform::RegisterTemplates(kTemplates, 2, "", FALSE));
  EXPECT_FALSE(KeyExists(kSourceKey));
  EXPECT_FALSE(KeyExists(kPageKey));
  EXPECT_EQ("/opt/test/Other.ax", ReadString("CLSID\\{7B000001-1111-2222-3333-444455556603}\\InprocServer32", nullptr));
  EXPECT_EQ(S_OK, platform::RegisterTemplates(kTemplates, 2, "", FALSE)) << "nothing left to remove is no failure";
  std::string path;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, platform::ReadInprocServer(CLSID_Source, &path));
}

TEST(Registration, FailuresWriteNothing) {
  platform::ScopedRegistryStore store;
  // Claims one media type but supplies no list.
  AMOVIESETUP_PIN badPin = kPins[0];
  badPin.nMediaTypes = 1;
  badPin.lpMediaType = nullptr;
  AMOVIESETUP_FILTER badFilter = {&CLSID_Other, u"Bad", MERIT_NORMAL, 1, &badPin};
  // 0xD800 opens a surrogate pair that nothing completes, so the name has no valid UTF-8 form.
  const WCHAR badName[] = {u'x', 0xD800, 0};  // a lone surrogate
  const CFactoryTemplate bad[][2] = {
      {kTemplates[0], {u"Bad", &CLSID_Other, &CreateNothing, nullptr, &badFilter}},
      {kTemplates[0], {badName, &CLSID_Other, &CreateNothing, nullptr, nullptr}},
      {kTemplates[0], {u"No class", nullptr, &CreateNothing, nullptr, nullptr}},
  };
  for (const auto& table : bad) {
    EXPECT_EQ(E_INVALIDARG, platform::RegisterTemplates(table, 2, "/opt/test/Source.ax", TRUE));
    // The first entry of each table is valid. Its key must be missing all the same, which shows
    // that a bad second entry keeps the whole table from being written.
    EXPECT_FALSE(KeyExists(kSourceKey));
  }
  EXPECT_EQ(E_INVALIDARG, platform::RegisterTemplates(kTemplates, 2, "", TRUE));
  store.SetReadOnly(true);
  EXPECT_EQ(E_ACCESSDENIED, platform::RegisterTemplates(kTemplates, 2, "/opt/test/Source.ax", TRUE));
  store.SetReadOnly(false);
  EXPECT_FALSE(KeyExists(kSourceKey));
}

TEST(Registration, ModulePathOfNamesTheFileHoldingAnAddress) {
  // ReadString is compiled into the test program, so its address must lead to that program's own
  // file.
  std::string self = platform::ModulePathOf(reinterpret_cast<const void*>(&ReadString));
  EXPECT_EQ('/', self.front());
  EXPECT_NE(std::string::npos, self.find("platform_com_tests"));
  EXPECT_EQ("", platform::ModulePathOf(nullptr));
}

// Two processes registering the same module on one store at once, each
// reading the class back after its own registration: every registration
// and every read succeeds, as a store changed one class at a time would not
// let them (a class key deleted under a writer, a class briefly missing).
TEST(Registration, TwoProcessesRegisteringAtOnceBothSucceed) {
  platform::ScopedRegistryStore store;
  constexpr int kRounds = 60;
  // Makes three checks a round, so the result lies between 0 and 180. Failures are counted rather
  // than asserted because the child process cannot report to the parent's test framework.
  auto rounds = [] {
    int failures = 0;
    for (int i = 0; i < kRounds; ++i) {
      if (platform::RegisterTemplates(kTemplates, 2, "/opt/test/Source.ax", TRUE) != S_OK) ++failures;
      std::string path;
      if (platform::ReadInprocServer(CLSID_Source, &path) != S_OK || path != "/opt/test/Source.ax") ++failures;
      platform::RegisteredFilter filter;
      if (platform::ReadFilterRegistration(CLSID_Source, &filter) != S_OK || filter.pins.size() != 3) ++failures;
    }
    return failures;
  };
  // The store is set up before the fork, so both processes work on the same one.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors and exit handlers, so the child neither tears down the store the
  // parent is still using nor runs the remaining tests.
  if (child == 0) ::_exit(rounds() == 0 ? 0 : 1);
  // The parent does its own rounds before waiting for the child; waiting first would run the two
  // one after the other and test no overlap.
  const int failures = rounds();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";
}

}  // namespace
