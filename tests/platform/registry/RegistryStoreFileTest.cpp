// The store file: its readable text, atomic saves, corrupt and truncated
// files, a parser fed arbitrary bytes, and concurrent writers in two processes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/RegistryStore.h"
#include "platform/registry/RegistryTextFormat.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "platform/win32/DebugOutput.h"

namespace {

// Runs registry calls against a real store file and compares their results with the bytes on disk.
// SetDword and GetDword go through the registry API under HKEY_USERS and open the key afresh each
// time, while ReadFile and WriteFile bypass it to inspect or damage the file. The tests therefore
// rely on each call seeing the file as it is at that moment. Two tests fork a child that shares
// the parent's store path and leaves by _exit, so it never returns into the test runner. The last
// tests steer the choice of path through environment variables.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Creates the key when it is missing and returns the first error met. The key is closed even when
// setting the value fails.
LONG SetDword(const char* path, const char* name, DWORD value) {
  HKEY key = nullptr;
  LONG result = RegCreateKeyExA(HKEY_USERS, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  result = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
  return result;
}

// Opens without creating, so a missing key and a missing value are both reported as an error. On
// failure the caller should not rely on *value.
LONG GetDword(const char* path, const char* name, DWORD* value) {
  HKEY key = nullptr;
  LONG result = RegOpenKeyExA(HKEY_USERS, path, 0, KEY_READ, &key);
  if (result != ERROR_SUCCESS) return result;
  // In and out: the room in the buffer before the call, the size of the data after it.
  DWORD size = sizeof *value;
  result = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return result;
}

class RegistryFile : public ::testing::Test {
 protected:
  // The hook belongs to the whole process, not to one store, so it is cleared here to keep it out
  // of the next test.
  ~RegistryFile() override { platform::RegistryStore::SetBeforeRenameHook({}); }
  platform::ScopedRegistryStore store_;
};

TEST_F(RegistryFile, StoreIsReadableTextAtTheChosenPath) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(".DEFAULT\\Software\\Vexlor, Inc.\\Common", "CropVideoToFit", 0x101));
  EXPECT_EQ(store_.Path(), platform::RegistryStorePath());
  std::string text = ReadFile(store_.Path());
  // The number must appear as eight hex digits, directly below its key's line.
  EXPECT_NE(std::string::npos, text.find("[HKEY_USERS\\.DEFAULT\\Software\\Vexlor, Inc.\\Common]\n"
                                         "\"CropVideoToFit\"=dword:00000101\n"))
      << text;
}

TEST_F(RegistryFile, TextFormatRoundTripsAnyNameAndData) {
  platform::RegistryTree tree;
  // The length is given because the bytes are not all text: a control character, a lone 0xFF and a
  // two-byte UTF-8 character. The zero byte is added separately, so a name cut at a terminator
  // would not survive the round trip.
  std::string awkward = std::string("a%b]\x01\x7f\xff\xc3\xa9", 9) + std::string(1, '\0');
  platform::RegistryKey& key = tree.Root(platform::RegistryRoot::ClassesRoot).Add(awkward).Add("x y");
  // The last type is no defined one. The eight data bytes also do not fit REG_DWORD, so the type
  // alone cannot decide how a value is written.
  for (DWORD type : {REG_SZ, REG_DWORD, REG_BINARY, REG_MULTI_SZ, 0xFFFFFFFFu}) {
    platform::RegistryValue value{type, {0, '\\', '"', '\n', 0x80, 0xC3, 0xA9, 0xFF}};
    // The type number at the end keeps the five names apart; equal names would replace one
    // another.
    key.SetValue(awkward + std::to_string(type), value);
  }
  // The empty name is the key's default value.
  key.SetValue("", {REG_DWORD, {1, 2, 3, 4}});
  // Two bytes are not a whole dword, and the format must keep that length.
  key.SetValue("short dword", {REG_DWORD, {1, 2}});
  // A key without values has only its own line to keep it alive; the Find at the end looks for it.
  tree.Root(platform::RegistryRoot::Users).Add(".DEFAULT").Add("Empty");

  std::string text = platform::RegistryTextFormat::Write(tree);
  platform::RegistryTree back;
  std::string error;
  ASSERT_TRUE(platform::RegistryTextFormat::Read(text, &back, &error)) << error << "\n" << text;
  // Compares the two texts instead of walking both trees: anything lost or altered in reading
  // would change the second text.
  EXPECT_EQ(text, platform::RegistryTextFormat::Write(back));
  EXPECT_NE(nullptr, back.Find(platform::RegistryRoot::Users, {".DEFAULT", "Empty"}));
}

TEST_F(RegistryFile, SaveInterruptedBeforeTheRenameLeavesTheOldFileWhole) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(".DEFAULT\\Keep", "Old", 1));
  std::string before = ReadFile(store_.Path());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The process dies with the new store written to the temporary file only.
    platform::RegistryStore::SetBeforeRenameHook([] { _exit(0); });
    SetDword(".DEFAULT\\Keep", "New", 2);
    // Reached only if the hook did not end the process inside SetDword. The parent then sees
    // status 1 and reports it.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the hook did not run";
  EXPECT_EQ(before, ReadFile(store_.Path()));
  DWORD value = 0;
  // The key exists in the old file, so what is missing is the value that was never renamed into
  // place.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetDword(".DEFAULT\\Keep", "New", &value));
  // The leftover temporary file does not stand in the way of the next save.
  EXPECT_EQ(ERROR_SUCCESS, SetDword(".DEFAULT\\Keep", "New", 3));
  EXPECT_EQ(ERROR_SUCCESS, GetDword(".DEFAULT\\Keep", "Old", &value));
  EXPECT_EQ(1u, value);
}

TEST_F(RegistryFile, CorruptOrTruncatedFileFailsEveryCallAndIsNeverOverwritten) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(".DEFAULT\\Keep", "Value", 1));
  std::string whole = ReadFile(store_.Path());
  const std::string damaged[] = {
      whole.substr(0, whole.size() - 4),            // cut inside the end line
      whole.substr(0, whole.find("\"Value\"")),     // cut before a value: the end line is missing
      "some other file\n",                          // not a store
      whole.substr(0, whole.find('[')) + "[HKEY_USERS\\.DEFAULT]\n\"v\"=dword:1234\nend\n",  // bad dword
  };
  for (const std::string& text : damaged) {
    SCOPED_TRACE(text);
    WriteFile(store_.Path(), text);
    // Made anew for each damaged text, so a message from an earlier round cannot satisfy the check
    // below.
    platform::DebugOutputCapture capture;
    DWORD value = 0;
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, GetDword(".DEFAULT\\Keep", "Value", &value));
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT, SetDword(".DEFAULT\\Keep", "Value", 2));
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_REGISTRY_CORRUPT,
              RegCreateKeyExA(HKEY_USERS, ".DEFAULT\\New", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    // The failed set and create must not have replaced the damaged file, which may still hold data
    // worth saving.
    EXPECT_EQ(text, ReadFile(store_.Path()));
    EXPECT_NE("", platform::RegistryStoreError());
    EXPECT_TRUE(capture.Contains(store_.Path())) << "the fault is named on the debug channel";
  }
  WriteFile(store_.Path(), whole);
  DWORD value = 0;
  EXPECT_EQ(ERROR_SUCCESS, GetDword(".DEFAULT\\Keep", "Value", &value));
  // The error is not sticky: once the file reads well again, the next call clears it.
  EXPECT_EQ("", platform::RegistryStoreError());
}

TEST_F(RegistryFile, AnEmptyFileIsAnEmptyStore) {
  WriteFile(store_.Path(), "");
  DWORD value = 0;
  // No bytes at all means no keys, although a file with content is corrupt without its end line.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetDword(".DEFAULT\\Keep", "Value", &value));
  EXPECT_EQ("", platform::RegistryStoreError());
  ASSERT_EQ(ERROR_SUCCESS, SetDword(".DEFAULT\\Keep", "Value", 3));
  EXPECT_EQ(ERROR_SUCCESS, GetDword(".DEFAULT\\Keep", "Value", &value));
  EXPECT_EQ(3u, value);
}

TEST_F(RegistryFile, ChangesThatWouldOutgrowTheStoreAreRefusedAndLeaveItWhole) {
  ASSERT_EQ(ERROR_SUCCESS, SetDword(".DEFAULT\\Keep", "Value", 1));
  std::string before = ReadFile(store_.Path());
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_USERS, ".DEFAULT\\Keep", 0, KEY_WRITE, &key));
  // Fits as a value, but its text in the file does not.
  std::vector<BYTE> big(platform::RegistryStore::kMaxFileBytes / 2);
  EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA,
            RegSetValueExA(key, "Big", 0, REG_BINARY, big.data(), static_cast<DWORD>(big.size())));
  // The stated length goes far beyond the buffer, so it must be refused before any data is read.
  EXPECT_EQ(ERROR_NOT_ENOUGH_QUOTA, RegSetValueExA(key, "Huge", 0, REG_BINARY, big.data(), 0xFFFFFFFFu));
  RegCloseKey(key);
  EXPECT_EQ(before, ReadFile(store_.Path()));
  // The refusals leave nothing behind that blocks a change of normal size.
  EXPECT_EQ(ERROR_SUCCESS, SetDword(".DEFAULT\\Keep", "Value", 2));
}

TEST_F(RegistryFile, ParserIsSafeOnArbitraryContent) {
  platform::RegistryTree sample;
  platform::RegistryKey& key = sample.Root(platform::RegistryRoot::ClassesRoot).Add("CLSID").Add("{x}");
  key.SetValue("", {REG_SZ, {'a', 0}});
  key.SetValue("d", {REG_DWORD, {1, 2, 3, 4}});
  key.SetValue("b", {REG_BINARY, {1, 2}});
  // Starting from valid text, a few edits stay close to the format and reach deeper into the
  // parser than pure noise would.
  const std::string valid = platform::RegistryTextFormat::Write(sample);
  // A fixed seed makes a failing round repeat in the next run.
  std::mt19937 random(12345);
  // The zero byte in the middle is meant to be picked. Only the terminator is left out, by the - 1
  // below.
  const char interesting[] = "[]\\\"%=:,@\n\r\0x0Ff";
  for (int round = 0; round < 20000; ++round) {
    std::string text = valid;
    int edits = 1 + static_cast<int>(random() % 4);
    // Erasing can empty the text, and a remainder by its size would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      size_t at = random() % text.size();
      switch (random() % 4) {
        case 0: text[at] = static_cast<char>(random()); break;
        case 1: text[at] = interesting[random() % (sizeof interesting - 1)]; break;
        case 2: text.erase(at, 1 + random() % 8); break;
        // Inserts a copy of another piece of the text, which can repeat a header, a value or the
        // end line.
        default: text.insert(at, text.substr(random() % text.size(), 1 + random() % 16));
      }
    }
    platform::RegistryTree tree;
    std::string error;
    if (platform::RegistryTextFormat::Read(text, &tree, &error)) {
      // Whatever reads must write back to text that reads the same.
      std::string again = platform::RegistryTextFormat::Write(tree);
      platform::RegistryTree back;
      ASSERT_TRUE(platform::RegistryTextFormat::Read(again, &back, &error)) << error;
      // Compared with the rewritten text, not the edited one, since a readable edit need not be in
      // the form that Write produces.
      ASSERT_EQ(again, platform::RegistryTextFormat::Write(back));
    } else {
      // A search from position 0 backwards matches only at the start, so a refusal has to begin
      // with its line.
      ASSERT_EQ(0u, error.rfind("line ", 0)) << error;
    }
  }
}

// Each process uses its own value names, so nothing is overwritten on purpose. If one saved a
// store it had read before the other's save, some of the 80 values would be missing.
TEST_F(RegistryFile, TwoProcessesWritingAtOnceKeepBothChanges) {
  constexpr int kWrites = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  const char* name = child == 0 ? "Child" : "Parent";
  bool ok = true;
  for (int i = 0; i < kWrites; ++i) {
    std::string value = std::string(name) + std::to_string(i);
    // After the first failure no more writes are tried, and ok stays false.
    ok = ok && SetDword(".DEFAULT\\Shared", value.c_str(), static_cast<DWORD>(i)) == ERROR_SUCCESS;
  }
  if (child == 0) _exit(ok ? 0 : 1);
  int status = 0;
  // Waits before checking ok, so the child is collected even when the parent's writes failed.
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const char* who : {"Child", "Parent"}) {
    for (int i = 0; i < kWrites; ++i) {
      DWORD value = 0;
      std::string valueName = std::string(who) + std::to_string(i);
      ASSERT_EQ(ERROR_SUCCESS, GetDword(".DEFAULT\\Shared", valueName.c_str(), &value)) << valueName;
      EXPECT_EQ(static_cast<DWORD>(i), value);
    }
  }
}

}  // namespace

namespace {

// Saves an environment variable and restores it at scope end.
class EnvironmentVariable {
 public:
  // Keeps the pointer, not a copy, so the name must outlive the object; the tests pass literals.
  // An unset variable leaves saved_ empty, which differs from one set to an empty string.
  explicit EnvironmentVariable(const char* name) : name_(name) {
    if (const char* value = std::getenv(name)) saved_ = value;
  }
  ~EnvironmentVariable() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  void Unset() { ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

TEST(RegistryLocation, WithoutHomeTheAccountsHomeIsUsedAndNeverASharedFolder) {
  // The store names modules that get loaded: a folder other users can write
  // (as /tmp) would let them choose what runs.
  EnvironmentVariable store("AVSRC_REGISTRY"), xdg("XDG_CONFIG_HOME"), home("HOME");
  // All three are cleared, since any of them left set could supply the path.
  store.Unset();
  xdg.Unset();
  home.Unset();
  // The account database gives the home folder without looking at HOME.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(platform::RegistryStorePath(), std::string(account->pw_dir) + "/.config/vexlor-avsrc/registry.txt");
  EXPECT_EQ(platform::RegistryStorePath().rfind("/tmp/", 0), std::string::npos);
}

// A store the user names lives where the user said: a folder that is not
// there is a mistake to report, not one to make. The default store's own
// folder is made on first use.
TEST(RegistryLocation, ANamedStoreInAMissingFolderIsRefusedAndNoFolderIsMade) {
  // Declared before the guards, so it is destroyed after they have put the variables back.
  platform::ScopedRegistryStore scratch;
  EnvironmentVariable store("AVSRC_REGISTRY"), xdg("XDG_CONFIG_HOME");
  const std::string missing = scratch.Directory() + "/no-such-folder";
  ::setenv("AVSRC_REGISTRY", (missing + "/registry.txt").c_str(), 1);
  EXPECT_EQ(SetDword(".DEFAULT\\Software\\Test", "x", 1), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(missing));
  // With the named store gone, XDG_CONFIG_HOME decides, and the same write now succeeds.
  store.Unset();
  ::setenv("XDG_CONFIG_HOME", scratch.Directory().c_str(), 1);
  EXPECT_EQ(SetDword(".DEFAULT\\Software\\Test", "x", 1), ERROR_SUCCESS);
  // Only the scratch folder existed before, so the save made the folder in between.
  EXPECT_TRUE(std::filesystem::exists(scratch.Directory() + "/vexlor-avsrc/registry.txt"));
}

}  // namespace
