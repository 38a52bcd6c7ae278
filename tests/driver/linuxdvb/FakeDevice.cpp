/*
 * Steers a fake DVB device preloaded into the process and collects what came through it. Settings
 * travel as environment variables: ConfigureFakeDevice replaces them, empties the log and then has
 * the device read them again. The device's functions are looked up by name at run time, so a
 * program without the preload still links and gets false. PacketsOfPids and DrainRing both return
 * whole transport packets as plain bytes, which lets a test compare the source with what the
 * driver delivered.
 */
#include "tests/driver/linuxdvb/FakeDevice.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "transport/TsPacket.h"

namespace linuxdvb_test {

namespace {

// Only the names listed here are unset between configurations. A new setting has to be added, or
// its value would carry over into the next test.
const char* const kSettings[] = {"FAKEDVB_ADAPTERS",   "FAKEDVB_SYSTEM",     "FAKEDVB_LOCK",      "FAKEDVB_LOCK_MS",
                                 "FAKEDVB_STREAM",     "FAKEDVB_BITRATE",    "FAKEDVB_V5_STATS",  "FAKEDVB_FILTERS",
                                 "FAKEDVB_BUFFER_MAX", "FAKEDVB_OVERFLOW_AT", "FAKEDVB_REMOVE_AT", "FAKEDVB_REMOVE_AFTER_MS",
                                 "FAKEDVB_LOG"};

template <class F>
F FakeDeviceFunction(const char* name) {
  // Gives null when the symbol is absent, which callers check. The cast is unchecked, so F must
  // match the function's real signature.
  return reinterpret_cast<F>(::dlsym(RTLD_DEFAULT, name));
}

}  // namespace

std::string FakeDeviceLogPath() { return "/tmp/fakedvb-" + std::to_string(::getpid()) + ".log"; }

bool ConfigureFakeDevice(const std::map<std::string, std::string>& settings) {
  const auto configure = FakeDeviceFunction<void (*)()>("fakedvb_configure");
  if (configure == nullptr) return false;
  for (const char* name : kSettings) ::unsetenv(name);
  for (const auto& [name, value] : settings) ::setenv(name.c_str(), value.c_str(), 1);
  if (settings.count("FAKEDVB_LOG") == 0) ::setenv("FAKEDVB_LOG", FakeDeviceLogPath().c_str(), 1);
  // Emptied before configure runs, so that lines the device writes from then on are kept.
  std::ofstream(FakeDeviceLogPath(), std::ios::trunc).flush();
  configure();
  return true;
}

std::vector<std::string> FakeDeviceLog() {
  std::ifstream in(FakeDeviceLogPath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool RemoveFakeDevice(unsigned timeoutMs) {
  const auto remove = FakeDeviceFunction<bool (*)(unsigned)>("fakedvb_remove");
  return remove != nullptr && remove(timeoutMs);
}

std::vector<unsigned char> SampleStream() {
  std::ifstream in(std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<unsigned char> PacketsOfPids(const std::vector<unsigned char>& stream, const std::vector<WORD>& pids) {
  std::vector<unsigned char> out;
  // An incomplete packet at the end is left out.
  for (size_t at = 0; at + kTsPacketSize <= stream.size(); at += kTsPacketSize) {
    const WORD pid = TsPacketPid(&stream[at]);
    for (WORD wanted : pids)
      if (wanted == pid) out.insert(out.end(), stream.begin() + at, stream.begin() + at + kTsPacketSize);
  }
  return out;
}

std::vector<unsigned char> DrainRing(RingQueueHeader* header, size_t packets, unsigned timeoutMs) {
  std::vector<unsigned char> out;
  const unsigned char* data = reinterpret_cast<const unsigned char*>(header) + header->dwDataOffset;
  const DWORD size = header->dwSize;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The target is checked between batches, so the result can hold more than the packets asked for,
  // or fewer after a timeout.
  while (out.size() < packets * kTsPacketSize && std::chrono::steady_clock::now() < deadline) {
    // Acquire makes the packet bytes written before this offset visible to the copy below.
    const DWORD write = std::atomic_ref<DWORD>(header->dwWriteOffset).load(std::memory_order_acquire);
    DWORD read = std::atomic_ref<DWORD>(header->dwReadOffset).load(std::memory_order_relaxed);
    if (write == read) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    while (read != write) {
      out.insert(out.end(), data + read, data + read + kTsPacketSize);
      // The wrap is exact only if the ring's size is a multiple of 188: in a ring of 752 bytes,
      // offset 564 is followed by 0.
      read = read + kTsPacketSize == size ? 0 : read + kTsPacketSize;
    }
    // Published after the copy, with release, so the writer cannot reuse the space while it is
    // still being read.
    std::atomic_ref<DWORD>(header->dwReadOffset).store(read, std::memory_order_release);
  }
  return out;
}

}  // namespace linuxdvb_test
