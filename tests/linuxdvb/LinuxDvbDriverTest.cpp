// The Linux DVB driver library, libdvbv5 included, through its entry points
// against the preloaded fake device: adapters and capabilities per delivery
// system, tuning with its SEC steps and lock, statistics in the records'
// units, demux filters into the ring, kernel overflow and removal mid-stream,
// and "not supported" for what a Linux DVB card lacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "driver/NuboDll.h"
#include "tests/linuxdvb/FakeDevice.h"

namespace linuxdvb_test {
namespace {

// Upper bound in milliseconds, given to DrainRing and to the wait for the removal callback, so
// that missing data fails a test instead of hanging it.
constexpr unsigned kWaitMs = 10000;
// The sample stream's intermediate frequency below a 9750 MHz LNB: 11778 MHz.
constexpr DWORD kLockKHz = 2028000;
// These are 256 and 257 in decimal, the form in which the fake's log prints a PID.
constexpr WORD kVideoPid = 0x100;
constexpr WORD kAudioPid = 0x101;

// Each test gets a freshly configured fake device and, through OpenAdapter, adapter 0 in handle_.
// The usual order is Configure, OpenAdapter, TuneAndLock, StartStreaming, then DrainRing. A test
// that needs other fake settings calls Configure again before opening the adapter.
class LinuxDvbDriver : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test goes on to talk to real
  // hardware.
  void SetUp() override {
    ASSERT_TRUE(Configure({})) << "the fake DVB device is not preloaded (run through ctest)";
  }
  // Runs after a failed ASSERT too, so it undoes whatever the test had reached. The streams go
  // first, then the removal callback, then the adapter. The first two results are ignored because
  // many tests never open a stream or register a callback; only the close has to succeed.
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

  // The map comes by value and emplace leaves an existing key alone, so a setting given by the
  // test wins over the default. Configure({{"FAKEDVB_LOCK", "1"}}) would keep 1 and still get the
  // default stream and bit rate.
  static bool Configure(std::map<std::string, std::string> settings) {
    settings.emplace("FAKEDVB_STREAM", std::string(AVSRC_STREAMS_DIR) + "/mpeg2-mp2.ts");
    settings.emplace("FAKEDVB_LOCK", std::to_string(kLockKHz));
    settings.emplace("FAKEDVB_BITRATE", "20000000");
    return ConfigureFakeDevice(settings);
  }

  // Opens adapter 0 and keeps its handle in handle_, which is also what tells TearDown that there
  // is something to close.
  void OpenAdapter() {
    DWORD number = 0;
    ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
    ASSERT_EQ(NuboAdapterGetHandle(0, &handle_), 0);
  }

  // Frequencies are in kHz and the symbol rate in thousands per second: 27500 reaches the frontend
  // as 27500000. With the LNB at 9750000, a request for 11778000 gives 11778000 - 9750000 =
  // 2028000, which is kLockKHz.
  static TunerRecord SatelliteRecord(DWORD frequencyKHz) {
    TunerRecord r{};
    r.dwFrequency = frequencyKHz;
    r.dwLnbFrequency = 9750000;
    r.dwSymbolRate = 27500;
    r.dwPending = 1;
    return r;
  }

  // Reads the state once, directly after the set call, so the lock must be visible by then without
  // polling. The status is compared with the whole mask, so each bit of it has to be set.
  void TuneAndLock() {
    const TunerRecord request = SatelliteRecord(11778000);
    ASSERT_EQ(NuboAdapterTunerSet(handle_, &request, sizeof request), 0);
    TunerRecord state{};
    ASSERT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), 0);
    ASSERT_EQ(state.dwStatus & kNuboTunerStatusLocked, kNuboTunerStatusLocked);
  }

  // Opens the stream, fetches the ring, sets the PIDs and only then starts, so the filters are in
  // place before the first packet can flow. The checks are EXPECT because a fatal ASSERT needs a
  // void function; callers test the returned header for null instead. The PIDs must fit into
  // awPids, since the copy does not check.
  RingQueueHeader* StartStreaming(const std::vector<WORD>& pids) {
    StreamRecord ts{};
    ts.dwStreamType = kNuboStreamTs;
    EXPECT_EQ(NuboAdapterOpenStreams(handle_, &ts, sizeof ts), 0);
    RingQueueHeader* header = nullptr;
    EXPECT_EQ(NuboAdapterGetRing3QueueAddr(handle_, kNuboRingQueueTs, &header), 0);
    PidMaskRecord mask{};
    mask.dwStreamType = kNuboStreamTs;
    mask.dwPidCount = static_cast<DWORD>(pids.size());
    std::copy(pids.begin(), pids.end(), mask.awPids);
    // 1 adds the listed PIDs to the mask. A record left at 0 takes them out, as the test of the
    // masked PIDs does later.
    mask.dwOperation = 1;
    EXPECT_EQ(NuboAdapterMaskPidSetExtra(handle_, &mask, sizeof mask), 0);
    StreamingRecord streaming{};
    streaming.dwStreamType = kNuboStreamTs;
    streaming.dwParameter = 1;
    EXPECT_EQ(NuboAdapterStreamingStart(handle_, &streaming, sizeof streaming), 0);
    return header;
  }

  // Zero means that no adapter is open, and TearDown then makes no driver calls.
  LONG handle_ = 0;
};

// Opens adapter 1 of two, so that a driver which always answers for the first adapter would fail.
// The handle stays local, which leaves handle_ at zero, and each round therefore closes the
// adapter itself.
TEST_F(LinuxDvbDriver, AdaptersAndCapabilitiesComeFromEachFrontend) {
  // Frequency limits are in kHz and symbol rates in thousands per second; both rates are zero for
  // terrestrial systems, which have none to set.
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
      {"atsc", 3, 54000, 858000, 0, 0, 0, "Fake ATSC frontend"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Configure({{"FAKEDVB_SYSTEM", c.system}, {"FAKEDVB_ADAPTERS", "2"}}));
    DWORD count = 0;
    ASSERT_EQ(NuboGetNumAvailAdapters(&count), 0);
    EXPECT_EQ(count, 2u) << c.system;
    // Four slots for two adapters leave room for surplus entries to show up in the count.
    AdapterListEntry entries[4]{};
    ASSERT_EQ(NuboGetListOfAvailAdapters(entries, sizeof entries, &count, 0), 0);
    ASSERT_EQ(count, 2u) << c.system;
    EXPECT_EQ(entries[1].dwAdapterNumber, 1u);
    EXPECT_EQ(std::string(entries[1].szName), std::string(c.name) + " (/dev/dvb/adapter1)");
    EXPECT_EQ(entries[1].lTunerType, c.tunerType);

    // On input this selects the adapter to open, counted from zero.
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
    // Needed in each round, because the next one gives the fake another delivery system and opens
    // the adapter anew.
    EXPECT_EQ(NuboClose(kNuboStreamTs), 0);
  }
}

// Having no adapter is not an error for the two listing calls: they succeed and report zero. Only
// opening fails, and asking for a handle then reports that nothing is ready.
TEST_F(LinuxDvbDriver, WithoutAdaptersNothingOpens) {
  ASSERT_TRUE(Configure({{"FAKEDVB_ADAPTERS", "0"}}));
  // A start value other than zero proves that the driver writes the count.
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

// The log is compared as a whole, so a step that is missing, extra or out of order fails. The set
// call returns 0 even off the transponder; whether the tuner locked shows only in the status bits
// read back.
TEST_F(LinuxDvbDriver, TuningSendsTheSecStepsAndLocksOnlyOnTheTransponder) {
  OpenAdapter();
  struct Case {
    const char* name;
    DWORD frequency, polarity, tone, word;
    std::vector<std::string> log;
    bool locked;
  };
  // Polarity 0 gives 18 V and polarity 1 gives 13 V. In 0x20084 the upper half, 2, asks for a
  // committed switch and the low digit 4 becomes the data byte f4. Voltage and tone follow the
  // record's own fields, not the word. The continuous tone comes on only after the switch command,
  // which is itself sent as bursts of 22 kHz. The last case gives 11900000 - 9750000 = 2150000,
  // away from the lock frequency. fec=9 is the kernel's FEC_AUTO.
  const Case cases[] = {
      {"high, no switch", 11778000, 0, 0, 0,
       {"tone off", "voltage 18", "tune system=5 frequency=2028000 symbol_rate=27500000 fec=9 modulation=0 bandwidth=0 locked"},
       true},
      {"committed position B, low", 11778000, 1, 1, 0x20084,
       {"tone off", "voltage 13", "diseqc e0 10 38 f4", "tone on",
        "tune system=5 frequency=2028000 symbol_rate=27500000 fec=9 modulation=0 bandwidth=0 locked"},
       true},
      {"tone burst B off the transponder", 11900000, 0, 0, 0x10084,
       {"tone off", "voltage 18", "burst B",
        "tune system=5 frequency=2150000 symbol_rate=27500000 fec=9 modulation=0 bandwidth=0 no lock"},
       false},
  };
  for (const Case& c : cases) {
    // Configuring again empties the log, so each round sees only its own steps, while the adapter
    // stays open throughout.
    ASSERT_TRUE(Configure({}));
    TunerRecord request = SatelliteRecord(c.frequency);
    request.dwPolarity = c.polarity;
    request.dwLnbTone = c.tone;
    request.dwSwitchControlWord = c.word;
    ASSERT_EQ(NuboAdapterTunerSet(handle_, &request, sizeof request), 0) << c.name;
    EXPECT_EQ(FakeDeviceLog(), c.log) << c.name;
    TunerRecord state{};
    ASSERT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), 0);
    // The request went in with dwPending at 1, and the driver clears it. The frequency comes back
    // as it was asked for, not as the intermediate frequency sent to the frontend.
    EXPECT_EQ(state.dwPending, 0u) << c.name;
    EXPECT_EQ(state.dwFrequency, c.frequency) << c.name;
    EXPECT_EQ(state.dwSwitchControlWord, c.word) << c.name;
    EXPECT_EQ((state.dwStatus & kNuboTunerStatusLocked) == kNuboTunerStatusLocked, c.locked) << c.name;
  }
  // 33 kHz is no tone a Linux frontend has: refused before anything is sent.
  ASSERT_TRUE(Configure({}));
  TunerRecord tone33 = SatelliteRecord(11778000);
  tone33.dwLnbTone = 2;
  EXPECT_EQ(NuboAdapterTunerSet(handle_, &tone33, sizeof tone33), kNuboErrorNotSupported);
  EXPECT_TRUE(FakeDeviceLog().empty());
}

// The signal level is a percentage with the fraction dropped: -45 dBm lies 55 dB up a scale of 80
// dB, which is 68.75 percent and reads as 68.
TEST_F(LinuxDvbDriver, SignalAndErrorStatisticsReachTheRecordsInTheirUnits) {
  OpenAdapter();
  TuneAndLock();
  TunerRecord state{};
  ASSERT_EQ(NuboAdapterTunerGet(handle_, &state, sizeof state), 0);
  // -45 dBm on the -100 to -20 dBm scale; 13.2 dB C/N in tenths.
  EXPECT_EQ(state.dwReportValueA, 68u);
  EXPECT_EQ(state.dwReportValueB, 132u);
  // Each record holds the growth since the previous read, so the first read only sets the starting
  // point and the second shows exactly one interval.
  PerformanceRecord first{}, second{};
  ASSERT_EQ(NuboAdapterGetPerformInfo(handle_, &first, sizeof first), 0);
  ASSERT_EQ(NuboAdapterGetPerformInfo(handle_, &second, sizeof second), 0);
  // The fake's counters grow by one interval per read: 10^6 bits with 2 post-FEC
  // errors and 500 pre-FEC errors, 1000 blocks with 1 uncorrected.
  EXPECT_EQ(second.adwCount[0], 1000000u);
  EXPECT_EQ(second.adwCount[1], 2u);
  EXPECT_EQ(second.adwCount[2], 1u);
  EXPECT_EQ(second.adwCount[3], 1000u);
  EXPECT_EQ(second.adwCount[4], 0u);
  // The pre-FEC error rate is given as a fraction, here 500 / 1000000.
  EXPECT_EQ(second.lValueKind, 1);
  EXPECT_EQ(second.dwValueNumerator, 500u);
  EXPECT_EQ(second.dwValueDenominator, 1000000u);
}

TEST_F(LinuxDvbDriver, MaskedPidsReachTheRingWholeAndInOrder) {
  OpenAdapter();
  TuneAndLock();
  RingQueueHeader* header = StartStreaming({kVideoPid, kAudioPid});
  ASSERT_NE(header, nullptr);
  const std::vector<unsigned char> expected = PacketsOfPids(SampleStream(), {kVideoPid, kAudioPid});
  // Without this check an empty sample would equal an empty result and the test would pass without
  // having compared anything.
  ASSERT_GT(expected.size(), 1000u * 188) << "the sample stream is missing";
  const std::vector<unsigned char> got = DrainRing(header, expected.size() / 188, kWaitMs);
  // EXPECT_TRUE keeps the failure message short; EXPECT_EQ would print the contents of both
  // vectors.
  EXPECT_TRUE(got == expected) << got.size() / 188 << " of " << expected.size() / 188 << " packets, or not the same";
  EXPECT_EQ(header->dwOverflowCount, 0u);
  DataReceptionRecord reception{};
  ASSERT_EQ(NuboAdapterGetDataReceptionNumber(handle_, &reception, sizeof reception), 0);
  // Counter 4 is the number of packets put into the ring, and counter 5 the number of losses.
  EXPECT_EQ(reception.aullCounters[4], expected.size() / 188);
  EXPECT_EQ(reception.aullCounters[5], 0u);
  StreamStateRecord state{};
  state.dwStreamType = kNuboStreamTs;
  // On input this is the room in awPids; the call replaces it with the number of PIDs in the mask.
  state.wPidCount = kNuboMaxMaskPids;
  ASSERT_EQ(NuboAdapterGetStreamState(handle_, &state, sizeof state), 0);
  EXPECT_EQ(state.bOpen, 1);
  EXPECT_EQ(state.bRunning, 1);
  ASSERT_EQ(state.wPidCount, 2);
  EXPECT_EQ(state.awPids[0], kVideoPid);
  EXPECT_EQ(state.awPids[1], kAudioPid);
  // dwOperation stays 0, which removes the PID while the stream is running. Its demux filter must
  // then be closed, and the log shows 0x101 as 257.
  PidMaskRecord remove{};
  remove.dwStreamType = kNuboStreamTs;
  remove.dwPidCount = 1;
  remove.awPids[0] = kAudioPid;
  ASSERT_EQ(NuboAdapterMaskPidSetExtra(handle_, &remove, sizeof remove), 0);
  const std::vector<std::string> log = FakeDeviceLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "filter pid=257 closed"), log.end());
}

// One overflow loses 16 packets but counts as 1: the counters hold events, not packets. The same
// event has to appear in the ring header, the reception counters and the performance record.
TEST_F(LinuxDvbDriver, KernelOverflowIsCountedAsRingLoss) {
  ASSERT_TRUE(Configure({{"FAKEDVB_OVERFLOW_AT", "1000"}, {"FAKEDVB_OVERFLOW_DROP", "16"}}));
  OpenAdapter();
  TuneAndLock();
  RingQueueHeader* header = StartStreaming({kNuboPidAll});
  ASSERT_NE(header, nullptr);
  const std::vector<unsigned char> stream = SampleStream();
  ASSERT_EQ(stream.size(), 3295u * 188) << "the sample stream is missing or changed";
  // 3295 - 16 = 3279 packets.
  const size_t expected = stream.size() / 188 - 16;
  const std::vector<unsigned char> got = DrainRing(header, expected, kWaitMs);
  // Fatal because the comparisons below step 1000 packets into the result, which must therefore be
  // long enough.
  ASSERT_EQ(got.size() / 188, expected);
  // The stream as it was, less the 16 packets the kernel lost at packet 1000.
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000 * 188, stream.begin()));
  EXPECT_TRUE(std::equal(got.begin() + 1000 * 188, got.end(), stream.begin() + 1016 * 188));
  // The stream is still running and the driver shares this header, hence the atomic load.
  EXPECT_EQ(std::atomic_ref<DWORD>(header->dwOverflowCount).load(), 1u);
  DataReceptionRecord reception{};
  ASSERT_EQ(NuboAdapterGetDataReceptionNumber(handle_, &reception, sizeof reception), 0);
  EXPECT_EQ(reception.aullCounters[5], 1u);
  PerformanceRecord performance{};
  ASSERT_EQ(NuboAdapterGetPerformInfo(handle_, &performance, sizeof performance), 0);
  EXPECT_EQ(performance.adwCount[4], 1u);
}

// Counts the removal callbacks. The mutex guards calls, since the callback may run on a driver
// thread while the test waits. The object has to outlive its registration, because the driver
// holds only its address.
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
  // Registered before streaming starts, so the removal at packet 1000 cannot come too early to be
  // noticed.
  ASSERT_EQ(NuboAdapterSetSurpriseRemoval(handle_, 1, 0, 3000, &RemovalWitness::Callback, &witness, 0), 0);
  TuneAndLock();
  RingQueueHeader* header = StartStreaming({kNuboPidAll});
  ASSERT_NE(header, nullptr);
  // Packets that arrived before the removal are still delivered.
  const std::vector<unsigned char> got = DrainRing(header, 1000, kWaitMs);
  EXPECT_EQ(got.size() / 188, 1000u);
  {
    std::unique_lock lock(witness.mutex);
    // The predicate covers a callback that ran before the wait began, as well as spurious wakeups.
    ASSERT_TRUE(witness.called.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return witness.calls > 0; }));
  }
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
  // The adapter is already closed, so TearDown must not close it a second time.
  handle_ = 0;
  std::lock_guard lock(witness.mutex);
  // Checked after the stop and the close, so a repeated notice from either of them would be
  // counted as well.
  EXPECT_EQ(witness.calls, 1);
  DWORD number = 0;
  EXPECT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), kNuboErrorNoAdapter);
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
  // All calls are made while the array is built and checked afterwards, so one wrong answer does
  // not hide the others.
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
  // The handle is checked first: an unknown one is reported as such even for a function the card
  // lacks.
  EXPECT_EQ(NuboAdapterGetIRData(handle_ + 1000, &ir, sizeof ir), kNuboErrorInvalidHandle);

  // A raw DiSEqC message goes out as it is; the kernel carries 3 to 6 bytes.
  DiseqcMessageRecord message{};
  message.dwLength = 4;
  const BYTE bytes[] = {0xE0, 0x31, 0x6B, 0x02};
  std::copy(std::begin(bytes), std::end(bytes), message.abMessage);
  EXPECT_EQ(NuboAdapterSendDiSEqCCommand(handle_, &message, sizeof message), 0);
  EXPECT_EQ(FakeDeviceLog().back(), "diseqc e0 31 6b 02");
  // A length the kernel cannot carry is a bad argument, not a missing feature, so the error code
  // differs from those above.
  message.dwLength = 8;
  EXPECT_EQ(NuboAdapterSendDiSEqCCommand(handle_, &message, sizeof message), kNuboErrorInvalidArgument);
}

}  // namespace
}  // namespace linuxdvb_test
