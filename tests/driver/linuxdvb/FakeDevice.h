// The test side of the preloaded fake Linux DVB device: its configuration
// through the environment, its log, the sample stream's packets, and a
// reader of the driver's ring queue. Used on the test's main thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "driver/NuboDll.h"

namespace linuxdvb_test {

// Sets the FAKEDVB_* variables (all others unset) and makes the device read
// them again; the log file starts empty. False when the device is not preloaded.
bool ConfigureFakeDevice(const std::map<std::string, std::string>& settings);
std::string FakeDeviceLogPath();
std::vector<std::string> FakeDeviceLog();
// Every adapter of the fake device goes away now. True once the driver has
// closed every demux and DVR descriptor, as the kernel's release waits for.
bool RemoveFakeDevice(unsigned timeoutMs);

std::vector<unsigned char> SampleStream();  // streams/mpeg2-mp2.ts
std::vector<unsigned char> PacketsOfPids(const std::vector<unsigned char>& stream, const std::vector<WORD>& pids);

// Takes whole packets out of the ring as the filter's reader does, until
// `packets` arrived or `timeoutMs` passed.
std::vector<unsigned char> DrainRing(RingQueueHeader* header, size_t packets, unsigned timeoutMs);

}  // namespace linuxdvb_test
