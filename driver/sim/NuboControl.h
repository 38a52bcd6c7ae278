// Test and application control of the simulated card inside libNuboDll:
// configure adapters, inject faults, trigger removal and read back what the
// filter asked of the card. Callable from any thread; each call takes the
// card's lock briefly. Adapters are addressed by number.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/NuboDll.h"

enum class NuboPacing {
  kPcr,      // real time from the stream's PCRs (configured bit rate without PCRs)
  kBitRate,  // real time at the configured bit rate
  kUnpaced,  // as fast as the ring drains; never drops: a stress source, not a broadcast
};

// What a transponder does where its file loops.
enum class NuboLoopMark {
  kContinuous,     // one broadcast: times moved on by the file's duration, counters carried on
  kDiscontinuity,  // times jump back, and the PCR that starts the pass says so
};

struct NuboTransponderConfig {
  DWORD dwFrequencyKHz = 0;
  DWORD dwPolarity = 0;        // compared by bit 0; satellite only
  DWORD dwSymbolRate = 0;      // 0: any
  LONG lDiseqcInput = -1;      // -1: no switch needed; 0 to 3: switch input (position + 2 x option)
  LONG lModulation = -1;       // -1: any
  std::string stream;          // file name; relative names are looked up in the streams folder
  NuboPacing pacing = NuboPacing::kPcr;
  DWORD dwBitRate = 4000000;   // bits per second for kBitRate, and for kPcr with fewer than two PCRs
  NuboLoopMark loopMark = NuboLoopMark::kContinuous;
};

// A remote-control code the card's receiver takes by itself, atMs after the
// session opened the adapter.
struct NuboIrEvent {
  DWORD dwAtMs = 0;
  WORD wCode = 0;
};

// The default capability flags: DiSEqC on a satellite tuner, none on cable
// or terrestrial.
constexpr DWORD kNuboCapabilitiesOfTunerType = 0xFFFFFFFF;

// Keeps the ring's one allocation at 188 MiB, well inside the header's 32-bit size.
constexpr DWORD kNuboMaxRingPackets = 1u << 20;

// The name of each adapter's card thread (what writes its ring), as the
// system shows it: a bench adds the card's CPU apart from the filter's.
constexpr const char* kNuboCardThreadName = "sim card";

struct NuboAdapterConfig {
  std::string name = "Nubo simulated satellite adapter";
  LONG lTunerType = 0;         // 1 cable, 2 or 3 terrestrial, other satellite
  DWORD dwLockTimeMs = 200;
  DWORD dwAcceptDelayMs = 20;  // until a tuner request stops pending
  DWORD dwCapabilityFlags = kNuboCapabilitiesOfTunerType;
  std::array<BYTE, 6> hwMac{0x02, 0x4E, 0x42, 0x00, 0x00, 0x01};
  DWORD dwRingPackets = 4096;  // ring data area, in packets: 2 to kNuboMaxRingPackets
  DWORD dwToleranceKHz = 2000;
  LONG lInitialTransponder = 0;  // locked at open; -1 (or no such transponder) starts untuned
  DWORD dwCaType = 0;
  DWORD dwCaValue = 0;
  BYTE bMacFilterMode = 62;
  std::vector<NuboTransponderConfig> transponders;
  // Codes queued for NuboAdapterGetIRData in the order of their times, and,
  // when dwIrRepeatMs is not 0, the whole schedule again every dwIrRepeatMs
  // (which must be later than the last code's time).
  std::vector<NuboIrEvent> irSchedule;
  DWORD dwIrRepeatMs = 0;
};

struct NuboIpTableState {
  std::vector<WORD> pids;
  std::array<BYTE, 6> unicastMac{};
  bool bUnicastSet = false;
  std::vector<std::array<BYTE, 6>> multicastMacs;
  BYTE bMacFilterMode = 0;
  ULONGLONG ullCounter1 = 0;  // packets on the table's PIDs while the IP stream runs
  ULONGLONG ullCounter2 = 0;  // of their datagram sections, those addressed to the unicast or a listed multicast MAC
};

struct NuboPidKey {
  WORD wPid;
  BYTE bKeyType;
  std::array<BYTE, 8> key;
};

struct NuboKeyState {
  bool bAdapterKeyLoaded = false;
  std::array<BYTE, 8> adapterKey{};
  std::vector<NuboPidKey> pidKeys;
};

struct NuboPacketCounts {
  ULONGLONG ullDelivered = 0;  // packets appended to the ring
  ULONGLONG ullDropped = 0;    // packets that found the ring full
  ULONGLONG ullRead = 0;       // packets taken from the source
};

// Back to the configuration of NUBO_CONFIG (or the built-in default): every
// adapter is shut down; faults, registrations, recorded requests and the call
// log are cleared.
NUBO_EXPORT LONG NuboControlReset();
// Replaces the adapters, as NuboControlReset does, from configurations, a
// JSON text or a file in the configuration format. Every transponder's
// stream file is read and checked first; on failure the message names the
// transponder and the file and says why, and nothing changes.
NUBO_EXPORT LONG NuboControlConfigure(const std::vector<NuboAdapterConfig>& adapters, std::string* pError = nullptr);
NUBO_EXPORT LONG NuboControlConfigureJson(const std::string& json, const std::string& baseDirectory,
                                          std::string* pError);
NUBO_EXPORT LONG NuboControlConfigureFile(const std::string& path, std::string* pError);
NUBO_EXPORT std::vector<NuboAdapterConfig> NuboControlDefaultConfig();
// Where the bundled sample streams were found (empty when nowhere).
NUBO_EXPORT std::string NuboControlStreamsDirectory();

// The named entry point returns `result` for its next `count` calls (-1:
// always, 0: clears). Unknown names are refused.
NUBO_EXPORT LONG NuboControlFailCall(const std::string& function, LONG result, int count);
// The adapter's next `count` ring allocations fail as out of memory.
NUBO_EXPORT LONG NuboControlFailRingAllocation(DWORD adapter, unsigned count);
NUBO_EXPORT LONG NuboControlSetDiseqcBusy(DWORD adapter, unsigned count);
NUBO_EXPORT LONG NuboControlPushIrCodes(DWORD adapter, const std::vector<WORD>& codes);
// The card reports its removal from its notification thread; returns at once.
NUBO_EXPORT LONG NuboControlTriggerSurpriseRemoval(DWORD adapter);

// The entry points called since the last reset or clear, in order, each
// once per call (forced results included).
NUBO_EXPORT std::vector<std::string> NuboControlCallLog();
NUBO_EXPORT void NuboControlClearCallLog();

NUBO_EXPORT std::vector<WORD> NuboControlPidMask(DWORD adapter);  // sorted; 0x2000 when all pass
NUBO_EXPORT std::vector<TunerRecord> NuboControlTunerRecords(DWORD adapter);
NUBO_EXPORT std::vector<std::vector<BYTE>> NuboControlDiseqcMessages(DWORD adapter);
NUBO_EXPORT NuboIpTableState NuboControlIpTable(DWORD adapter);
NUBO_EXPORT NuboKeyState NuboControlKeys(DWORD adapter);
NUBO_EXPORT NuboPacketCounts NuboControlPacketCounts(DWORD adapter);
// Waits until the ring has received at least `delivered` packets in all;
// false when that did not happen within timeoutMs.
NUBO_EXPORT bool NuboControlWaitDelivered(DWORD adapter, ULONGLONG delivered, DWORD timeoutMs);
