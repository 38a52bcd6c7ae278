/*
 * Reads the whole registry store file into a tree for each load, and for a change reads it, lets a
 * callback edit the tree and writes it back. Environment variables and the home folder decide the
 * path anew on each call. Writers are serialized by a mutex within the process and by a lock file
 * between processes, while readers take no lock and rely on the finished file being renamed into
 * place. A store that cannot be parsed stops a change before anything is written. The last load
 * fault and a hook run before the rename are process-wide state.
 */
#include "platform/registry/RegistryStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/registry/RegistryTextFormat.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/WinError.h"

namespace platform {
namespace {

// The limit as off_t, so that it compares with st_size without mixing signed and unsigned.
constexpr off_t kMaxStoreBytes = static_cast<off_t>(RegistryStore::kMaxFileBytes);

struct StoreState {
  std::mutex writeMutex;       // one change at a time within the process
  std::mutex stateMutex;       // guards the two fields below
  std::string lastError;
  std::function<void()> beforeRename;
};

StoreState& State() {
  // Never destroyed, and in static storage rather than on the heap, so that
  // a module with its own copy of this layer leaves nothing behind on unload.
  alignas(StoreState) static unsigned char storage[sizeof(StoreState)];
  static StoreState* state = new (storage) StoreState;
  return *state;
}

// A good load passes an empty error and so clears the stored one; a fault that returns after that
// is printed again.
void NoteLoadResult(const std::string& path, const std::string& error) {
  StoreState& state = State();
  std::lock_guard<std::mutex> lock(state.stateMutex);
  if (error == state.lastError) return;
  state.lastError = error;
  // Said once per new fault, not on every call that meets it.
  if (!error.empty()) DebugPrintf("Registry store %s is unusable and left unchanged: %s", path.c_str(), error.c_str());
}

// Call it directly after the failing system call, before anything else can change errno.
LONG LastErrno() { return static_cast<LONG>(Win32ErrorFromErrno(errno)); }

// Owns one descriptor and closes it on every return path; a negative value means none is held.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A file that does not exist is success with *missing set, which lets a first run start from an
// empty store.
LONG ReadWholeFile(const std::string& path, std::string* text, bool* missing) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *missing = errno == ENOENT;
    return *missing ? ERROR_SUCCESS : LastErrno();
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return LastErrno();
  if (!S_ISREG(info.st_mode)) return ERROR_ACCESS_DENIED;
  if (info.st_size > kMaxStoreBytes) return ERROR_REGISTRY_CORRUPT;
  text->resize(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (true) {
    // Only a read of 0 bytes ends the loop, so a full buffer must grow first. A 100-byte file
    // fills 100 bytes, grows to 4196, reads 0 and is cut back to 100.
    if (done == text->size()) text->resize(done + 4096);  // the file may have grown since fstat
    ssize_t n = ::read(fd.get(), text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    if (n == 0) break;
    done += static_cast<size_t>(n);
    // Checked again here because the file can grow past the limit after fstat.
    if (done > static_cast<size_t>(kMaxStoreBytes)) return ERROR_REGISTRY_CORRUPT;
  }
  text->resize(done);
  return ERROR_SUCCESS;
}

// Makes the parents only, since the part after the last slash is the file: /a/b/registry.txt makes
// /a and /a/b. The search starts at 1 to skip the root slash.
LONG MakeDirectories(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return LastErrno();
  }
  return ERROR_SUCCESS;
}

// Looks at the folder part without making it: "r.txt" checks ".", "/r.txt" checks "/" and
// "/a/r.txt" checks "/a".
LONG FolderExists(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : LastErrno();
  return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_PATH_NOT_FOUND;
}

// write may take fewer bytes than asked, so it goes on from where the last call stopped.
LONG WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

// Writes a sibling file and renames it over the store, so a reader sees either the old content or
// the new, never a part. The fixed temporary name needs the caller to hold the write locks.
LONG Save(const std::string& path, const RegistryTree& tree) {
  std::string temporary = path + ".tmp";
  std::string text = RegistryTextFormat::Write(tree);
  // The same limit as in reading, so a store too large to load again is never written.
  if (text.size() > RegistryStore::kMaxFileBytes) return ERROR_NOT_ENOUGH_QUOTA;
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) return LastErrno();
  LONG result = WriteAll(fd.get(), text);
  // The data must reach the disk before the rename, or a crash could leave the new name on
  // incomplete content.
  if (result == ERROR_SUCCESS && ::fsync(fd.get()) != 0) result = LastErrno();
  // release() comes first so that the destructor does not close the same number a second time.
  if (::close(fd.release()) != 0 && result == ERROR_SUCCESS) result = LastErrno();
  if (result == ERROR_SUCCESS) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(State().stateMutex);
      // Copied under the lock and called outside it, so the hook may itself use LastError or
      // SetBeforeRenameHook.
      hook = State().beforeRename;
    }
    if (hook) hook();
    if (::rename(temporary.c_str(), path.c_str()) != 0) result = LastErrno();
  }
  if (result != ERROR_SUCCESS) ::unlink(temporary.c_str());
  return result;
}

}  // namespace

namespace {
// The home folder of the account the process runs as, from the password database.
std::string AccountHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit; 16384 is used then.
  std::vector<char> buffer(static_cast<size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_dir != nullptr && found->pw_dir[0] == '/' ? std::string(found->pw_dir) : std::string();
}
}  // namespace

RegistryStore::Location RegistryStore::CurrentLocation() {
  Location location;
  const char* readOnly = std::getenv("AVSRC_REGISTRY_READONLY");
  // Unset, empty and "0" leave the store writable; any other value, even "false", makes it
  // read-only.
  location.readOnly = readOnly != nullptr && *readOnly != '\0' && std::string_view(readOnly) != "0";
  if (const char* path = std::getenv("AVSRC_REGISTRY"); path != nullptr && *path != '\0') {
    location.path = path;
    // A named path must lie in an existing folder; ModifyLocked makes folders only for the default
    // path.
    location.named = true;
    return location;
  }
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/')
    base = xdg;
  else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    base = std::string(home) + "/.config";
  else if (std::string account = AccountHome(); !account.empty())
    base = account + "/.config";
  // Never a shared folder such as /tmp: the store names modules that get loaded.
  if (!base.empty()) location.path = base + "/vexlor-avsrc/registry.txt";
  return location;
}

namespace {
// Keeps unset apart from empty, so SetEnvironment can restore exactly what GetEnvironment
// returned.
std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void SetEnv(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}
}  // namespace

RegistryStore::Environment RegistryStore::GetEnvironment() {
  return {GetEnv("AVSRC_REGISTRY"), GetEnv("AVSRC_REGISTRY_READONLY")};
}

void RegistryStore::SetEnvironment(const Environment& environment) {
  SetEnv("AVSRC_REGISTRY", environment.path);
  SetEnv("AVSRC_REGISTRY_READONLY", environment.readOnly);
}

namespace {
// A missing or empty file leaves *tree untouched, so callers pass an empty tree.
LONG LoadFrom(const std::string& path, RegistryTree* tree) {
  std::string text;
  bool missing = false;
  LONG result = ReadWholeFile(path, &text, &missing);
  std::string error;
  if (result == ERROR_REGISTRY_CORRUPT) error = "larger than a registry store can be";
  // An empty file is an empty store, as a store that was never written.
  if (result == ERROR_SUCCESS && !missing && !text.empty() && !RegistryTextFormat::Read(text, tree, &error))
    result = ERROR_REGISTRY_CORRUPT;
  if (result == ERROR_SUCCESS || result == ERROR_REGISTRY_CORRUPT) NoteLoadResult(path, error);
  return result;
}
}  // namespace

LONG RegistryStore::Load(RegistryTree* tree) {
  try {
    const std::string path = CurrentLocation().path;
    if (path.empty()) return ERROR_PATH_NOT_FOUND;  // no home folder and no AVSRC_REGISTRY
    return LoadFrom(path, tree);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG RegistryStore::Modify(const Change& change) {
  try {
    return ModifyLocked(change);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The callback and the rename hook run with both locks held and must not call Modify.
LONG RegistryStore::ModifyLocked(const Change& change) {
  Location location = CurrentLocation();
  if (location.readOnly) return ERROR_ACCESS_DENIED;
  if (location.path.empty()) return ERROR_PATH_NOT_FOUND;
  std::lock_guard<std::mutex> processLock(State().writeMutex);
  LONG result = location.named ? FolderExists(location.path) : MakeDirectories(location.path);
  if (result != ERROR_SUCCESS) return result;
  std::string lockPath = location.path + ".lock";
  // The lock is on a separate file because the rename replaces the store file, and a lock on that
  // would stay with the old one. It is released when lockFd closes, after Save.
  Fd lockFd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lockFd.get() < 0) return LastErrno();
  while (::flock(lockFd.get(), LOCK_EX) != 0)
    if (errno != EINTR) return LastErrno();

  RegistryTree tree;
  result = LoadFrom(location.path, &tree);
  // Leaving here keeps an unreadable store from being overwritten with an empty tree.
  if (result != ERROR_SUCCESS) return result;
  bool changed = false;
  result = change(tree, &changed);
  if (result != ERROR_SUCCESS || !changed) return result;
  return Save(location.path, tree);
}

std::string RegistryStore::LastError() {
  std::lock_guard<std::mutex> lock(State().stateMutex);
  return State().lastError;
}

void RegistryStore::SetBeforeRenameHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(State().stateMutex);
  State().beforeRename = std::move(hook);
}

}  // namespace platform
