// Recording and playing one file at once: writes seen by a second object
// reading the same path, reads at the end, seeks by origin, the closed
// object's failures, deletes against sharing, and sizing while another
// thread opens and closes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/SoleWriterLock.h"
#include "tests/timeshift/RecFileFixture.h"

namespace {

const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

TEST_F(RecFileTest, ClosedObjectFailsEveryTransfer) {
  CTimeShiftRecFile file;
  ASSERT_EQ(file.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
  ASSERT_EQ(file.SetFileName(Wide(path_).c_str()), S_OK);
  BYTE buffer[188];
  DWORD read = 99;
  ULONGLONG value = 99;
  EXPECT_EQ(file.FileWrite(Bytes(Packet(1)), 188), E_FAIL);
  EXPECT_EQ(file.FileRead(buffer, sizeof buffer, &read), E_FAIL);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(file.FileSeek(0, FILE_BEGIN, &value), E_FAIL);
  EXPECT_EQ(file.FileSize(&value), E_FAIL);
  EXPECT_EQ(file.FileClose(), S_OK);
  EXPECT_EQ(file.FileClose(), S_OK);
  EXPECT_EQ(Contents(path_), "");
}

TEST_F(RecFileTest, PlaybackReadsWhatRecordingWritesMeanwhile) {
  CTimeShiftRecFile recorder;
  OpenAs(recorder, CTimeShiftRecFile::kModeReadWrite, path_);
  CTimeShiftRecFile player;
  OpenAs(player, CTimeShiftRecFile::kModeRead, path_);

  std::vector<BYTE> buffer(188 * 4);
  DWORD read = 99;
  EXPECT_EQ(player.FileRead(buffer.data(), 188 * 4, &read), S_OK);  // nothing recorded yet
  EXPECT_EQ(read, 0u);

  for (unsigned i = 0; i < 3; ++i) ASSERT_EQ(recorder.FileWrite(Bytes(Packet(i)), 188), S_OK);
  ULONGLONG size = 0;
  ASSERT_EQ(player.FileSize(&size), S_OK);
  EXPECT_EQ(size, 3u * 188u);

  ASSERT_EQ(player.FileRead(buffer.data(), 188 * 2, &read), S_OK);
  ASSERT_EQ(read, 2u * 188u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read), Packet(0) + Packet(1));
  ASSERT_EQ(player.FileRead(buffer.data(), 188 * 4, &read), S_OK);  // the rest, short
  ASSERT_EQ(read, 188u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read), Packet(2));
  EXPECT_EQ(player.FileRead(buffer.data(), 188 * 4, &read), S_OK);  // at the end
  EXPECT_EQ(read, 0u);

  // The recording goes on past the reader's end.
  ASSERT_EQ(recorder.FileWrite(Bytes(Packet(3)), 188), S_OK);
  ASSERT_EQ(player.FileRead(buffer.data(), 188 * 4, &read), S_OK);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + read), Packet(3));
}

TEST_F(RecFileTest, SeekOrigins) {
  MakeFile(path_, Packet(0) + Packet(1) + Packet(2));
  CTimeShiftRecFile player;
  OpenAs(player, CTimeShiftRecFile::kModeRead, path_);
  struct Step {
    LONGLONG distance;
    DWORD origin;
    ULONGLONG position;
  };
  const Step steps[] = {
      {376, FILE_BEGIN, 376},   {0, FILE_CURRENT, 376}, {-188, FILE_CURRENT, 188}, {0, FILE_END, 564},
      {-564, FILE_END, 0},      {1000, FILE_BEGIN, 1000},  // past the end is allowed
      {-1, FILE_BEGIN, 1000},   // refused: still S_OK, position unchanged and reported
      {0, 7, 1000},             // unknown origin: likewise
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.distance << " from " << s.origin);
    ULONGLONG position = 12345;
    EXPECT_EQ(player.FileSeek(s.distance, s.origin, &position), S_OK);
    EXPECT_EQ(position, s.position);
  }
  EXPECT_EQ(player.FileSeek(188, FILE_BEGIN, nullptr), S_OK);
  BYTE packet[188];
  DWORD read = 0;
  ASSERT_EQ(player.FileRead(packet, sizeof packet, &read), S_OK);
  EXPECT_EQ(std::string(packet, packet + read), Packet(1));
}

TEST_F(RecFileTest, DeleteAgainstSharing) {
  CTimeShiftRecFile recorder;
  OpenAs(recorder, CTimeShiftRecFile::kModeReadWrite, path_);
  CTimeShiftRecFile player;
  OpenAs(player, CTimeShiftRecFile::kModeRead, path_);
  // Neither handle shares deleting, so the name stays while either is open.
  EXPECT_EQ(recorder.FileDelete(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  ASSERT_EQ(recorder.FileClose(), S_OK);
  EXPECT_EQ(recorder.FileDelete(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Exists(path_));
  ASSERT_EQ(player.FileClose(), S_OK);
  EXPECT_EQ(player.FileDelete(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << "the player made nothing";
  EXPECT_TRUE(Exists(path_));
  EXPECT_EQ(recorder.FileDelete(), S_OK);
  EXPECT_FALSE(Exists(path_));
  EXPECT_EQ(recorder.FileDelete(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << "gone: nothing of its own is left";
  EXPECT_EQ(player.SetFileName(Wide(path_).c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// A recording's file goes only while its name still names that file: one put
// in its place (by a rename, or a link to another file) stays, and a player
// sees that it is not on the recording.
TEST_F(RecFileTest, AFileThatTookTheRecordingsNameIsNeitherDeletedNorPlayed) {
  const std::string other = dir_ + "/other.ts";
  struct Case {
    const char* what;
    std::function<void()> replace;
  };
  const Case cases[] = {
      {"a file renamed over it", [&] { std::filesystem::rename(other, path_); }},
      {"a link to another file", [&] {
         std::filesystem::remove(path_);
         std::filesystem::create_symlink(other, path_);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    CTimeShiftRecFile recorder;
    OpenAs(recorder, CTimeShiftRecFile::kModeReadWrite, path_);
    ASSERT_EQ(recorder.FileClose(), S_OK);
    MakeFile(other, Packet(7));
    c.replace();
    EXPECT_EQ(recorder.FileDelete(), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Contents(path_), Packet(7));
    CTimeShiftRecFile player;
    OpenAs(player, CTimeShiftRecFile::kModeRead, path_);
    EXPECT_FALSE(player.OpenOnFileMadeBy(recorder)) << "the player would read another file";
  }
  std::filesystem::remove(path_);
  CTimeShiftRecFile recorder;
  OpenAs(recorder, CTimeShiftRecFile::kModeReadWrite, path_);
  CTimeShiftRecFile player;
  EXPECT_FALSE(player.OpenOnFileMadeBy(recorder)) << "not open";
  OpenAs(player, CTimeShiftRecFile::kModeRead, path_);
  EXPECT_TRUE(player.OpenOnFileMadeBy(recorder));
  EXPECT_FALSE(recorder.OpenOnFileMadeBy(player)) << "the player made nothing";
}

TEST_F(RecFileTest, DestructorClosesTheFile) {
  {
    CTimeShiftRecFile recorder;
    OpenAs(recorder, CTimeShiftRecFile::kModeWrite, path_);
  }
  CTimeShiftRecFile other;  // mode 1 shares nothing, so this opens only once the first is closed
  OpenAs(other, CTimeShiftRecFile::kModeWrite, path_);
}

// The size is asked without the object's lock while the recording thread
// opens, writes and closes: each answer is a size or E_FAIL, never a crash or
// a read of a handle being closed.
TEST_F(RecFileTest, SizeWhileAnotherThreadOpensWritesAndCloses) {
  CTimeShiftRecFile recorder;
  ASSERT_EQ(recorder.SetMode(CTimeShiftRecFile::kModeReadWrite), S_OK);
  ASSERT_EQ(recorder.SetFileName(Wide(path_).c_str()), S_OK);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const std::string packet = Packet(7);
    for (int round = 0; round < 200; ++round) {
      if (recorder.FileOpen() != S_OK) break;  // truncates: each round starts a new recording
      for (int i = 0; i < 5; ++i) recorder.FileWrite(Bytes(packet), 188);
      recorder.FileClose();
    }
    done = true;
  });
  while (!done) {
    ULONGLONG size = 0;
    const HRESULT hr = recorder.FileSize(&size);
    if (hr == S_OK) {
      EXPECT_LE(size, 5u * 188u);
    } else {
      EXPECT_EQ(hr, E_FAIL);
    }
  }
  writer.join();
  EXPECT_EQ(Contents(path_), std::string(Packet(7)) + Packet(7) + Packet(7) + Packet(7) + Packet(7));
  ULONGLONG size = 0;
  EXPECT_EQ(recorder.FileSize(&size), E_FAIL);
}

}  // namespace

namespace {

// What a recording of `avsrc record` does with its file: open for writing, then the sole-writer lock.
DWORD LockAsARecording(const std::string& path, int* fd) {
  *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (*fd < 0) return platform::Win32ErrorFromErrno(errno);
  return platform::LockSoleWriter(*fd);
}

}  // namespace

// The timeshift file and a recording take the same lock: neither writes,
// truncates or takes the other's file, in this process or another.
TEST_F(RecFileTest, ARecordingAndATimeshiftNeverShareAFile) {
  CTimeShiftRecFile recorder;
  OpenAs(recorder, CTimeShiftRecFile::kModeReadWrite, path_);
  ASSERT_EQ(recorder.FileWrite(reinterpret_cast<const BYTE*>(Packet(1).data()), 188), S_OK);
  int fd = -1;
  EXPECT_EQ(LockAsARecording(path_, &fd), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ::close(fd);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int childFd = -1;
    ::_exit(LockAsARecording(path_, &childFd) == ERROR_SHARING_VIOLATION ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process is refused too";
  EXPECT_EQ(Contents(path_), Packet(1));

  // A recording's file, in the other direction: a writing timeshift file object is refused and empties nothing.
  const std::string recording = dir_ + "/recording.ts";
  MakeFile(recording, Packet(2));
  ASSERT_EQ(LockAsARecording(recording, &fd), static_cast<DWORD>(ERROR_SUCCESS));
  CTimeShiftRecFile writer;
  ASSERT_EQ(writer.SetMode(CTimeShiftRecFile::kModeWrite), S_OK);
  EXPECT_EQ(writer.SetFileName(Wide(recording).c_str()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(writer.FileOpen(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Contents(recording), Packet(2));
  ::close(fd);
  EXPECT_EQ(writer.FileOpen(), S_OK) << "the lock goes with the recording's descriptor";
}
