// The file calls: sharing between handles of this process, the creation
// rules, a read/write/seek round trip, deleting open files, bad arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/File.h"
#include "platform/win32/WinError.h"

namespace {

// Runs the Win32 file calls against real files in a temporary directory and compares handles, last
// errors and on-disk sizes with the expected Windows results. Tests open through the fixture,
// which remembers each valid handle, so that one left open by a failed assertion is still closed
// at the end. The state on disk is prepared and inspected through stdio and POSIX calls, so these
// checks do not depend on the calls under test. The last error has to be read straight after the
// call it belongs to.
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
// Leaves out FILE_SHARE_DELETE, so a data handle opened with this sharing makes DeleteFileA fail.
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Gives each test a fresh directory and one default file name in it. The file itself does not
// exist until a test creates it.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/w32file.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/rec.ts";
  }
  void TearDown() override {
    // Holds only what the test did not close itself, such as handles left by an early ASSERT
    // return.
    for (HANDLE h : open_) CloseHandle(h);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // Opens and remembers the handle so that a failing test still closes it.
  HANDLE Open(DWORD access, DWORD share, DWORD creation, const std::string& name = "") {
    // An empty name stands for the default path, so a test of a really empty name has to call
    // CreateFileA directly.
    HANDLE h = CreateFileA((name.empty() ? path_ : name).c_str(), access, share, nullptr, creation,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // A refused open is not remembered, and nothing is called after it here, so the caller can
    // still read its last error.
    if (h != INVALID_HANDLE_VALUE) open_.push_back(h);
    return h;
  }
  void Close(HANDLE h) {
    // Forgets the handle before closing it, otherwise TearDown would close it a second time.
    std::erase(open_, h);
    EXPECT_TRUE(CloseHandle(h));
  }
  // Replaces the file through stdio, so no Win32 handle or sharing mode is involved. A failed
  // ASSERT returns from this helper only, not from the test.
  void WriteFixture(const std::string& content) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  bool Exists() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0;
  }
  // Gives -1 for a missing file, which keeps it apart from an empty one with size 0.
  long long SizeOnDisk() const {
    struct stat st;
    return ::stat(path_.c_str(), &st) == 0 ? st.st_size : -1;
  }

  std::string dir_;
  std::string path_;
  // Handles opened through Open and not yet passed to Close.
  std::vector<HANDLE> open_;
};

// Two opens of one file, made in order while the first handle stays open; allowed tells whether
// the second should succeed.
struct SharingCase {
  const char* what;
  DWORD firstAccess, firstShare, secondAccess, secondShare;
  bool allowed;
};

// The check works both ways: the second access must be within the first handle's sharing, and the
// first access within the second's. For example, GENERIC_READ with full sharing followed by
// GENERIC_READ that shares only write is refused, because the second handle does not tolerate the
// first one's reading. Opens with no data access take no part in it.
TEST_F(FileTest, SecondOpenHonoursBothHandlesSharing) {
  const SharingCase cases[] = {
      {"recorder then player (timeshift)", kRW, kShareRW, GENERIC_READ, kShareRW, true},
      {"exclusive writer blocks a reader", GENERIC_WRITE, 0, GENERIC_READ, kShareRW, false},
      {"reader needs the first to share read", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_READ, kShareRW, false},
      {"writer needs the first to share write", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, kShareRW, false},
      {"second must share the first's read", GENERIC_READ, kShareRW, GENERIC_READ, FILE_SHARE_WRITE, false},
      {"second must share the first's write", GENERIC_WRITE, kShareRW, GENERIC_READ, FILE_SHARE_READ, false},
      {"two readers sharing read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {"two writers sharing write", GENERIC_WRITE, FILE_SHARE_WRITE, GENERIC_WRITE, FILE_SHARE_WRITE, true},
      {"no data access ignores sharing", 0, 0, kRW, 0, true},
      {"exclusive after no data access", kRW, 0, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // CREATE_ALWAYS provides the file for the OPEN_EXISTING below, whatever the previous case
    // left.
    HANDLE first = Open(c.firstAccess, c.firstShare, CREATE_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open(c.secondAccess, c.secondShare, OPEN_EXISTING);
    if (c.allowed) {
      EXPECT_NE(second, INVALID_HANDLE_VALUE);
      // Both handles have to go before the next case, or its first open would be checked against
      // them as well.
      if (second != INVALID_HANDLE_VALUE) Close(second);
    } else {
      EXPECT_EQ(second, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    Close(first);
  }
}

// An open must agree with all the handles present, not just the newest, and closing a handle
// withdraws its restrictions.
TEST_F(FileTest, SharingChecksEveryOpenHandleAndEndsWithClose) {
  HANDLE reader = Open(GENERIC_READ, FILE_SHARE_READ, CREATE_ALWAYS);
  HANDLE sharer = Open(GENERIC_READ, kShareRW, OPEN_EXISTING);
  ASSERT_NE(sharer, INVALID_HANDLE_VALUE);
  // The second handle would allow a writer; the first still forbids it.
  EXPECT_EQ(Open(GENERIC_WRITE, kShareRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  Close(reader);
  HANDLE writer = Open(GENERIC_WRITE, kShareRW, OPEN_EXISTING);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  // Sharing nothing fails while others hold the file: here the remaining reader and writer both
  // stand in the way.
  EXPECT_EQ(Open(kRW, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  Close(sharer);
  Close(writer);
  EXPECT_NE(Open(kRW, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
}

// Sharing has to be checked before the file is cut. If the truncation came first, a refused call
// would already have destroyed the content, and the size would be 0 instead of the 7 bytes of
// "keep me".
TEST_F(FileTest, RefusedOpenDoesNotTruncate) {
  WriteFixture("keep me");
  HANDLE exclusive = Open(GENERIC_READ, 0, OPEN_EXISTING);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(kRW, kShareRW, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open(kRW, kShareRW, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SizeOnDisk(), 7);
}

// One creation rule applied with or without a file of 4 bytes in place.
struct CreationCase {
  DWORD rule;
  bool exists;
  DWORD error;     // last error after the call
  long long size;  // file size afterwards, -1 for no file
};

// The size tells the rules apart where the handle does not: on an existing file OPEN_ALWAYS keeps
// the 4 bytes and CREATE_ALWAYS leaves 0, though both succeed with ERROR_ALREADY_EXISTS.
TEST_F(FileTest, CreationRulesGiveWindowsResults) {
  const CreationCase cases[] = {
      {CREATE_NEW, false, ERROR_SUCCESS, 0},
      {CREATE_NEW, true, ERROR_FILE_EXISTS, 4},
      {CREATE_ALWAYS, false, ERROR_SUCCESS, 0},
      {CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, 0},
      {OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
      {OPEN_EXISTING, true, ERROR_SUCCESS, 4},
      {OPEN_ALWAYS, false, ERROR_SUCCESS, 0},
      {OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, 4},
      {TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, -1},
      {TRUNCATE_EXISTING, true, ERROR_SUCCESS, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << (c.exists ? " on existing file" : " on no file"));
    ::unlink(path_.c_str());
    if (c.exists) WriteFixture("1234");
    // A leftover value that no case expects, so ERROR_SUCCESS below proves that a successful open
    // resets the last error.
    SetLastError(0xDEAD);
    HANDLE h = Open(kRW, 0, c.rule);
    // Taken at once, since the calls that follow may change it.
    const DWORD error = GetLastError();
    const bool opened = h != INVALID_HANDLE_VALUE;
    // ERROR_ALREADY_EXISTS comes with a valid handle; it informs and does not mean failure.
    EXPECT_EQ(opened, c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS);
    EXPECT_EQ(error, c.error);
    if (opened) Close(h);
    EXPECT_EQ(SizeOnDisk(), c.size);
  }
}

TEST_F(FileTest, ReadWriteSeekRoundTrip) {
  HANDLE h = Open(kRW, kShareRW, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string data(188 * 3, '\0');
  // The pattern makes the blocks differ: byte 0 is 0, while byte 188 is 1316 modulo 256, which is
  // 36. A read from the wrong block would therefore show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
  EXPECT_EQ(n, data.size());
  EXPECT_TRUE(FlushFileBuffers(h));

  LARGE_INTEGER distance{}, position{};
  // A move by zero from the current place only reports the position, here 3 * 188 = 564 after the
  // write.
  EXPECT_TRUE(SetFilePointerEx(h, distance, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 564);
  distance.QuadPart = 188;
  ASSERT_TRUE(SetFilePointerEx(h, distance, &position, FILE_BEGIN));
  EXPECT_EQ(position.QuadPart, 188);
  std::string back(188, 'x');
  ASSERT_TRUE(ReadFile(h, back.data(), 188, &n, nullptr));
  EXPECT_EQ(n, 188u);
  EXPECT_EQ(back, data.substr(188, 188));

  // 564 - 100 = 464, so the next read asks for 188 bytes and finds 100.
  distance.QuadPart = -100;
  ASSERT_TRUE(SetFilePointerEx(h, distance, &position, FILE_END));
  EXPECT_EQ(position.QuadPart, 464);
  ASSERT_TRUE(ReadFile(h, back.data(), 188, &n, nullptr));
  EXPECT_EQ(n, 100u) << "a short read at the end is no error";
  // At the very end a read still succeeds, and the count of 0 is the only sign that there is no
  // more data.
  ASSERT_TRUE(ReadFile(h, back.data(), 188, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // The target would be 564 - 1000 = -436, before the start of the file.
  distance.QuadPart = -1000;
  EXPECT_FALSE(SetFilePointerEx(h, distance, &position, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  distance.QuadPart = 0;
  EXPECT_TRUE(SetFilePointerEx(h, distance, &position, FILE_CURRENT));
  EXPECT_EQ(position.QuadPart, 564) << "a refused move leaves the position";

  distance.QuadPart = 376;
  ASSERT_TRUE(SetFilePointerEx(h, distance, nullptr, FILE_BEGIN));
  // Cuts at the handle's current position, so the move to 376 has to come first. It leaves two of
  // the three blocks.
  EXPECT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 376);
  // The move methods are 0, 1 and 2, so 3 is the first invalid one.
  EXPECT_FALSE(SetFilePointerEx(h, distance, nullptr, 3));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FileTest, HandlesOnOneFileKeepTheirOwnPositions) {
  HANDLE writer = Open(kRW, kShareRW, CREATE_ALWAYS);
  HANDLE reader = Open(GENERIC_READ, kShareRW, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  // Zero-filled, so the six bytes read are followed by a terminator for the string comparison.
  char buffer[8] = {};
  ASSERT_TRUE(WriteFile(writer, "abcd", 4, &n, nullptr));
  ASSERT_TRUE(ReadFile(reader, buffer, 2, &n, nullptr));
  ASSERT_TRUE(WriteFile(writer, "ef", 2, &n, nullptr));
  ASSERT_TRUE(ReadFile(reader, buffer + 2, 8, &n, nullptr));
  // The reader continues at its own offset 2 and gets "cd" from the first write and "ef" from the
  // second. With a shared position it would not find them.
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(buffer, "abcdef");
}

TEST_F(FileTest, DeleteOfAnOpenFileNeedsDeleteSharing) {
  HANDLE h = Open(kRW, kShareRW, CREATE_ALWAYS);
  EXPECT_FALSE(DeleteFileA(path_.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Exists());
  // Opened while h is still there and kept open past its Close, so the deletion below succeeds
  // with a handle on the file.
  HANDLE attributesOnly = Open(0, 0, OPEN_EXISTING);
  ASSERT_NE(attributesOnly, INVALID_HANDLE_VALUE);
  Close(h);
  EXPECT_TRUE(DeleteFileA(path_.c_str())) << "a handle without data access does not hold the file";
  EXPECT_FALSE(Exists());

  h = Open(kRW, kShareRW | FILE_SHARE_DELETE, CREATE_ALWAYS);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "ts", 2, &n, nullptr));
  // With delete sharing the name disappears at once, while the data stays reachable through h
  // until that is closed.
  EXPECT_TRUE(DeleteFileA(path_.c_str()));
  EXPECT_FALSE(Exists());
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(h, &size)) << "the open handle still works";
  EXPECT_EQ(size.QuadPart, 2);
  Close(h);
  // CREATE_NEW fails on an existing name, so success shows that the deleted name is free again.
  EXPECT_NE(Open(kRW, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
}

TEST_F(FileTest, BadArgumentsFailWithTheirErrors) {
  // The arguments of one CreateFileA call that has to be refused, with the last error it should
  // leave.
  struct OpenCase {
    const char* what;
    std::string name;
    DWORD access, share, creation, flags;
    DWORD error;
  };
  const OpenCase opens[] = {
      {"missing directory", dir_ + "/none/rec.ts", kRW, 0, OPEN_ALWAYS, 0, ERROR_PATH_NOT_FOUND},
      {"directory", dir_, GENERIC_READ, 0, OPEN_EXISTING, 0, ERROR_DIRECTORY_NOT_SUPPORTED},
      {"directory to write", dir_, GENERIC_WRITE, 0, OPEN_ALWAYS, 0, ERROR_DIRECTORY_NOT_SUPPORTED},
      {"empty name", "", GENERIC_READ, 0, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"truncate without write", path_, GENERIC_READ, 0, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {"no creation rule", path_, kRW, 0, 0, 0, ERROR_INVALID_PARAMETER},
      {"unknown rule", path_, kRW, 0, 6, 0, ERROR_INVALID_PARAMETER},
      {"unknown sharing", path_, kRW, 8, CREATE_ALWAYS, 0, ERROR_INVALID_PARAMETER},
      {"overlapped flag", path_, kRW, 0, CREATE_ALWAYS, 0x40000000u, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : opens) {
    SCOPED_TRACE(c.what);
    // Called directly because the flags vary and the empty name must arrive as it is. Since the
    // default file does not exist yet, ERROR_INVALID_PARAMETER for TRUNCATE_EXISTING also shows
    // that the arguments are checked before the file is looked up.
    HANDLE h = CreateFileA(c.name.c_str(), c.access, c.share, nullptr, c.creation, c.flags, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(CreateFileA(nullptr, kRW, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(Exists()) << "no refused open created the file";
  // Puts a plain file where the next path needs a folder.
  WriteFixture("");
  EXPECT_EQ(CreateFileA((path_ + "/rec.ts").c_str(), kRW, 0, nullptr, OPEN_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << "a file where a folder should be";
  ASSERT_EQ(::unlink(path_.c_str()), 0);

  HANDLE writeOnly = Open(GENERIC_WRITE, 0, CREATE_ALWAYS);
  char buffer[4];
  // A start value that cannot be mistaken for a result: the failed read has to set the count to 0.
  DWORD n = 77;
  EXPECT_FALSE(ReadFile(writeOnly, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  // A null buffer with a length of 4 gives an error of its own, unlike the missing count pointer
  // below.
  EXPECT_FALSE(WriteFile(writeOnly, nullptr, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
  EXPECT_FALSE(WriteFile(writeOnly, "x", 1, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(GetFileSizeEx(writeOnly, nullptr));
  Close(writeOnly);

  HANDLE readOnly = Open(GENERIC_READ, 0, OPEN_EXISTING);
  EXPECT_FALSE(WriteFile(readOnly, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Both calls need write access, even where there is nothing to change or flush.
  EXPECT_FALSE(SetEndOfFile(readOnly));
  EXPECT_FALSE(FlushFileBuffers(readOnly));
  Close(readOnly);

  LARGE_INTEGER size{};
  // readOnly was closed just above, so its old value must be refused in the same way as the two
  // values that never named an open file.
  for (HANDLE bad : {readOnly, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    EXPECT_FALSE(ReadFile(bad, buffer, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(GetFileSizeEx(bad, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  }
  EXPECT_FALSE(DeleteFileA((dir_ + "/none").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(DeleteFileA(dir_.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY_NOT_SUPPORTED));
}

// On Linux /dev/full can be opened for writing, but a write to it fails with ENOSPC. That gives
// the disk-full path without filling a disk, and the count has to drop from 77 to 0.
TEST_F(FileTest, AFullDeviceFailsTheWriteWithDiskFull) {
  HANDLE full = Open(GENERIC_WRITE, kShareRW, OPEN_EXISTING, "/dev/full");
  ASSERT_NE(full, INVALID_HANDLE_VALUE);
  const char bytes[188] = {0x47};
  DWORD written = 77;
  EXPECT_FALSE(WriteFile(full, bytes, sizeof bytes, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(written, 0u);
}

TEST_F(FileTest, NamesGoToTheSystemAsGiven) {
  // The colon and the backslash are ordinary characters in a POSIX file name. stat finds the file
  // under the same string, so neither was translated into a drive or a separator.
  const std::string name = dir_ + "/C:\\Timeshift.ts";
  HANDLE h = Open(kRW, 0, CREATE_NEW, name);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct stat st;
  EXPECT_EQ(::stat(name.c_str(), &st), 0);
  Close(h);
  EXPECT_TRUE(DeleteFileA(name.c_str()));
}

}  // namespace
