// What the whole-filter benches share: the process's CPU time and its
// threads' (the card's apart), the module's registration, interface queries,
// and the simulated card played into bare readers (each ring emptied every
// 10 ms, with nothing looked at), which gives the ring's own limit. All on the
// calling thread.
#pragma once

#include <string>
#include <vector>

#include "driver/sim/NuboControl.h"
#include "transport/TsPacket.h"
#include "platform/com/Unknown.h"

namespace livebench {

// User and system CPU seconds of the whole process so far.
double CpuSeconds();

// CPU seconds so far of the threads alive now, the simulated card's apart
// from all others (the scheduler's nanosecond counts: a short window is
// measured as exactly as a long one).
struct ThreadCpu {
  double card = 0;
  double others = 0;
};
ThreadCpu ThreadCpuSeconds();

// Registers the built module in the current registry store.
HRESULT RegisterModule();

template <class T>
T* Query(IUnknown* unknown, REFIID iid) {
  T* out = nullptr;
  return SUCCEEDED(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out))) ? out : nullptr;
}

// Configures `adapters` adapters with rings of `ringPackets`, each locked at
// 11778 MHz on one transponder playing `stream` with the pacing given (a bit
// rate for kBitRate); the card's message on failure.
std::string ConfigureCard(const std::string& stream, DWORD ringPackets, int adapters,
                          NuboPacing pacing = NuboPacing::kPcr, DWORD bitRate = 4000000);

// What the card did while bare readers drained its rings.
struct BareRun {
  double cpuSeconds = -1;  // the process's; -1 when an adapter could not be set up
  double wallSeconds = 0;
  ULONGLONG delivered = 0;  // packets into the rings, all adapters
  ULONGLONG dropped = 0;    // packets that found a ring full
};

// Adapters 0 to adapters - 1 stream every PID for `seconds` into rings that
// a reader on this thread empties every 10 ms.
BareRun PlayIntoBareReaders(double seconds, int adapters);

}  // namespace livebench
