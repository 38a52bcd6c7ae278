// The tuner control against the simulated card: the lock wait and its poll
// budget, the records each layout sends, channels, the lock check, the
// capability copy, DiSEqC messages with busy answers, reads through the open
// adapter rather than the tuner model's copy of its handle, and the model
// re-attached while another thread tunes.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "include/AVSrcResultCodes.h"
#include "driver/sim/NuboControl.h"
#include "tuner/CTunerControl.h"

namespace {

// The filter's part, reduced to what the tuner control asks of it: an
// adapter opened on demand (and attached to the tuner model unless told not
// to), its handle, the tuner model and the last error.
class TunerHost final : public CTunerControl {
 public:
  // TearDown resets the simulated card before the fixture destroys its host, so this close runs
  // after that reset. NuboClose takes the stream kind, not the handle.
  ~TunerHost() {
    if (opened_) NuboClose(kNuboStreamTs);
  }
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count is constant because the fixture or the stack owns the host; Release must not delete
  // it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // Opens once. handle_ and opened_ are set only after both driver calls succeed, so a failed open
  // leaves the handle at -1 and the next call tries again.
  HRESULT EnsureAdapterOpen() override {
    if (opened_) return S_OK;
    DWORD number = 0;
    if (NuboOpen(0, &number, kNuboStreamTs, 0) != 0) return AVSRC_E_OPEN_ADAPTER;
    LONG handle = -1;
    if (NuboAdapterGetHandle(number, &handle) != 0) {
      // opened_ is still false here, so the destructor would not undo this open.
      NuboClose(kNuboStreamTs);
      return AVSRC_E_OPEN_ADAPTER;
    }
    opened_ = true;
    handle_ = handle;
    // attachModel is looked at only during the one successful open, so a test must clear it before
    // Configure.
    if (attachModel) AttachTuner(handle);
    return S_OK;
  }
  LONG AdapterHandle() override { return handle_; }
  CTunerData* TunerModel() override { return &data_; }
  // Holds the latest code passed in. Nothing in the host clears it, so an error stays readable
  // after later calls that record nothing.
  void RecordLastError(HRESULT hr) override { lastError = hr; }

  CTunerData& data() { return data_; }
  HRESULT lastError = 0;
  bool attachModel = true;

 private:
  CTunerData data_;
  bool opened_ = false;
  LONG handle_ = -1;
};

constexpr DWORD kFrequencyMHz = 11954;
constexpr DWORD kSymbolRate = 27500;

// One adapter with one transponder, matching what RequestTheTransponder asks for. The card is
// configured in kHz while SetFrequency takes MHz: 11954 becomes 11954000.
NuboAdapterConfig Adapter(LONG tunerType, DWORD lockTimeMs, DWORD acceptDelayMs = 20) {
  NuboAdapterConfig adapter;
  adapter.lTunerType = tunerType;
  adapter.dwLockTimeMs = lockTimeMs;
  adapter.dwAcceptDelayMs = acceptDelayMs;
  // Starts on no transponder, so a lock has to come from a tune. Tests that need a lock from the
  // start set 0.
  adapter.lInitialTransponder = -1;
  NuboTransponderConfig transponder;
  transponder.dwFrequencyKHz = kFrequencyMHz * 1000;
  transponder.dwPolarity = 0;
  transponder.dwSymbolRate = kSymbolRate;
  transponder.stream = "mpeg2-mp2.ts";
  adapter.transponders.push_back(transponder);
  return adapter;
}

class TunerControlTest : public ::testing::Test {
 protected:
  // The card must be configured before the host opens it. A failed ASSERT returns only from this
  // helper, not from the test that called it.
  void Configure(const NuboAdapterConfig& adapter) {
    ASSERT_EQ(NuboControlConfigure({adapter}), 0);
    ASSERT_EQ(host_.EnsureAdapterOpen(), S_OK);
  }
  void TearDown() override { NuboControlReset(); }
  // Agrees with Adapter() in frequency, symbol rate and polarity; changing one side alone would
  // stop the tunes from locking. Switch selection 0 means no switch command.
  void RequestTheTransponder() {
    host_.SetFrequency(kFrequencyMHz);
    host_.SetSymbolRate(kSymbolRate);
    host_.SetPolarity(0);
    host_.SetLnbFrequency(9750);
    host_.SetLnbKHz(1);
    host_.SetDiseqc(0);
  }
  // Uses EXPECT because an ASSERT cannot return from a function with a result; with no records,
  // the default one keeps back() off an empty vector.
  TunerRecord LastRecord() {
    auto records = NuboControlTunerRecords(0);
    EXPECT_FALSE(records.empty());
    return records.empty() ? TunerRecord{} : records.back();
  }

  TunerHost host_;
};

TEST(TunerLockWait, PollsPerPhaseFollowTheLockTimeAndTheLimit) {
  struct Case {
    DWORD lockTime;
    LONG limit;
    DWORD polls;
  };
  // The values fit lockTime / 50 + 1, with a lock time of 0 counted as 1000: 1000 gives 21, 2000
  // gives 41, 49 gives 1. A negative limit does not apply; otherwise the smaller number wins, so
  // 100 leaves 21 and 0 leaves no polls.
  const Case cases[] = {{0, -1, 21}, {1000, -1, 21}, {2000, -1, 41}, {1000, 5, 5},
                        {1000, 100, 21}, {1000, 0, 0}, {49, -1, 1}, {50, 2, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(CTunerControl::PollsPerPhase(c.lockTime, c.limit), c.polls) << c.lockTime << "/" << c.limit;
}

TEST_F(TunerControlTest, TuneLocksOnAConfiguredTransponderAndReportsIt) {
  Configure(Adapter(0, 100));
  RequestTheTransponder();
  ASSERT_EQ(host_.Tune(), S_OK);
  // The test sets no lock time itself: the 100 comes from the card's configuration.
  EXPECT_EQ(host_.LockTime(), 100u);
  LONG value = 0;
  host_.GetFrequency(&value);
  EXPECT_EQ(value, static_cast<LONG>(kFrequencyMHz));
  host_.GetSymbolRate(&value);
  EXPECT_EQ(value, static_cast<LONG>(kSymbolRate));
  host_.GetLnbFrequency(&value);
  EXPECT_EQ(value, 9750);
  EXPECT_EQ(host_.CheckLock(), S_OK);

  const TunerRecord sent = LastRecord();
  EXPECT_EQ(sent.dwFrequency, kFrequencyMHz * 1000);
  // The LNB frequency is set in MHz and sent in kHz: 9750 becomes 9750000.
  EXPECT_EQ(sent.dwLnbFrequency, 9750000u);
  EXPECT_EQ(sent.dwLnbTone, 1u);
  // The record shows the request as it was sent, so the pending mark is still set although the
  // tune has finished.
  EXPECT_EQ(sent.dwPending, 1u);
  // Selection 0 gives word 0 even with the tone on.
  EXPECT_EQ(sent.dwSwitchControlWord, 0u);
}

TEST_F(TunerControlTest, AnUnknownFrequencyDoesNotLock) {
  Configure(Adapter(0, 50));
  RequestTheTransponder();
  host_.SetFrequency(10700);
  // A lock time of 50 allows 2 polls per phase, so the limit of 3 does not shorten this wait.
  EXPECT_EQ(host_.TuneWithPollLimit(3), AVSRC_E_TUNE_NO_LOCK);
  EXPECT_EQ(host_.lastError, AVSRC_E_TUNE_NO_LOCK);
  EXPECT_EQ(host_.CheckLock(), E_FAIL);
  EXPECT_EQ(host_.lastError, AVSRC_E_TUNE_NO_LOCK) << "a platform code is not kept";
}

TEST_F(TunerControlTest, PendingNeverClearedOrNoPollsFailsTheTune) {
  // The card takes ten minutes to accept a request, far longer than two polls last.
  Configure(Adapter(0, 50, 600000));
  RequestTheTransponder();
  EXPECT_EQ(host_.TuneWithPollLimit(2), AVSRC_E_TUNE_NO_LOCK);
  EXPECT_EQ(host_.TuneWithPollLimit(0), AVSRC_E_TUNE_NO_LOCK);
  EXPECT_EQ(NuboControlTunerRecords(0).size(), 2u) << "each tune still sends its request";
}

// Works without the fixture, so no card is configured and the host's open fails. The tune reports
// its own code, not the host's AVSRC_E_OPEN_ADAPTER.
TEST(TunerControlNoAdapter, TuneFailsWithoutAnAdapterAndSettersOnlyStore) {
  TunerHost host;
  EXPECT_EQ(host.SetFrequency(11954), S_OK);
  EXPECT_EQ(host.Tune(), AVSRC_E_TUNE_NOT_SENT);
  EXPECT_EQ(host.lastError, AVSRC_E_TUNE_NOT_SENT);
  LONG value = -1;
  EXPECT_EQ(host.GetFrequency(&value), S_OK);
  // The stored request of 11954 is not what the getter reports; without a tune it succeeds with 0.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(host.GetFrequency(nullptr), E_POINTER);
  float ratio = -1.0f;
  EXPECT_EQ(host.GetCountRatio(&ratio), S_OK);
  EXPECT_EQ(ratio, -1.0f) << "no counts yet: the ratio is not written";
  EXPECT_EQ(host.SendDiseqcCommand(3, reinterpret_cast<const BYTE*>("abc")), AVSRC_E_DISEQC_NO_ADAPTER);
}

TEST_F(TunerControlTest, CableLayoutSendsOnlyItsFields) {
  Configure(Adapter(1, 50));
  RequestTheTransponder();
  // FEC and switch selection get non-zero values so that the zeros expected below prove they were
  // left out.
  host_.SetFec(3);
  host_.SetModulation(2);
  host_.SetDiseqc(4);
  // With no polls the tune fails without waiting, but the request is still sent, and the record is
  // all this test needs.
  host_.TuneWithPollLimit(0);
  const TunerRecord sent = LastRecord();
  EXPECT_EQ(sent.dwFrequency, kFrequencyMHz * 1000);
  EXPECT_EQ(sent.dwSymbolRate, kSymbolRate);
  EXPECT_EQ(sent.dwModulation, 2u);
  EXPECT_EQ(sent.dwLnbFrequency, 0u);
  EXPECT_EQ(sent.dwFec, 0u);
  EXPECT_EQ(sent.dwPolarity, 0u);
  EXPECT_EQ(sent.dwLnbTone, 0u);
  EXPECT_EQ(sent.dwSwitchControlWord, 0u);
}

TEST_F(TunerControlTest, TunerType2TakesThePolarityAsTerrestrialParameter3) {
  Configure(Adapter(2, 50));
  host_.SetFrequencyKHz(474000);
  host_.SetPolarity(1);
  host_.SetTerrestrialParameter2(8);
  host_.TuneWithPollLimit(0);
  const TunerRecord sent = LastRecord();
  // The array counts from 0: parameter 3 is element 2 and parameter 2 is element 1.
  EXPECT_EQ(sent.adwTerrestrial[2], 1u);
  EXPECT_EQ(sent.adwTerrestrial[1], 8u);
  EXPECT_EQ(sent.dwPolarity, 0u);
}

TEST_F(TunerControlTest, SatelliteWordCarriesSelectionToneAndPolarity) {
  Configure(Adapter(0, 50));
  RequestTheTransponder();
  host_.SetDiseqc(4);
  host_.TuneWithPollLimit(0);
  // Selection 4 with tone 1 and polarity 0, the same case as in the control word table.
  EXPECT_EQ(LastRecord().dwSwitchControlWord, 0x20087u);
}

TEST_F(TunerControlTest, ChannelsMapToSixMegahertzBands) {
  Configure(Adapter(2, 50));
  struct Case {
    LONG channel;
    DWORD khz;
  };
  // Each pair marks the ends of a run in 6000 kHz steps: 57000 + 4 * 6000 = 81000 for channel 6,
  // 177000 + 6 * 6000 = 213000 for 13, 473000 + 55 * 6000 = 803000 for 69. The runs do not join,
  // so both ends are checked.
  for (const Case c : {Case{2, 57000}, Case{6, 81000}, Case{7, 177000}, Case{13, 213000}, Case{14, 473000},
                       Case{69, 803000}}) {
    ASSERT_EQ(host_.SetChannel(c.channel), S_OK);
    host_.TuneWithPollLimit(0);
    EXPECT_EQ(LastRecord().dwFrequency, c.khz) << "channel " << c.channel;
  }
  // The values just outside 2 to 69, then zero and a negative. The expected 803000 is left from
  // channel 69, the last good one above.
  for (LONG bad : {1, 70, 0, -5}) {
    EXPECT_EQ(host_.SetChannel(bad), E_FAIL);
    host_.TuneWithPollLimit(0);
    EXPECT_EQ(LastRecord().dwFrequency, 803000u) << "channel " << bad << " keeps the frequency";
  }
}

TEST_F(TunerControlTest, FrequencyReadsBackInWholeMegahertz) {
  NuboAdapterConfig adapter = Adapter(0, 50);
  adapter.transponders[0].dwFrequencyKHz = 11999;
  Configure(adapter);
  RequestTheTransponder();
  // Must follow RequestTheTransponder, which sets another frequency. The transponder was moved to
  // 11999 kHz as well, so that the tune locks.
  host_.SetFrequencyKHz(11999);
  ASSERT_EQ(host_.Tune(), S_OK);
  LONG mhz = 0;
  host_.GetFrequency(&mhz);
  // 11999 / 1000 is cut down to 11, not rounded to 12.
  EXPECT_EQ(mhz, 11);
}

TEST_F(TunerControlTest, CheckLockFailsWhenThePerformanceReadFails) {
  Configure(Adapter(0, 50));
  RequestTheTransponder();
  ASSERT_EQ(host_.Tune(), S_OK);
  // The injected failure is used up by the first CheckLock, so the second succeeds.
  ASSERT_EQ(NuboControlFailCall("NuboAdapterGetPerformInfo", 5, 1), 0);
  EXPECT_EQ(host_.CheckLock(), E_FAIL);
  EXPECT_EQ(host_.CheckLock(), S_OK);
  ULONG count = 0;
  // The first take's value is left unchecked; it only empties the sum for the second.
  EXPECT_EQ(host_.TakeCount2(&count), S_OK);
  EXPECT_EQ(host_.TakeCount2(&count), S_OK);
  EXPECT_EQ(count, 0u) << "a take clears its sum";
}

TEST_F(TunerControlTest, CapabilityCopyIsBoundedToTheRecord) {
  Configure(Adapter(0, 300));
  BYTE buffer[100];
  // The 0xEE fill shows which bytes the call wrote.
  std::memset(buffer, 0xEE, sizeof buffer);
  LONG length = 100;
  ASSERT_EQ(host_.GetTunerCapabilities(buffer, &length), S_OK);
  // The length goes in as the buffer's size and comes back as the record's: 100 in, 56 out.
  EXPECT_EQ(length, 56);
  TunerCapabilityRecord copy;
  std::memcpy(&copy, buffer, sizeof copy);
  EXPECT_EQ(copy.dwLockTime, 300u);
  EXPECT_EQ(copy.dwFlags & kNuboCapDiseqc, kNuboCapDiseqc);
  EXPECT_EQ(buffer[56], 0xEE) << "nothing past the record";

  // A buffer shorter than the record gets only the part that fits, and the call still succeeds.
  length = 8;
  std::memset(buffer, 0xEE, sizeof buffer);
  ASSERT_EQ(host_.GetTunerCapabilities(buffer, &length), S_OK);
  EXPECT_EQ(buffer[8], 0xEE);
  length = -1;
  EXPECT_EQ(host_.GetTunerCapabilities(buffer, &length), E_INVALIDARG);
  EXPECT_EQ(host_.GetTunerCapabilities(buffer, nullptr), E_POINTER);
  EXPECT_EQ(host_.Initialize(), S_OK);

  ASSERT_EQ(NuboControlFailCall("NuboAdapterGetTunerCapabilities", 5, 1), 0);
  length = 56;
  std::memset(buffer, 0xEE, sizeof buffer);
  EXPECT_EQ(host_.GetTunerCapabilities(buffer, &length), AVSRC_E_TUNER_CAPABILITIES);
  EXPECT_EQ(host_.lastError, AVSRC_E_TUNER_CAPABILITIES);
  EXPECT_EQ(buffer[0], 0xEE) << "a failed read leaves the caller's buffer";
}

TEST_F(TunerControlTest, DiseqcRetriesWhileBusyAndRefusesLongMessages) {
  Configure(Adapter(0, 50));
  const BYTE message[4] = {0xE0, 0x10, 0x38, 0xF0};
  // Three busy answers are within the retry budget, so the message gets through.
  ASSERT_EQ(NuboControlSetDiseqcBusy(0, 3), 0);
  EXPECT_EQ(host_.SendDiseqcCommand(4, message), S_OK);
  auto sent = NuboControlDiseqcMessages(0);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), std::vector<BYTE>(message, message + 4));

  // One byte over the longest message taken, which is 16.
  BYTE longMessage[17] = {};
  const size_t before = NuboControlDiseqcMessages(0).size();
  EXPECT_EQ(host_.SendDiseqcCommand(17, longMessage), E_INVALIDARG);
  EXPECT_EQ(host_.SendDiseqcCommand(-1, longMessage), E_INVALIDARG);
  EXPECT_EQ(host_.SendDiseqcCommand(16, longMessage), S_OK);
  // Only the 16-byte message reached the card; the two refused ones were stopped before the
  // driver.
  EXPECT_EQ(NuboControlDiseqcMessages(0).size(), before + 1);
}

TEST_F(TunerControlTest, DiseqcGivesUpOnADriverThatStaysBusy) {
  Configure(Adapter(0, 50));
  // Far more busy answers than the retries can use up, so the call has to end by its own bound.
  ASSERT_EQ(NuboControlSetDiseqcBusy(0, 1000000), 0);
  const BYTE message[3] = {0xE0, 0x10, 0x38};
  EXPECT_EQ(host_.SendDiseqcCommand(3, message), AVSRC_E_DISEQC_BUSY);
}

TEST_F(TunerControlTest, DiseqcNeedsTheCapability) {
  NuboAdapterConfig adapter = Adapter(0, 50);
  // Clears the DiSEqC flag. The adapter is open, so the error is the unsupported one, not the
  // missing adapter.
  adapter.dwCapabilityFlags = 0;
  Configure(adapter);
  const BYTE message[3] = {0xE0, 0x10, 0x38};
  EXPECT_EQ(host_.SendDiseqcCommand(3, message), AVSRC_E_DISEQC_UNSUPPORTED);
  EXPECT_EQ(host_.lastError, AVSRC_E_DISEQC_UNSUPPORTED);
}

TEST_F(TunerControlTest, CapabilitiesAndPerformanceAreReadThroughTheOpenAdapter) {
  NuboAdapterConfig adapter = Adapter(0, 300);
  adapter.lInitialTransponder = 0;  // locked from the start: the card reports a signal quality
  host_.attachModel = false;        // the model keeps no handle of its own
  Configure(adapter);
  EXPECT_EQ(host_.Initialize(), S_OK);
  EXPECT_EQ(host_.lastError, 0);
  host_.RefreshLockTime();
  EXPECT_EQ(host_.LockTime(), 300u);
  host_.CheckLock();  // the model cannot poll, but the performance read goes to the adapter
  float quality = 0.0f;
  ASSERT_EQ(host_.GetPerformanceValue(&quality), S_OK);
  EXPECT_GT(quality, 0.0f);
}

// One thread tunes and checks the lock while another re-attaches the tuner
// model, as the adapter connection does at every open. Run under
// ThreadSanitizer, any access to the model or the lock time outside the
// tuner lock shows.
TEST_F(TunerControlTest, AttachingTheTunerWhileItTunesIsSerialised) {
  // With a lock time of 0 the budget would be 21 polls per phase; the limit of 3 below cuts it.
  NuboAdapterConfig adapter = Adapter(0, 0, 0);
  adapter.lInitialTransponder = 0;
  Configure(adapter);
  RequestTheTransponder();
  // Read before the thread starts, so the attacher uses its own constant and not the host's field.
  const LONG handle = host_.AdapterHandle();
  std::atomic<bool> done{false};
  std::thread attacher([&] {
    while (!done.load()) host_.AttachTuner(handle);
  });
  for (int round = 0; round < 5; ++round) {
    // EXPECT, not ASSERT: leaving the test here would destroy a thread that is still joinable,
    // which ends the process.
    EXPECT_EQ(host_.TuneWithPollLimit(3), S_OK);
    EXPECT_EQ(host_.CheckLock(), S_OK);
    LONG mhz = 0;
    host_.GetFrequency(&mhz);
    EXPECT_EQ(mhz, static_cast<LONG>(kFrequencyMHz));
  }
  // The flag must be set before the join, or the attacher loops on and the join does not return.
  // The join must come before the locals it captured by reference go away.
  done.store(true);
  attacher.join();
}

}  // namespace
