// The simulated tuner: requests pend, are taken, and lock after the lock time
// only on a configured transponder; DiSEqC messages, busy answers,
// capabilities and performance counts.
#include <gtest/gtest.h>

#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a test to read the unlocked state right after a request, and short enough that
// waiting three times as long for a lock that must not come stays cheap.
constexpr DWORD kLockTimeMs = 150;

// Satellite adapter: transponder 0 needs no switch, transponder 1 (the AC-3
// stream) sits behind committed-switch input 2 (position A, option B).
NuboAdapterConfig TwoTransponders() {
  NuboAdapterConfig a = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kUnpaced);
  NuboTransponderConfig t = Transponder("mpeg2-ac3.ts", NuboPacing::kUnpaced, 12188000);
  t.dwPolarity = 1;
  // The same input number that kInput2 carries in its switch word; the two must change together,
  // or no request in these tests reaches this transponder.
  t.lDiseqcInput = 2;
  a.transponders.push_back(t);
  a.dwLockTimeMs = kLockTimeMs;
  a.dwAcceptDelayMs = 10;
  // Against 12188000 kHz, a request for 12190500 is 2500 off and locks, while 12192000 is 4000 off
  // and does not.
  a.dwToleranceKHz = 3000;
  return a;
}

// Frequencies are in kHz. The LNB frequency is filled in for every request, which also lets the
// cable test show that it is dropped there.
TunerRecord Request(DWORD frequency, DWORD polarity, DWORD symbolRate, DWORD switchWord) {
  TunerRecord r{};
  r.dwFrequency = frequency;
  r.dwSymbolRate = symbolRate;
  r.dwPolarity = polarity;
  r.dwSwitchControlWord = switchWord;
  r.dwLnbFrequency = 10600000;
  r.dwPending = 1;
  return r;
}

// Both low status bits must be set; one alone does not count as a lock.
bool Locked(const TunerRecord& r) { return (r.dwStatus & 3) == 3; }

// The input number sits above the two lowest bits: 2 << 2 is 8, giving 0x20088. The bare 0x20080
// therefore names input 0. The two lowest bits play no part in the match, as the row with kInput2
// | 3 still locks.
constexpr DWORD kInput2 = 0x20080 | (2 << 2);  // committed switch, option B

TEST(TunerTest, ARequestLocksAfterTheLockTimeOnlyOnAMatchingTransponder) {
  // Each failing row differs from the exact match in one field only, so a wrong lock points
  // straight at the field that was not compared.
  struct Case {
    const char* what;
    TunerRecord request;
    bool locks;
  } cases[] = {
      {"exact match", Request(12188000, 1, 27500, kInput2), true},
      {"frequency within the tolerance", Request(12190500, 1, 27500, kInput2 | 3), true},
      {"frequency outside the tolerance", Request(12192000, 1, 27500, kInput2), false},
      {"other polarity", Request(12188000, 0, 27500, kInput2), false},
      {"other symbol rate", Request(12188000, 1, 22000, kInput2), false},
      {"other switch input", Request(12188000, 1, 27500, 0x20080), false},
      {"no switch command", Request(12188000, 1, 27500, 0), false},
  };
  // A new session for each row starts the card again on transponder 0, so no row inherits the lock
  // or the request of the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardSession card({TwoTransponders()});
    EXPECT_TRUE(Locked(card.TunerState())) << "locked on the initial transponder";
    // Taken before the request goes out, so the measured span covers the whole lock time and a
    // slow machine can only lengthen it.
    const Clock::time_point set = Clock::now();
    ASSERT_EQ(card.Tune(c.request), 0);
    TunerRecord state = card.TunerState();
    EXPECT_FALSE(Locked(state)) << "a new request unlocks";
    // Pending clears when the card takes the request, here after the 10 ms accept delay, which is
    // well before the lock.
    ASSERT_TRUE(WaitFor([&] { return card.TunerState().dwPending == 0; }));
    // WaitFor tells whether the condition came true in time. A row that must not lock has to sit
    // out the full 450 ms and return false.
    ASSERT_EQ(WaitFor([&] { return Locked(card.TunerState()); }, c.locks ? kWaitMs : 3 * kLockTimeMs), c.locks);
    if (c.locks) {
      EXPECT_GE(Clock::now() - set, std::chrono::milliseconds(kLockTimeMs));
    }
    state = card.TunerState();
    // The requested values read back whether or not the tuner locked; only the reported value
    // below depends on the lock.
    EXPECT_EQ(state.dwFrequency, c.request.dwFrequency);
    EXPECT_EQ(state.dwSwitchControlWord, c.request.dwSwitchControlWord);
    EXPECT_EQ(state.dwReportValueA != 0, c.locks);
  }
}

// After the lock the card plays the new transponder's stream from its start.
TEST(TunerTest, TheLockedTransponderStreamReachesTheRing) {
  CardSession card({TwoTransponders()});
  RingDrainer ring(card.StartTs({kNuboPidAll}));
  ASSERT_EQ(card.Tune(Request(12188000, 1, 27500, kInput2)), 0);
  std::vector<BYTE> old;
  // Empties the ring of packets from the first transponder, so that the first packet read after
  // the lock is the first of the new stream.
  ring.Drain(&old);
  ASSERT_TRUE(WaitFor([&] { return Locked(card.TunerState()); }));
  const std::vector<BYTE> got = DrainPackets(ring, 200);
  const std::vector<BYTE> ac3 = SampleStream("mpeg2-ac3.ts");
  ASSERT_EQ(got.size(), 200 * kTsPacketSize);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), ac3.begin()));
  // Only the explicit request is recorded; the lock the card starts with leaves no record.
  EXPECT_EQ(NuboControlTunerRecords(0).size(), 1u);
}

// The record of each layout carries only that layout's fields.
TEST(TunerTest, TheRecordFollowsTheTunerTypesLayout) {
  NuboAdapterConfig cable = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr);
  cable.lTunerType = 1;
  cable.transponders[0].lModulation = 3;
  CardSession card({cable});
  // Polarity, LNB frequency, switch word and FEC are all set to nonzero values, so the zeros read
  // back below prove that the cable layout leaves them out.
  TunerRecord request = Request(11778000, 1, 27500, 0x10080);
  request.dwModulation = 3;
  request.dwFec = 5;
  ASSERT_EQ(card.Tune(request), 0);
  ASSERT_TRUE(WaitFor([&] { return Locked(card.TunerState()); }));
  const TunerRecord state = card.TunerState();
  EXPECT_EQ(state.dwModulation, 3u);
  EXPECT_EQ(state.dwSymbolRate, 27500u);
  EXPECT_EQ(state.dwLnbFrequency, 0u);
  EXPECT_EQ(state.dwFec, 0u);
  EXPECT_EQ(state.dwPolarity, 0u);
  EXPECT_EQ(state.dwSwitchControlWord, 0u);
  TunerCapabilityRecord caps{};
  ASSERT_EQ(NuboAdapterGetTunerCapabilities(card.handle, &caps, sizeof caps), 0);
  EXPECT_EQ(caps.lTunerType, 1);
  EXPECT_EQ(caps.dwLockTime, cable.dwLockTimeMs);
  EXPECT_EQ(caps.dwFlags, 0u) << "a cable tuner has no DiSEqC";
}

TEST(TunerTest, PerformanceCountsMoveWhileLockedAndStopWhenNot) {
  CardSession card({TwoTransponders()});
  card.StartTs({kNuboPidAll});
  PerformanceRecord perf{};
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_EQ(NuboAdapterGetPerformInfo(card.handle, &perf, sizeof perf), 0);
    return perf.adwCount[0] > 0;
  }));
  EXPECT_EQ(perf.lValueKind, 1);
  EXPECT_EQ(perf.dwValueDenominator, 100u);
  ASSERT_EQ(card.Tune(Request(10000000, 0, 27500, 0)), 0);  // nothing there
  // Read twice on purpose: the first result may still hold packets counted before the tune, and
  // only the second is checked.
  ASSERT_EQ(NuboAdapterGetPerformInfo(card.handle, &perf, sizeof perf), 0);
  ASSERT_EQ(NuboAdapterGetPerformInfo(card.handle, &perf, sizeof perf), 0);
  EXPECT_EQ(perf.adwCount[0], 0u);
  EXPECT_EQ(perf.lValueKind, 0);
}

TEST(TunerTest, DiseqcIsRecordedAfterTheConfiguredBusyAnswers) {
  CardSession card({TwoTransponders()});
  // The next three sends answer busy and the fourth goes through.
  ASSERT_EQ(NuboControlSetDiseqcBusy(0, 3), 0);
  DiseqcMessageRecord message{};
  message.dwLength = 4;
  const BYTE bytes[] = {0xE0, 0x10, 0x38, 0xF4};
  std::copy(std::begin(bytes), std::end(bytes), message.abMessage);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NuboAdapterSendDiSEqCCommand(card.handle, &message, sizeof message), kNuboResultBusy);
  EXPECT_EQ(NuboAdapterSendDiSEqCCommand(card.handle, &message, sizeof message), 0);
  // Four sends leave one message, so a busy answer records nothing.
  EXPECT_EQ(NuboControlDiseqcMessages(0), (std::vector<std::vector<BYTE>>{{0xE0, 0x10, 0x38, 0xF4}}));

  // One length below and one above what is accepted; the count after the loop shows that a refused
  // message is not recorded either.
  for (DWORD length : {0u, 17u}) {
    message.dwLength = length;
    EXPECT_EQ(NuboAdapterSendDiSEqCCommand(card.handle, &message, sizeof message), kNuboErrorInvalidArgument);
  }
  EXPECT_EQ(NuboControlDiseqcMessages(0).size(), 1u);
}

// Without flags of its own an adapter has DiSEqC on a satellite tuner only.
TEST(TunerTest, DiseqcIsRefusedWithoutTheCapability) {
  // The first four rows let the tuner type decide. The last two set the flags outright, and these
  // win both ways: 0 takes DiSEqC from a satellite tuner, and the flag gives it to a cable one.
  struct Case {
    LONG tunerType;
    DWORD flags;
    DWORD reported;
  } cases[] = {
      {0, kNuboCapabilitiesOfTunerType, kNuboCapDiseqc}, {1, kNuboCapabilitiesOfTunerType, 0},
      {2, kNuboCapabilitiesOfTunerType, 0},              {3, kNuboCapabilitiesOfTunerType, 0},
      {0, 0, 0},                                         {1, kNuboCapDiseqc, kNuboCapDiseqc},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tuner type " << c.tunerType << ", flags " << c.flags);
    NuboAdapterConfig adapter = TwoTransponders();
    adapter.lTunerType = c.tunerType;
    adapter.dwCapabilityFlags = c.flags;
    CardSession card({adapter});
    TunerCapabilityRecord caps{};
    ASSERT_EQ(NuboAdapterGetTunerCapabilities(card.handle, &caps, sizeof caps), 0);
    EXPECT_EQ(caps.dwFlags, c.reported);
    DiseqcMessageRecord message{};
    // A valid length, so a refusal can only come from the missing capability.
    message.dwLength = 1;
    EXPECT_EQ(NuboAdapterSendDiSEqCCommand(card.handle, &message, sizeof message),
              c.reported ? 0 : kNuboErrorNotSupported);
  }
}

// The JSON configuration leaves the flags to the tuner type too.
TEST(TunerTest, ACableAdapterFromJsonHasNoDiseqc) {
  std::string error;
  ASSERT_EQ(NuboControlConfigureJson(
                R"({"adapters": [{"tunerType": 1, "transponders": [{"frequencyKHz": 474000, "stream": "mpeg2-mp2.ts"}]}]})",
                "", &error),
            0)
      << error;
  // Given no adapters, the session opens the card that the JSON has just configured.
  CardSession card;
  TunerCapabilityRecord caps{};
  ASSERT_EQ(NuboAdapterGetTunerCapabilities(card.handle, &caps, sizeof caps), 0);
  EXPECT_EQ(caps.dwFlags, 0u);
}

}  // namespace
}  // namespace nubo_test
