// The Linux DVB driver library, libdvbv5 included, through its entry points
// against the preloaded fake device: adapters and capabilities per delivery
// system, tuning with its SEC steps and lock, statistics in the records'
// units, demux filters into the ring, kernel overflow and removal mid-stream,
// and "not supported" for what a Linux DVB card lacks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "driver/NuboDll.h"
#include "driver/linuxdvb/LinuxDvbExtras.h"
#include "platform/win32/DebugOutput.h"
#include "tests/driver/linuxdvb/FakeDevice.h"

namespace linuxdvb_test {
namespace {

constexpr unsigned kWaitMs = 10000;
// The sample stream's intermediate frequency below a 9750 MHz LNB: 11778 MHz.
constexpr DWORD kLockKHz = 2028000;
constexpr WORD kVideoPid = 0x100;
constexpr WORD kAudioPid = 0x101;

class LinuxDvbDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Configure({})) << "the fake DVB device is not preloaded (run through ctest)";
  }
  void TearDown() override {
    if (handle_ != 0) {
      StreamRecord ts{};
      ts.dwStreamType = kNuboStreamTs;
      NuboAdapterCloseStreams(handle_, &ts, sizeof ts);
      NuboAdapterSetSurpriseRemoval(handle_, 0, 0, 0, nullptr, nullptr, 0);
      EXPECT_EQ(NuboClose(kNuboStreamTs), 0);
    }
    std::remove(FakeDeviceLogPath().c_str());
  }

  static bool Configure(std::map<std::string, std::string> settings) {
    settings.emplace("FAKEDVB_STREAM", std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts");
    settings.emplace("FAKEDVB_LOCK", std::to_string(kLockKHz));
    settings.emplace("FAKEDVB_BITRATE", "20000000");
    return ConfigureFakeDevice(settings);
  }

  void OpenAdapter() {
    DWORD number = 0;
    ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
    ASSERT_EQ(NuboAdapterGetHandle(0, &handle_), 0);
  }

  static TunerRecord SatelliteRecord(DWORD frequencyKHz) {
    TunerRecord r{};
    r.dwFrequency = frequencyKHz;
    r.dwLnbFrequency = 9750000;
    r.dwSymbolRate = 27500;
    r.dwPending = 1;
    return r;
  }

  // The lock state once the frontend locked, or after kWaitMs.
  TunerRecord WaitForLock() {
    TunerRecord state{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    do {
      EXPECT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), 0);
      if ((state.dwStatus & kNuboTunerStatusLocked) == kNuboTunerStatusLocked) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
  }

  void TuneAndLock() {
    const TunerRecord request = SatelliteRecord(11778000);
    ASSERT_EQ(NuboAdapterTunerSet(handle_, &request, sizeof request), 0);
    ASSERT_EQ(WaitForLock().dwStatus & kNuboTunerStatusLocked, kNuboTunerStatusLocked);
  }

  void OpenTs() {
    StreamRecord ts{};
    ts.dwStreamType = kNuboStreamTs;
    EXPECT_EQ(NuboAdapterOpenStreams(handle_, &ts, sizeof ts), 0);
  }

  LONG AddPids(const std::vector<WORD>& pids) {
    PidMaskRecord mask{};
    mask.dwStreamType = kNuboStreamTs;
    mask.dwPidCount = static_cast<DWORD>(pids.size());
    std::copy(pids.begin(), pids.end(), mask.awPids);
    mask.dwOperation = 1;
    return NuboAdapterMaskPidSetExtra(handle_, &mask, sizeof mask);
  }

  RingQueueHeader* StartStreaming(const std::vector<WORD>& pids) {
    OpenTs();
    RingQueueHeader* header = nullptr;
    EXPECT_EQ(NuboAdapterGetRing3QueueAddr(handle_, kNuboRingQueueTs, &header), 0);
    EXPECT_EQ(AddPids(pids), 0);
    StreamingRecord streaming{};
    streaming.dwStreamType = kNuboStreamTs;
    streaming.dwParameter = 1;
    EXPECT_EQ(NuboAdapterStreamingStart(handle_, &streaming, sizeof streaming), 0);
    return header;
  }

  LONG handle_ = 0;
};

TEST_F(LinuxDvbDriver, AdaptersAndCapabilitiesComeFromEachFrontend) {
  struct Case {
    const char* system;
    LONG tunerType;
    DWORD low, high, lowRate, highRate, flags;
    const char* name;
  };
  const Case cases[] = {
      {"dvbs", 0, 10700000, 12750000, 1000, 45000, kNuboCapDiseqc, "Fake DVB-S/S2 frontend"},
      {"dvbc", 1, 47000, 862000, 870, 7000, 0, "Fake DVB-C frontend"},
      {"dvbt", 3, 47000, 862000, 0, 0, 0, "Fake DVB-T/T2 frontend"},
      {"atsc", 3, 54000, 858000, 0, 0, 0, "Fake ATSC/QAM frontend"},
      {"isdbt", 3, 470000, 770000, 0, 0, 0, "Fake ISDB-T frontend"},
      // Its info comes in Hz while DVB-T is current: 47 to 2150 MHz as satellite.
      {"multi", 0, 9797000, 12750000, 1000, 45000, kNuboCapDiseqc, "Fake multi-standard frontend"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Configure({{"FAKEDVB_SYSTEM", c.system}, {"FAKEDVB_ADAPTERS", "2"}}));
    DWORD count = 0;
    ASSERT_EQ(NuboGetNumAvailAdapters(&count), 0);
    EXPECT_EQ(count, 2u) << c.system;
    AdapterListEntry entries[4]{};
    ASSERT_EQ(NuboGetListOfAvailAdapters(entries, sizeof entries, &count, 0), 0);
    ASSERT_EQ(count, 2u) << c.system;
    EXPECT_EQ(entries[1].dwAdapterNumber, 1u);
    EXPECT_EQ(std::string(entries[1].szName), std::string(c.name) + " (/dev/dvb/adapter1)");
    EXPECT_EQ(entries[1].lTunerType, c.tunerType);

    DWORD number = 1;
    ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
    LONG handle = 0;
    ASSERT_EQ(NuboAdapterGetHandle(1, &handle), 0);
    TunerCapabilityRecord caps{};
    ASSERT_EQ(NuboAdapterGetTunerCapabilities(handle, &caps, sizeof caps), 0);
    EXPECT_EQ(caps.lTunerType, c.tunerType) << c.system;
    EXPECT_EQ(caps.adwValues4[0], c.low) << c.system;
    EXPECT_EQ(caps.adwValues4[1], c.high) << c.system;
    EXPECT_EQ(caps.adwValues4[2], c.lowRate) << c.system;
    EXPECT_EQ(caps.adwValues4[3], c.highRate) << c.system;
    EXPECT_EQ(caps.dwFlags, c.flags) << c.system;
    EXPECT_GT(caps.dwLockTime, 0u);
    EXPECT_EQ(NuboClose(kNuboStreamTs), 0);
  }
}

TEST_F(LinuxDvbDriver, WithoutAdaptersNothingOpens) {
  ASSERT_TRUE(Configure({{"FAKEDVB_ADAPTERS", "0"}}));
  DWORD count = 7;
  ASSERT_EQ(NuboGetNumAvailAdapters(&count), 0);
  EXPECT_EQ(count, 0u);
  AdapterListEntry entries[2]{};
  ASSERT_EQ(NuboGetListOfAvailAdapters(entries, sizeof entries, &count, 0), 0);
  EXPECT_EQ(count, 0u);
  DWORD number = 0;
  EXPECT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), kNuboErrorNoAdapter);
  LONG handle = 0;
  EXPECT_EQ(NuboAdapterGetHandle(0, &handle), kNuboErrorNotReady);
}

TEST_F(LinuxDvbDriver, TuningSendsTheSecStepsAndLocksOnlyOnTheTransponder) {
  OpenAdapter();
  struct Case {
    const char* name;
    DWORD frequency, polarity, tone, word;
    std::vector<std::string> log;
    bool locked;
  };
  const Case cases[] = {
      // First: the switch gets its command only once it had time to start up.
      {"committed position B, low", 11778000, 1, 1, 0x20084,
       {"tone off", "voltage 13", "diseqc e0 10 38 f4", "tone on",
        "tune system=dvbs frequency=2028000 symbol_rate=27500000 fec=9 modulation=0 bandwidth=0 will lock"},
       true},
      {"high, no switch", 11778000, 0, 0, 0,
       {"tone off", "voltage 18", "tune system=dvbs frequency=2028000 symbol_rate=27500000 fec=9 modulation=0 bandwidth=0 will lock"},
       true},
      {"tone burst B off the transponder", 11900000, 0, 0, 0x10084,
       {"tone off", "voltage 18", "burst B",
        "tune system=dvbs frequency=2150000 symbol_rate=27500000 fec=9 modulation=0 bandwidth=0 no lock",
        "tune system=dvbs2 frequency=2150000 symbol_rate=27500000 fec=9 modulation=0 bandwidth=0 no lock",
        "tune system=dvbs2 frequency=2150000 symbol_rate=27500000 fec=9 modulation=9 bandwidth=0 no lock"},
       false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Configure({}));
    TunerRecord request = SatelliteRecord(c.frequency);
    request.dwPolarity = c.polarity;
    request.dwLnbTone = c.tone;
    request.dwSwitchControlWord = c.word;
    ASSERT_EQ(NuboAdapterTunerSet(handle_, &request, sizeof request), 0) << c.name;
    EXPECT_EQ(FakeDeviceLog(), c.log) << c.name;
    // Off the transponder: read once the fake's lock time (150 ms) is long past.
    if (!c.locked) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const TunerRecord state = c.locked ? WaitForLock() : [&] {
      TunerRecord read{};
      EXPECT_EQ(NuboAdapterTunerGet(handle_, &read, sizeof read), 0);
      return read;
    }();
    EXPECT_EQ(state.dwPending, 0u) << c.name;
    EXPECT_EQ(state.dwFrequency, c.frequency) << c.name;
    EXPECT_EQ(state.dwSwitchControlWord, c.word) << c.name;
    EXPECT_EQ((state.dwStatus & kNuboTunerStatusLocked) == kNuboTunerStatusLocked, c.locked) << c.name;
  }
  // 33 kHz is no tone a Linux frontend has: refused before anything is sent,
  // and the reason goes to the debug output.
  ASSERT_TRUE(Configure({}));
  platform::DebugOutputCapture debug;
  TunerRecord tone33 = SatelliteRecord(11778000);
  tone33.dwLnbTone = 2;
  EXPECT_EQ(NuboAdapterTunerSet(handle_, &tone33, sizeof tone33), kNuboErrorNotSupported);
  EXPECT_TRUE(FakeDeviceLog().empty());
  EXPECT_TRUE(debug.Contains("adapter 0: tuning: a Linux DVB frontend has only the 22 kHz tone, not 33 kHz"));
}

// With DVBv5 statistics: -45 dBm on the -100 to -20 dBm scale, 13.2 dB C/N in
// tenths, and counters grown by one interval per read (10^6 bits with 2
// post-FEC and 500 pre-FEC errors, 1000 blocks with 1 uncorrected). Without
// them libdvbv5 falls back to the old calls and files the SNR as the
// uncorrected block count: strength is relative (45000 of 65535), the SNR has
// no unit (B stays 0), only uncorrected blocks count (3 a read), no value.
TEST_F(LinuxDvbDriver, StatisticsReachTheRecordsInTheirUnitsWithOrWithoutDvbV5) {
  struct Case {
    const char* v5;
    DWORD a, b;
    DWORD counts[4];
    LONG kind;
  };
  const Case cases[] = {{"1", 68, 132, {1000000, 2, 1, 1000}, 1}, {"0", 68, 0, {0, 0, 3, 0}, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(Configure({{"FAKEDVB_V5_STATS", c.v5}}));
    OpenAdapter();
    TuneAndLock();
    TunerRecord state{};
    ASSERT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), 0);
    EXPECT_EQ(state.dwReportValueA, c.a) << c.v5;
    EXPECT_EQ(state.dwReportValueB, c.b) << c.v5;
    PerformanceRecord first{}, second{};
    ASSERT_EQ(NuboAdapterGetPerformInfo(handle_, &first, sizeof first), 0);
    ASSERT_EQ(NuboAdapterGetPerformInfo(handle_, &second, sizeof second), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(second.adwCount[i], c.counts[i]) << c.v5 << " count " << i;
    EXPECT_EQ(second.adwCount[4], 0u);
    EXPECT_EQ(second.lValueKind, c.kind) << c.v5;
    if (c.kind == 1) {
      EXPECT_EQ(second.dwValueNumerator, 500u);
      EXPECT_EQ(second.dwValueDenominator, 1000000u);
    }
    EXPECT_EQ(NuboClose(kNuboStreamTs), 0);
    handle_ = 0;
  }
}

TEST_F(LinuxDvbDriver, MaskedPidsReachTheRingWholeAndInOrder) {
  OpenAdapter();
  // Streaming first: the stream plays from the lock on.
  RingQueueHeader* header = StartStreaming({kVideoPid, kAudioPid});
  TuneAndLock();
  ASSERT_NE(header, nullptr);
  const std::vector<unsigned char> expected = PacketsOfPids(SampleStream(), {kVideoPid, kAudioPid});
  ASSERT_GT(expected.size(), 1000u * 188) << "the sample stream is missing";
  const std::vector<unsigned char> got = DrainRing(header, expected.size() / 188, kWaitMs);
  EXPECT_TRUE(got == expected) << got.size() / 188 << " of " << expected.size() / 188 << " packets, or not the same";
  EXPECT_EQ(header->dwOverflowCount, 0u);
  DataReceptionRecord reception{};
  ASSERT_EQ(NuboAdapterGetDataReceptionNumber(handle_, &reception, sizeof reception), 0);
  EXPECT_EQ(reception.aullCounters[4], expected.size() / 188);
  EXPECT_EQ(reception.aullCounters[5], 0u);
  StreamStateRecord state{};
  state.dwStreamType = kNuboStreamTs;
  state.wPidCount = kNuboMaxMaskPids;
  ASSERT_EQ(NuboAdapterGetStreamState(handle_, &state, sizeof state), 0);
  EXPECT_EQ(state.bOpen, 1);
  EXPECT_EQ(state.bRunning, 1);
  ASSERT_EQ(state.wPidCount, 2);
  EXPECT_EQ(state.awPids[0], kVideoPid);
  EXPECT_EQ(state.awPids[1], kAudioPid);
  PidMaskRecord remove{};
  remove.dwStreamType = kNuboStreamTs;
  remove.dwPidCount = 1;
  remove.awPids[0] = kAudioPid;
  ASSERT_EQ(NuboAdapterMaskPidSetExtra(handle_, &remove, sizeof remove), 0);
  const std::vector<std::string> log = FakeDeviceLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "filter pid=257 closed"), log.end());
}

// The kernel has no memory for a DVR buffer above 256 packets, so the driver
// gets that; at packet 1000 the reader seems stalled, the buffer fills and
// overflows, and the kernel flushes it: at least 256 packets are gone.
TEST_F(LinuxDvbDriver, KernelOverflowIsCountedAsTheFlushedBuffer) {
  ASSERT_TRUE(Configure({{"FAKEDVB_OVERFLOW_AT", "1000"}, {"FAKEDVB_BUFFER_MAX", std::to_string(256 * 188)}}));
  OpenAdapter();
  RingQueueHeader* header = StartStreaming({kNuboPidAll});
  ASSERT_NE(header, nullptr);
  TuneAndLock();
  const std::vector<unsigned char> stream = SampleStream();
  ASSERT_EQ(stream.size(), 3295u * 188) << "the sample stream is missing or changed";
  const std::vector<unsigned char> got = DrainRing(header, stream.size() / 188 - 256, kWaitMs);
  const size_t gap = stream.size() / 188 - got.size() / 188;
  ASSERT_GT(gap, 256u) << "no whole buffer was lost";
  // The stream as it was, less what the kernel flushed around packet 1000
  // (with what it held, unread, when the stall began).
  size_t kept = 0;
  while (kept < got.size() / 188 && std::equal(got.begin() + kept * 188, got.begin() + (kept + 1) * 188,
                                                 stream.begin() + static_cast<std::ptrdiff_t>(kept * 188)))
    ++kept;
  EXPECT_LE(kept, 1000u);
  EXPECT_GT(kept, 1000u - 256);
  EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(kept * 188), got.end(),
                         stream.begin() + static_cast<std::ptrdiff_t>((kept + gap) * 188)));
  EXPECT_EQ(std::atomic_ref<DWORD>(header->dwOverflowCount).load(), 256u);
  DataReceptionRecord reception{};
  ASSERT_EQ(NuboAdapterGetDataReceptionNumber(handle_, &reception, sizeof reception), 0);
  EXPECT_EQ(reception.aullCounters[5], 256u);
  PerformanceRecord performance{};
  ASSERT_EQ(NuboAdapterGetPerformInfo(handle_, &performance, sizeof performance), 0);
  EXPECT_EQ(performance.adwCount[4], 256u);
}

// The index of a packet in the sample stream.
size_t IndexInStream(const std::vector<unsigned char>& stream, const unsigned char* packet) {
  for (size_t at = 0; at + 188 <= stream.size(); at += 188)
    if (std::equal(packet, packet + 188, stream.begin() + static_cast<std::ptrdiff_t>(at))) return at / 188;
  return SIZE_MAX;
}

// Streaming stops for longer than the DVR buffer (256 packets) lasts, then
// starts again: the filters stop with it, so nothing overflows and nothing
// stale comes; the stream goes on from where it is by then.
TEST_F(LinuxDvbDriver, StopAndStartStopTheFiltersAndDropWhatWasLeft) {
  ASSERT_TRUE(Configure({{"FAKEDVB_BUFFER_MAX", std::to_string(256 * 188)}, {"FAKEDVB_BITRATE", "4000000"}}));
  OpenAdapter();
  RingQueueHeader* header = StartStreaming({kNuboPidAll});
  TuneAndLock();
  ASSERT_GE(DrainRing(header, 300, kWaitMs).size() / 188, 300u);
  StreamingRecord streaming{};
  streaming.dwStreamType = kNuboStreamTs;
  ASSERT_EQ(NuboAdapterStreamingStop(handle_, &streaming, sizeof streaming), 0);
  // What reached the ring before the stop; the reader has ended, nothing more comes.
  const std::vector<unsigned char> first = DrainRing(header, SIZE_MAX / 188, 100);
  const std::vector<unsigned char> stream = SampleStream();
  const size_t lastBeforeStop = first.empty() ? 300 : IndexInStream(stream, &first[first.size() - 188]);
  // 532 packets go by at 4 Mbit/s in 0.2 s: two buffers' worth.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  streaming.dwParameter = 1;
  ASSERT_EQ(NuboAdapterStreamingStart(handle_, &streaming, sizeof streaming), 0);
  const std::vector<unsigned char> second = DrainRing(header, 100, kWaitMs);
  ASSERT_GE(second.size() / 188, 100u);
  EXPECT_EQ(std::atomic_ref<DWORD>(header->dwOverflowCount).load(), 0u);
  DataReceptionRecord reception{};
  ASSERT_EQ(NuboAdapterGetDataReceptionNumber(handle_, &reception, sizeof reception), 0);
  EXPECT_EQ(reception.aullCounters[5], 0u);
  const size_t firstAfterStart = IndexInStream(stream, second.data());
  ASSERT_NE(firstAfterStart, SIZE_MAX);
  EXPECT_GT(firstAfterStart, lastBeforeStop + 400) << "stale packets from before the stop";
  const std::vector<std::string> log = FakeDeviceLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "filter pid=8192 stopped"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "filter pid=8192 started"), log.end());
}

// Two demux filters are all the kernel gives: a mask of three is refused whole.
TEST_F(LinuxDvbDriver, APidMaskThatDoesNotFitLeavesNoneOfItApplied) {
  ASSERT_TRUE(Configure({{"FAKEDVB_FILTERS", "2"}}));
  OpenAdapter();
  OpenTs();
  EXPECT_EQ(AddPids({kVideoPid, kAudioPid, 0x102}), kNuboErrorTableFull);
  StreamStateRecord state{};
  state.dwStreamType = kNuboStreamTs;
  state.wPidCount = kNuboMaxMaskPids;
  ASSERT_EQ(NuboAdapterGetStreamState(handle_, &state, sizeof state), 0);
  EXPECT_EQ(state.wPidCount, 0);
  EXPECT_EQ(AddPids({kVideoPid, kAudioPid}), 0);
}

// Every delivery system tunes through libdvbv5 and locks only on its own
// transponder; a satellite one is searched as DVB-S, DVB-S2 QPSK, DVB-S2 8PSK.
TEST_F(LinuxDvbDriver, EveryDeliverySystemTunesAndLocks) {
  TunerRecord satellite = SatelliteRecord(11778000);
  TunerRecord cable{};
  cable.dwFrequency = 474000, cable.dwSymbolRate = 6900, cable.dwModulation = 256;
  const auto terrestrial = [](DWORD frequency, DWORD system, DWORD modulation) {
    TunerRecord r{};
    r.dwFrequency = frequency, r.dwModulation = modulation, r.adwTerrestrial[2] = system;
    return r;
  };
  struct Case {
    const char* name;
    const char* frontend;
    const char* transponder;
    const char* order;
    TunerRecord record;
    std::vector<std::string> tuned;  // the systems of the tunes, in order
    const char* locked;
  };
  const Case cases[] = {
      {"DVB-S", "dvbs", "2028000:dvbs", "", satellite, {"dvbs"}, "DVB-S"},
      {"DVB-S2 8PSK on DVB-S/S2", "dvbs", "2028000:dvbs2:8psk", "", satellite, {"dvbs", "dvbs2", "dvbs2"}, "DVB-S2 8PSK"},
      {"DVB-S2 QPSK first", "dvbs", "2028000:dvbs2:qpsk", "s2-first", satellite, {"dvbs2"}, "DVB-S2 QPSK"},
      {"DVB-S2 only, 8PSK", "dvbs2", "2028000:dvbs2:8psk", "", satellite, {"dvbs2", "dvbs2"}, "DVB-S2 8PSK"},
      {"DVB-C annex A", "dvbc", "474000000:dvbc:qam256", "", cable, {"dvbc"}, "DVB-C"},
      {"DVB-T", "dvbt", "578000000:dvbt", "", terrestrial(578000, 1, 0), {"dvbt"}, "DVB-T"},
      {"DVB-T2", "dvbt", "578000000:dvbt2", "", terrestrial(578000, 2, 64), {"dvbt2"}, "DVB-T2"},
      {"ATSC", "atsc", "575000000:atsc:vsb8", "", terrestrial(575000, 0, 8), {"atsc"}, "ATSC"},
      {"annex B cable on an ATSC tuner", "atsc", "573000000:dvbcb:qam256", "", terrestrial(573000, 3, 256), {"dvbcb"},
       "DVB-C annex B"},
      {"ISDB-T", "isdbt", "599000000:isdbt", "", terrestrial(599000, 4, 0), {"isdbt"}, "ISDB-T"},
      {"DVB-C on a multi-standard frontend", "multi", "474000000:dvbc:qam256", "", terrestrial(474000, 5, 256),
       {"dvbc"}, "DVB-C"},
  };
  for (const Case& c : cases) {
    platform::DebugOutputCapture debug;
    ASSERT_TRUE(Configure({{"FAKEDVB_SYSTEM", c.frontend}, {"FAKEDVB_LOCK", c.transponder}}));
    if (*c.order != 0) ::setenv("NUBO_DVB_SATELLITE_ORDER", c.order, 1);
    OpenAdapter();
    TunerRecord request = c.record;
    request.dwSymbolRate = request.dwSymbolRate != 0 ? request.dwSymbolRate : 6900;
    EXPECT_EQ(NuboAdapterTunerSet(handle_, &request, sizeof request), 0) << c.name;
    ::unsetenv("NUBO_DVB_SATELLITE_ORDER");
    const TunerRecord state = WaitForLock();
    EXPECT_EQ(state.dwStatus & kNuboTunerStatusLocked, kNuboTunerStatusLocked) << c.name;
    std::vector<std::string> tuned;
    for (const std::string& line : FakeDeviceLog())
      if (line.rfind("tune system=", 0) == 0) tuned.push_back(line.substr(12, line.find(' ', 12) - 12));
    EXPECT_EQ(tuned, c.tuned) << c.name;
    char system[64] = {};
    EXPECT_EQ(NuboLinuxDvbLockedSystem(0, system, sizeof system), 0) << c.name;
    EXPECT_STREQ(system, c.locked) << c.name;
    EXPECT_TRUE(debug.Contains(std::string("locked on ") + c.locked)) << c.name;
    EXPECT_EQ(NuboClose(kNuboStreamTs), 0);
    handle_ = 0;
  }
}

// A frontend off its range or off the transponder: the kernel refuses the
// first, the second never locks.
TEST_F(LinuxDvbDriver, OutOfRangeIsRefusedAndAWrongModulationNeverLocks) {
  ASSERT_TRUE(Configure({{"FAKEDVB_SYSTEM", "dvbc"}, {"FAKEDVB_LOCK", "474000000:dvbc:qam256"}}));
  OpenAdapter();
  TunerRecord r{};
  r.dwFrequency = 474000, r.dwSymbolRate = 9000, r.dwModulation = 256;
  EXPECT_EQ(NuboAdapterTunerSet(handle_, &r, sizeof r), kNuboErrorInvalidArgument);
  r.dwSymbolRate = 6900, r.dwModulation = 64;
  EXPECT_EQ(NuboAdapterTunerSet(handle_, &r, sizeof r), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TunerRecord state{};
  ASSERT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), 0);
  EXPECT_NE(state.dwStatus & kNuboTunerStatusLocked, kNuboTunerStatusLocked);
}

struct RemovalWitness {
  std::mutex mutex;
  std::condition_variable called;
  int calls = 0;
  static DWORD Callback(void* context) {
    auto* self = static_cast<RemovalWitness*>(context);
    std::lock_guard lock(self->mutex);
    ++self->calls;
    self->called.notify_all();
    return 0;
  }
};

TEST_F(LinuxDvbDriver, RemovalMidStreamIsNoticedOnceAndLaterCallsSaySo) {
  ASSERT_TRUE(Configure({{"FAKEDVB_REMOVE_AT", "1000"}}));
  OpenAdapter();
  RemovalWitness witness;
  ASSERT_EQ(NuboAdapterSetSurpriseRemoval(handle_, 1, 0, 3000, &RemovalWitness::Callback, &witness, 0), 0);
  RingQueueHeader* header = StartStreaming({kNuboPidAll});
  ASSERT_NE(header, nullptr);
  TuneAndLock();
  // The packets before 1000 that the DVR buffer still held went with the card.
  const std::vector<unsigned char> got = DrainRing(header, 1000, 1000);
  EXPECT_LE(got.size() / 188, 1000u);
  EXPECT_GT(got.size() / 188, 900u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), SampleStream().begin()));
  {
    std::unique_lock lock(witness.mutex);
    ASSERT_TRUE(witness.called.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return witness.calls > 0; }));
  }
  // The kernel's release waits for the demux and DVR descriptors: they close
  // without the owner letting go.
  EXPECT_TRUE(RemoveFakeDevice(kWaitMs));
  TunerRecord state{};
  EXPECT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), kNuboErrorDeviceRemoved);
  PidMaskRecord mask{};
  mask.dwStreamType = kNuboStreamTs;
  EXPECT_EQ(NuboAdapterMaskPidSetExtra(handle_, &mask, sizeof mask), kNuboErrorDeviceRemoved);
  LONG again = 0;
  EXPECT_EQ(NuboAdapterGetHandle(0, &again), kNuboErrorDeviceRemoved);
  // Letting go is carried out, and still says the card is gone.
  StreamingRecord streaming{};
  streaming.dwStreamType = kNuboStreamTs;
  EXPECT_EQ(NuboAdapterStreamingStop(handle_, &streaming, sizeof streaming), kNuboErrorDeviceRemoved);
  EXPECT_EQ(NuboAdapterSetSurpriseRemoval(handle_, 0, 0, 0, nullptr, nullptr, 0), kNuboErrorDeviceRemoved);
  EXPECT_EQ(NuboClose(kNuboStreamTs), 0);
  handle_ = 0;
  std::lock_guard lock(witness.mutex);
  EXPECT_EQ(witness.calls, 1);
  DWORD number = 0;
  EXPECT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), kNuboErrorNoAdapter);
}

// Pulled out while tuned but not streaming: the watch of the frontend sees
// it, the notice goes out, descriptors close, and calls answer the removal.
TEST_F(LinuxDvbDriver, RemovalWhileIdleIsNoticedToo) {
  OpenAdapter();
  RemovalWitness witness;
  ASSERT_EQ(NuboAdapterSetSurpriseRemoval(handle_, 1, 0, 3000, &RemovalWitness::Callback, &witness, 0), 0);
  TuneAndLock();
  OpenTs();
  ASSERT_EQ(AddPids({kVideoPid}), 0);
  EXPECT_TRUE(RemoveFakeDevice(kWaitMs)) << "the demux and DVR descriptors stayed open";
  {
    std::unique_lock lock(witness.mutex);
    EXPECT_TRUE(witness.called.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return witness.calls > 0; }));
  }
  TunerRecord state{};
  EXPECT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), kNuboErrorDeviceRemoved);
  PerformanceRecord performance{};
  EXPECT_EQ(NuboAdapterGetPerformInfo(handle_, &performance, sizeof performance), kNuboErrorDeviceRemoved);
  EXPECT_EQ(NuboAdapterSetSurpriseRemoval(handle_, 0, 0, 0, nullptr, nullptr, 0), kNuboErrorDeviceRemoved);
  EXPECT_EQ(NuboClose(kNuboStreamTs), 0);
  handle_ = 0;
  std::lock_guard lock(witness.mutex);
  EXPECT_EQ(witness.calls, 1);
}

// Closing the stream while another thread starts it: the start either comes
// first or finds the stream closed, and never leaves a reader on a closed
// descriptor, which would look like a removal.
TEST_F(LinuxDvbDriver, CloseRacingAStartIsNoRemoval) {
  OpenAdapter();
  RemovalWitness witness;
  ASSERT_EQ(NuboAdapterSetSurpriseRemoval(handle_, 1, 0, 3000, &RemovalWitness::Callback, &witness, 0), 0);
  TuneAndLock();
  std::atomic<bool> done{false};
  std::thread starter([&] {
    StreamingRecord streaming{};
    streaming.dwStreamType = kNuboStreamTs;
    streaming.dwParameter = 1;
    while (!done.load()) NuboAdapterStreamingStart(handle_, &streaming, sizeof streaming);
  });
  StreamRecord ts{};
  ts.dwStreamType = kNuboStreamTs;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(NuboAdapterOpenStreams(handle_, &ts, sizeof ts), 0);
    ASSERT_EQ(AddPids({kNuboPidAll}), 0);
    ASSERT_EQ(NuboAdapterCloseStreams(handle_, &ts, sizeof ts), 0);
  }
  done.store(true);
  starter.join();
  // A false removal would have been reported by now (the reader polls every 200 ms).
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  TunerRecord state{};
  EXPECT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), 0);
  std::lock_guard lock(witness.mutex);
  EXPECT_EQ(witness.calls, 0);
}

// Another program holds the frontend for tuning: the adapter is still
// listed (through a read-only open), but it cannot be had until released.
TEST_F(LinuxDvbDriver, AFrontendHeldElsewhereIsListedButNotHad) {
  const int other = ::open("/dev/dvb/adapter0/frontend0", O_RDWR | O_NONBLOCK);
  ASSERT_GE(other, 0);
  DWORD count = 0;
  AdapterListEntry entries[2]{};
  ASSERT_EQ(NuboGetListOfAvailAdapters(entries, sizeof entries, &count, 0), 0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(std::string(entries[0].szName), "Fake DVB-S/S2 frontend (/dev/dvb/adapter0)");
  DWORD number = 0;
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  LONG handle = 0;
  EXPECT_EQ(NuboAdapterGetHandle(0, &handle), kNuboErrorNotReady);
  ::close(other);
  EXPECT_EQ(NuboAdapterGetHandle(0, &handle_), 0);
}

TEST_F(LinuxDvbDriver, WhatALinuxDvbCardLacksAnswersNotSupported) {
  OpenAdapter();
  IrDataRecord ir{};
  ir.wCount = 1;
  IpTableRecord ip{};
  BYTE mac[6]{};
  BYTE key[8]{};
  KeyListRecord keys{};
  PidKeyRecord pidKey{};
  PidKeyDeleteRecord deleteKey{};
  CaCapabilityRecord ca{};
  StreamRecord ipStream{};
  ipStream.dwStreamType = kNuboStreamIp;
  const std::pair<const char*, LONG> answers[] = {
      {"IR", NuboAdapterGetIRData(handle_, &ir, sizeof ir)},
      {"IP table read", NuboAdapterPidsMacAddrGet(handle_, &ip, sizeof ip)},
      {"IP table write", NuboAdapterPidsMacAddrSet(handle_, &ip, sizeof ip)},
      {"hardware MAC", NuboAdapterGetHwMacAddr(handle_, mac, sizeof mac)},
      {"adapter key", NuboAdapterSetFixKey(handle_, key, sizeof key)},
      {"key list", NuboAdapterGetPIDFixedKey(handle_, &keys, sizeof keys)},
      {"PID key", NuboAdapterSetPIDFixedKey(handle_, &pidKey, sizeof pidKey)},
      {"delete keys", NuboAdapterDelFixedKey(handle_, nullptr, 0)},
      {"delete PID key", NuboAdapterDelPIDFixedKey(handle_, &deleteKey, sizeof deleteKey)},
      {"CA capability", NuboAdapterGetCACapability(handle_, &ca, sizeof ca)},
      {"IP stream", NuboAdapterOpenStreams(handle_, &ipStream, sizeof ipStream)},
  };
  for (const auto& [what, result] : answers) EXPECT_EQ(result, kNuboErrorNotSupported) << what;
  EXPECT_EQ(NuboAdapterGetIRData(handle_ + 1000, &ir, sizeof ir), kNuboErrorInvalidHandle);

  // A raw DiSEqC message goes out as it is, to the LNB a tune powered; the
  // kernel carries 3 to 6 bytes.
  TuneAndLock();
  DiseqcMessageRecord message{};
  message.dwLength = 4;
  const BYTE bytes[] = {0xE0, 0x31, 0x6B, 0x02};
  std::copy(std::begin(bytes), std::end(bytes), message.abMessage);
  EXPECT_EQ(NuboAdapterSendDiSEqCCommand(handle_, &message, sizeof message), 0);
  EXPECT_EQ(FakeDeviceLog().back(), "diseqc e0 31 6b 02");
  message.dwLength = 8;
  EXPECT_EQ(NuboAdapterSendDiSEqCCommand(handle_, &message, sizeof message), kNuboErrorInvalidArgument);
}

}  // namespace
}  // namespace linuxdvb_test
