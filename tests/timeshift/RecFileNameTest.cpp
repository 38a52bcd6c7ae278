// Naming and modes of the recording file: what SetFileName stores and how its
// test open creates or refuses (never empties); the name limits in UTF-16 units and
// in system bytes; the mode table and its lock while open; the default name.
#include <stdlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tests/timeshift/RecFileFixture.h"

namespace {

constexpr HRESULT kNameTooLong = static_cast<HRESULT>(0x800700CE);
constexpr HRESULT kBadName = static_cast<HRESULT>(0x8007007B);

// The permission bits of a path, not following a link.
unsigned PermissionsOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0xFFFF;
  return st.st_mode & 07777;
}

// In mode 1 the test open creates a missing file but never empties one: that
// is the open's job, so that a recording starts at 0 all the same.
TEST_F(RecFileTest, WriteModeTestOpenCreatesAndLeavesTheObjectClosed) {
  MakeFile(path_, Packet(1) + Packet(2));
  CTimeShiftRecFile file;
  ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeWrite), S_OK);
  EXPECT_EQ(file.SetFileName(Wide(path_).c_str()), S_OK);
  EXPECT_EQ(Contents(path_), Packet(1) + Packet(2));
  ULONGLONG size = 7;
  EXPECT_EQ(file.FileSize(&size), E_FAIL);  // closed again
  ASSERT_EQ(file.FileOpen(), S_OK);
  EXPECT_EQ(Contents(path_), "");
  ASSERT_EQ(file.FileClose(), S_OK);

  const std::string fresh = dir_ + "/fresh.ts";
  EXPECT_EQ(file.SetFileName(Wide(fresh).c_str()), S_OK);
  EXPECT_TRUE(Exists(fresh));
}

// A recording (mode 3) only ever makes a new file: a name that is taken, by
// a file, a link (also one that leads nowhere) or a folder, is refused and
// left as it was; a free name is checked without leaving a file behind, and
// the open makes it.
TEST_F(RecFileTest, RecordingModeTakesOnlyAFreeName) {
  const std::string victim = dir_ + "/victim.ts";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    HRESULT expected;
  };
  const Case cases[] = {
      {"a free name", [] {}, S_OK},
      {"an existing file", [&] { MakeFile(path_, Packet(1)); }, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
      {"a link to a file", [&] { std::filesystem::create_symlink(victim, path_); },
       HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
      {"a link that leads nowhere", [&] { std::filesystem::create_symlink(dir_ + "/nowhere.ts", path_); },
       HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
      {"a folder", [&] { std::filesystem::create_directory(path_); }, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path_);
    std::filesystem::remove(dir_ + "/nowhere.ts");
    MakeFile(victim, Packet(7));
    c.arrange();
    const auto before = std::filesystem::symlink_status(path_).type();
    CTimeShiftRecFile file;
    ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
    EXPECT_EQ(file.SetFileName(Wide(path_).c_str()), c.expected);
    EXPECT_EQ(std::filesystem::symlink_status(path_).type(), before) << "the test open leaves the name as it was";
    EXPECT_EQ(file.FileOpen(), c.expected);
    EXPECT_EQ(Contents(victim), Packet(7));
    EXPECT_FALSE(Exists(dir_ + "/nowhere.ts"));
    if (c.expected == S_OK) {
      EXPECT_EQ(file.FileWrite(reinterpret_cast<const BYTE*>(Packet(2).data()), 188), S_OK);
      EXPECT_EQ(Contents(path_), Packet(2));
    } else if (before == std::filesystem::file_type::regular) {
      EXPECT_EQ(Contents(path_), Packet(1));
    }
  }

  CTimeShiftRecFile file;
  ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
  EXPECT_EQ(file.SetFileName(Wide(dir_ + "/missing/rec.ts").c_str()), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  if (geteuid() != 0) {  // the superuser writes into any folder
    const std::string readOnly = dir_ + "/read-only";
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_EQ(file.SetFileName(Wide(readOnly + "/rec.ts").c_str()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
}

TEST_F(RecFileTest, ReadModeTestOpenNeedsAnExistingFileAndKeepsItsData) {
  CTimeShiftRecFile file;
  ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeRead), S_OK);
  EXPECT_EQ(file.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(Exists(path_));
  ULONGLONG size = 0;
  EXPECT_EQ(file.FileSize(&size), E_FAIL);
  // The name was stored all the same: once the file exists it opens.
  MakeFile(path_, Packet(1));
  ASSERT_EQ(file.FileOpen(), S_OK);
  ASSERT_EQ(file.FileSize(&size), S_OK);
  EXPECT_EQ(size, 188u);
  EXPECT_EQ(file.SetFileName(Wide(dir_ + "/missing/rec.ts").c_str()), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

TEST_F(RecFileTest, NameLimits) {
  // Names of a given length in UTF-16 units, below a subdirectory so that no
  // single component passes this system's 255-byte limit.
  const std::string sub = dir_ + "/" + std::string(100, 'd');
  std::filesystem::create_directories(sub);
  auto nameOf = [&sub](size_t units, const std::string& unit) {
    std::string name = sub + "/";
    while (Wide(name).size() < units) name += unit;
    return name;
  };
  struct Case {
    const char* what;
    size_t units;
    const char* unit;
    HRESULT expected;
  };
  const Case cases[] = {
      {"259 single-byte characters: the longest that opens", 259, "a", S_OK},
      {"260 characters pass the length check but not the 260-byte system name", 260, "b", kBadName},
      {"261 characters are refused before anything is stored", 261, "c", kNameTooLong},
      {"two-byte characters overflow the system name at far fewer characters", 200, "\xC3\xA9", kBadName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = nameOf(c.units, c.unit);
    ASSERT_EQ(Wide(name).size(), c.units);
    CTimeShiftRecFile file;
    ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
    EXPECT_EQ(file.SetFileName(Wide(name).c_str()), c.expected);
    EXPECT_EQ(file.FileOpen(), c.expected == kNameTooLong ? kBadName : c.expected);
    EXPECT_EQ(Exists(name), c.expected == S_OK);
  }
}

TEST_F(RecFileTest, RefusedNamesKeepOrDropTheStoredName) {
  CTimeShiftRecFile file;
  ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
  EXPECT_EQ(file.FileOpen(), kBadName);  // no name yet
  EXPECT_EQ(file.FileDelete(), kBadName);
  EXPECT_EQ(file.SetFileName(nullptr), E_POINTER);
  EXPECT_EQ(file.FileOpen(), kBadName);

  ASSERT_EQ(file.SetFileName(Wide(path_).c_str()), S_OK);
  const std::u16string tooLong(261, u'x');
  EXPECT_EQ(file.SetFileName(tooLong.c_str()), kNameTooLong);
  EXPECT_EQ(file.FileOpen(), S_OK);  // still the earlier name
  EXPECT_EQ(file.FileWrite(reinterpret_cast<const BYTE*>(Packet(1).data()), 188), S_OK);
  EXPECT_EQ(file.FileClose(), S_OK);
  EXPECT_EQ(Contents(path_), Packet(1));

  // A lone surrogate has no narrow form; it must not open some other name instead.
  const std::u16string lone = Wide(dir_ + "/x") + u'\xD800' + u".ts";
  EXPECT_EQ(file.SetFileName(lone.c_str()), kBadName);
  EXPECT_EQ(file.FileOpen(), kBadName);
  EXPECT_EQ(file.FileDelete(), kBadName);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

TEST_F(RecFileTest, ModeTable) {
  for (DWORD bad : {0u, 4u, 0xFFFFFFFFu}) {
    CTimeShiftRecFile file;
    ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeRead), S_OK);
    EXPECT_EQ(file.SetMode(bad), E_INVALIDARG);
    // Still mode 2: a missing file is not created.
    EXPECT_EQ(file.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }

  // Mode 1 shares nothing; mode 3 shares reading only, so its player (mode
  // 2) reads along and no other writer gets in.
  CTimeShiftRecFile writer;
  OpenAs(writer, CTimeShiftRecFile::kModeWrite, path_);
  CTimeShiftRecFile reader;
  ASSERT_EQ(reader.SetMode(CTimeShiftRecFile::kModeRead), S_OK);
  EXPECT_EQ(reader.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  ASSERT_EQ(writer.FileClose(), S_OK);
  std::filesystem::remove(path_);

  CTimeShiftRecFile recorder;
  OpenAs(recorder, CTimeShiftRecFile::kModeReadWrite, path_);
  OpenAs(reader, CTimeShiftRecFile::kModeRead, path_);
  CTimeShiftRecFile exclusive;
  ASSERT_EQ(exclusive.SetMode(CTimeShiftRecFile::kModeWrite), S_OK);
  EXPECT_EQ(exclusive.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
}

TEST_F(RecFileTest, ModeIsFixedWhileOpen) {
  MakeFile(path_, Packet(1));
  CTimeShiftRecFile file;
  OpenAs(file, CTimeShiftRecFile::kModeRead, path_);
  EXPECT_EQ(file.SetMode(CTimeShiftRecFile::kModeReadWrite), E_UNEXPECTED);
  // The handle is still read-only.
  EXPECT_EQ(file.FileWrite(reinterpret_cast<const BYTE*>(Packet(2).data()), 188),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Contents(path_), Packet(1));
  ASSERT_EQ(file.FileClose(), S_OK);
  EXPECT_EQ(file.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
}

TEST_F(RecFileTest, NewNameLeavesTheOpenHandleOnItsFile) {
  CTimeShiftRecFile file;
  OpenAs(file, CTimeShiftRecFile::kModeReadWrite, path_);
  const std::string other = dir_ + "/other.ts";
  EXPECT_EQ(file.SetFileName(Wide(other).c_str()), S_OK);
  EXPECT_FALSE(Exists(other)) << "the test open of a free name leaves nothing";
  EXPECT_EQ(file.FileWrite(reinterpret_cast<const BYTE*>(Packet(1).data()), 188), S_OK);
  EXPECT_EQ(file.FileOpen(), S_OK);  // already open: same handle, same position
  EXPECT_EQ(file.FileWrite(reinterpret_cast<const BYTE*>(Packet(2).data()), 188), S_OK);
  ASSERT_EQ(file.FileClose(), S_OK);
  EXPECT_EQ(Contents(path_), Packet(1) + Packet(2));
  // Delete follows the stored name, and only to the file the object made.
  MakeFile(other, Packet(3));
  EXPECT_EQ(file.FileDelete(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Contents(other), Packet(3));
  EXPECT_EQ(file.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(file.FileDelete(), S_OK);
  EXPECT_FALSE(Exists(path_));
}

// Sets an environment variable for the scope and restores it.
// Unsets it for no value.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The default name stands for Timeshift.ts in a folder of the user's own:
// below $XDG_RUNTIME_DIR, else $XDG_CACHE_HOME, else ~/.cache; never the
// shared temporary folder.
TEST_F(RecFileTest, DefaultNameIsAPrivateFileInTheUsersOwnFolder) {
  struct Case {
    const char* what;
    const char* runtime;  // below dir_, or null for unset
    const char* cache;
    const char* home;
    const char* expectedFolder;
  };
  const Case cases[] = {
      {"the runtime folder first", "run", "cache", "home", "run/vexlor-avsrc"},
      {"the cache folder without a runtime folder", nullptr, "cache", "home", "cache/vexlor-avsrc"},
      {"~/.cache without either", nullptr, nullptr, "home", "home/.cache/vexlor-avsrc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/run");
    std::filesystem::create_directories(dir_ + "/home");
    ScopedEnv tmp("TMPDIR", dir_);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime ? dir_ + "/" + c.runtime : std::optional<std::string>());
    ScopedEnv cache("XDG_CACHE_HOME", c.cache ? dir_ + "/" + c.cache : std::optional<std::string>());
    ScopedEnv home("HOME", dir_ + "/" + c.home);

    CTimeShiftRecFile recorder;
    ASSERT_EQ(recorder.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
    ASSERT_EQ(recorder.SetFileName(CTimeShiftRecFile::kDefaultFileName), S_OK);
    ASSERT_EQ(recorder.FileOpen(), S_OK);
    EXPECT_EQ(recorder.FileWrite(reinterpret_cast<const BYTE*>(Packet(1).data()), 188), S_OK);
    const std::string folder = dir_ + "/" + c.expectedFolder;
    EXPECT_EQ(Contents(folder + "/Timeshift.ts"), Packet(1));
    EXPECT_FALSE(Exists(dir_ + "/Timeshift.ts"));
    EXPECT_EQ(PermissionsOf(folder), 0700) << "no one else reaches the file";
    ASSERT_EQ(recorder.FileClose(), S_OK);
    EXPECT_EQ(recorder.FileDelete(), S_OK);
    EXPECT_FALSE(Exists(folder + "/Timeshift.ts"));
  }

  // Only that one name is translated: another drive-letter name goes to the system as given.
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir_ + "/run");
  CTimeShiftRecFile player;
  ASSERT_EQ(player.SetMode(CTimeShiftRecFile::kModeRead), S_OK);
  EXPECT_EQ(player.SetFileName(u"C:\\Other.ts"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A link, or a file or folder of another user, where the default file goes
// is refused: nothing is followed, created or emptied.
TEST_F(RecFileTest, DefaultNameRefusesLinksAndForeignFiles) {
  std::filesystem::create_directories(dir_ + "/run");
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir_ + "/run");
  const std::string folder = dir_ + "/run/vexlor-avsrc";
  const std::string victim = dir_ + "/victim.ts";
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a link in place of the file",
       [&] {
         std::filesystem::create_directories(folder);
         std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
         std::filesystem::create_symlink(victim, folder + "/Timeshift.ts");
       }},
      {"a link in place of the folder", [&] { std::filesystem::create_directory_symlink(dir_, folder); }},
      {"a folder of another user",
       [&] {
         std::filesystem::create_directories(folder);
         ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::remove(folder);
    MakeFile(victim, Packet(7));
    c.arrange();
    for (DWORD mode : {CTimeShiftRecFile::kModeReadWrite, CTimeShiftRecFile::kModeRead}) {
      CTimeShiftRecFile file;
      ASSERT_EQ(file.SetMode(mode), S_OK);
      EXPECT_TRUE(FAILED(file.SetFileName(CTimeShiftRecFile::kDefaultFileName)));
      EXPECT_TRUE(FAILED(file.FileOpen()));
    }
    EXPECT_EQ(Contents(victim), Packet(7));
    EXPECT_FALSE(Exists(dir_ + "/Timeshift.ts"));
  }
}

// Setting a name again, also the same one, must leave an open recording as it
// is: the name is taken, and the test open never empties a file.
TEST_F(RecFileTest, SettingTheNameAgainLeavesAnOpenRecordingWhole) {
  CTimeShiftRecFile recorder;
  OpenAs(recorder, CTimeShiftRecFile::kModeReadWrite, path_);
  std::string written;
  for (unsigned i = 0; i < 10; ++i) {
    written += Packet(i);
    ASSERT_EQ(recorder.FileWrite(reinterpret_cast<const BYTE*>(Packet(i).data()), 188), S_OK);
  }
  EXPECT_EQ(recorder.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  CTimeShiftRecFile second;
  ASSERT_EQ(second.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
  EXPECT_EQ(second.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
  EXPECT_EQ(Contents(path_), written);
  written += Packet(10);
  ASSERT_EQ(recorder.FileWrite(reinterpret_cast<const BYTE*>(Packet(10).data()), 188), S_OK);
  EXPECT_EQ(Contents(path_), written) << "no hole before the next packet";
}

}  // namespace
