/*
 * Drives the source filter through its COM interfaces: creates it, opens an adapter, tunes it and
 * reads back its state. Open runs these steps in the order they depend on each other, since
 * SelectAdapter needs the interfaces from Create, and Tune needs the capabilities that
 * SelectAdapter reads. Those capabilities also serve the range check and the report. Apart from
 * this, a hidden window collects the filter's message that the card is gone, which the caller
 * polls for.
 */
#include "apps/avsrc/CSourceFilter.h"

#include "platform/win32/MessageWindow.h"
#include "platform/win32/WindowMessage.h"

#include <string>

#include "apps/avsrc/AdapterReport.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/TunerReport.h"

#include "platform/com/CoCreate.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {
// Room for more adapters than a machine holds cards.
constexpr ULONG kAdapterRoom = 16;
}  // namespace

StepResult CSourceFilter::Create() {
  // The filter's word that the card went away reaches every top-level window.
  if (removalWindow_ == nullptr) {
    // Made before the filter, so that the window is already there for a message the filter sends
    // early on. It is made once, even if Create runs again.
    removalWindow_ = platform::CreateMessageWindow();
    // Registering the same string gives the same message number throughout the system, so this
    // number matches the one a sender gets for that string.
    closeServer_ = RegisterWindowMessageA("IPC Close Server");
  }
  HRESULT hr = CoCreateInstance(CLSID_VexlorMPEG2Source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                filter_.PutVoid());
  TraceCall("CoCreateInstance(Vexlor MPEG-2 Source)", hr);
  if (FAILED(hr)) return StepResult::Check(hr, "creating the Vexlor MPEG-2 Source filter");
  hr = filter_.QueryInto(IID_IVexlorMPEG2TunerCtrl4, &tuner_);
  if (FAILED(hr)) return StepResult::Check(hr, "asking the filter for its tuner control");
  return StepResult::Check(filter_.QueryInto(IID_IVexlorMPEG2DataCtrl6, &data_),
                           "asking the filter for its data control");
}

StepResult CSourceFilter::ListAdapters(std::vector<AdapterListEntry>* entries) {
  std::vector<AdapterListEntry> room(kAdapterRoom);
  // The size goes in as bytes and the count as entries; both describe the room in the buffer.
  ULONG size = static_cast<ULONG>(room.size() * sizeof(AdapterListEntry));
  ULONG count = kAdapterRoom;
  const HRESULT hr = data_->GetAdapterList(reinterpret_cast<BYTE*>(room.data()), &size, &count);
  if (FAILED(hr)) return StepResult::Check(hr, "listing the adapters");
  // The count that comes back is held to the room given: a count of 20 would still leave 16
  // entries, not 4 empty ones more.
  room.resize(count < kAdapterRoom ? count : kAdapterRoom);
  *entries = std::move(room);
  return StepResult::Ok();
}

CSourceFilter::~CSourceFilter() {
  if (removalWindow_ != nullptr) DestroyWindow(removalWindow_);
}

StepResult CSourceFilter::CardStillThere() {
  if (!CardWentAway()) return StepResult::Ok();
  return StepResult::Finding("receiving from the card",
                             "the card went away (surprise removal): the filter stopped and closed the adapter");
}

bool CSourceFilter::CardWentAway() {
  MSG msg{};
  // Passing the same number as lower and upper bound takes only this message off the queue and
  // leaves others there.
  if (!cardGone_ && removalWindow_ != nullptr &&
      PeekMessageA(&msg, removalWindow_, closeServer_, closeServer_, PM_REMOVE) != FALSE) {
    // The message is gone from the queue once it is read, so the flag keeps the answer true for
    // later calls.
    cardGone_ = true;
  }
  return cardGone_;
}

StepResult CSourceFilter::Open(LONG adapter, const TuningRequest& tuning) {
  if (StepResult r = Create(); r.Failed()) return r;
  if (StepResult r = SelectAdapter(adapter); r.Failed()) return r;
  // A request that names no frequency or channel leaves the adapter open with its tuning
  // untouched.
  if (tuning.SelectsFrequency()) return Tune(tuning);
  return {};
}

StepResult CSourceFilter::SelectAdapter(LONG adapter) {
  const std::string what = "opening adapter " + std::to_string(adapter);
  // Adapter 0 is opened by Initialize. Any other number goes through SelectAdapter, after a look
  // at the list, so that a missing one is reported with the number of adapters there are.
  if (adapter == 0) {
    const HRESULT hr = tuner_->Initialize();
    TraceCall("Initialize (opens adapter 0)", hr);
    if (FAILED(hr)) {
      // The code alone does not say that there is nothing to open.
      std::vector<AdapterListEntry> entries;
      // The clearer message needs proof: the open must have failed with this very code, and the
      // listing must have succeeded and be empty. Otherwise the original error is reported.
      if (hr == AVSRC_E_OPEN_ADAPTER && !ListAdapters(&entries).Failed() && entries.empty())
        return {hr, what, "there is no adapter (see avsrc adapters)"};
      return StepResult::Check(hr, what);
    }
  } else {
    std::vector<AdapterListEntry> entries;
    if (StepResult listed = ListAdapters(&entries); listed.Failed()) return listed;
    bool present = false;
    for (const AdapterListEntry& entry : entries)
      present = present || entry.dwAdapterNumber == static_cast<DWORD>(adapter);
    if (!present)
      return {AVSRC_E_OPEN_ADAPTER, what, "the card has " + std::to_string(entries.size()) + " adapter(s)"};
    const HRESULT hr = data_->SelectAdapter(adapter);
    TraceCall("SelectAdapter(" + std::to_string(adapter) + ")", hr);
    if (FAILED(hr)) return StepResult::Check(hr, what);
  }
  // Set only once the adapter is open, because CheckRequest names this number in its messages.
  adapter_ = adapter;
  // The length goes in as the size of the structure, which tells the filter how much it may fill.
  LONG length = sizeof caps_;
  const HRESULT hr = tuner_->GetTunerCapabilities(reinterpret_cast<BYTE*>(&caps_), &length);
  TraceCall("GetTunerCapabilities", hr);
  return StepResult::Check(hr, "reading the tuner capabilities");
}

// Turns down, before the tuner is touched, a request that the capabilities already rule out.
StepResult CSourceFilter::CheckRequest(const TuningRequest& r) const {
  const std::string adapter = "adapter " + std::to_string(adapter_);
  const std::string type = TunerTypeName(caps_.lTunerType);
  if (r.channel && type == "satellite")
    return StepResult::Finding("tuning to channel " + std::to_string(*r.channel),
                               adapter + " is a satellite tuner, which takes --frequency, not --channel");
  const DWORD low = caps_.adwValues4[0];
  const DWORD high = caps_.adwValues4[1];
  // A high end of 0 means there is no range to check against. A channel without a frequency is not
  // checked either, as its frequency is not known yet.
  if (high == 0 || (!r.frequencyMHz && !r.frequencyKHz)) return StepResult::Ok();
  // The range is in kHz, so MHz are converted in 64 bits: with a range of 950000 to 2150000, a
  // request for 500 MHz becomes 500000 and is turned down. Both ends of the range are allowed.
  const unsigned long long khz = r.frequencyMHz ? static_cast<unsigned long long>(*r.frequencyMHz) * 1000
                                                : static_cast<unsigned long long>(*r.frequencyKHz);
  if (khz >= low && khz <= high) return StepResult::Ok();
  const std::string asked = r.frequencyMHz ? std::to_string(*r.frequencyMHz) + " MHz" : std::to_string(*r.frequencyKHz) + " kHz";
  return StepResult::Finding("tuning to " + asked,
                             "outside the range of " + adapter + ", " + FormatFrequencyRange(low, high));
}

StepResult CSourceFilter::Tune(const TuningRequest& r) {
  if (StepResult checked = CheckRequest(r); checked.Failed()) return checked;
  HRESULT hr = S_OK;
  if (r.frequencyMHz) hr = tuner_->SetFrequency(*r.frequencyMHz);
  if (r.frequencyKHz) hr = tuner_->SetFrequencyKHz(*r.frequencyKHz);
  if (r.channel) hr = tuner_->SetChannel(*r.channel);
  if (FAILED(hr)) return StepResult::Check(hr, "setting the frequency");
  // Polarity first: on some terrestrial tuners it lands in parameter 3, which
  // an explicit --terrestrial-3 then overrides.
  tuner_->SetPolarity(r.polarity);
  // The symbol rate depends on the tuner type, so SelectAdapter must have filled caps_ by now.
  tuner_->SetSymbolRate(r.SymbolRateFor(caps_.lTunerType));
  tuner_->SetLnbFrequency(r.lnbFrequencyMHz);
  tuner_->SetLnbKHz(r.toneSelection);
  tuner_->SetFec(r.fec);
  tuner_->SetDiseqc(r.diseqc);
  tuner_->SetModulation(r.modulation);
  // The terrestrial parameters are set only when the request gives them; otherwise the tuner keeps
  // what it has.
  if (r.terrestrial2) tuner_->SetTerrestrialParameter2(*r.terrestrial2);
  if (r.terrestrial3) tuner_->SetTerrestrialParameter3(*r.terrestrial3);

  std::string where;
  if (r.frequencyMHz) where = std::to_string(*r.frequencyMHz) + " MHz";
  if (r.frequencyKHz) where = std::to_string(*r.frequencyKHz) + " kHz";
  if (r.channel) where = "channel " + std::to_string(*r.channel);
  // The setters above come first, because this call is the one that tunes with their values.
  hr = tuner_->Tune();
  if (r.channel) {
    // The tuner turns the channel into a frequency of its own plan: say which.
    LONG mhz = 0;
    // The frequency is added only when the tuner gives a positive one: channel 30 with 546
    // reported reads "channel 30 (546 MHz)".
    if (SUCCEEDED(tuner_->GetFrequency(&mhz)) && mhz > 0) where += " (" + std::to_string(mhz) + " MHz)";
  }
  TraceCall("Tune to " + where, hr);
  return StepResult::Check(hr, "tuning to " + where);
}

// False means that the filter does not offer the counters or could not read them; the caller
// should then not use stats.
bool CSourceFilter::ReadIntakeStats(AvSrcIntakeStats* stats) {
  ComRef<IAVSrcIntakeStats> counters;
  if (FAILED(filter_.QueryInto(IID_IAVSrcIntakeStats, &counters))) return false;
  return SUCCEEDED(counters->GetIntakeStats(stats));
}

bool CSourceFilter::ReadTsStream(bool* open, bool* running, std::vector<WORD>* pids) {
  LONG isOpen = 0;
  LONG isRunning = 0;
  // count goes in as the room in the list and comes back as the number of PIDs; the loop below
  // checks both limits, so it cannot run past the array.
  LONG count = 39;
  LONG list[39] = {};
  if (FAILED(data_->GetTsStreamState(&isOpen, &isRunning, &count, list))) return false;
  *open = isOpen != 0;
  *running = isRunning != 0;
  // The outputs are changed only after the call has succeeded, so on false the caller's values
  // stay as they were.
  pids->clear();
  for (LONG i = 0; i < count && i < 39; ++i) pids->push_back(static_cast<WORD>(list[i] & kTsPidMask));
  return true;
}

// Percentages mean something only from a known starting point. If the reset fails, the flag goes
// back to false and ReadReport gives no reception figures.
void CSourceFilter::ResetReception() { receptionBaseline_ = SUCCEEDED(data_->ResetReceptionBaseline()); }

void CSourceFilter::ReadReport(TunerReport* report) {
  *report = TunerReport{};
  // This comes from the capabilities read in SelectAdapter; the values below are asked of the
  // tuner afresh for each report.
  report->tunerType = caps_.lTunerType;
  // CheckLock fails when the tuner is not locked; that is a finding, not an error.
  report->locked = tuner_->CheckLock() == S_OK;
  tuner_->GetFrequency(&report->frequencyMHz);
  tuner_->GetSymbolRate(&report->symbolRate);
  tuner_->GetPolarity(&report->polarity);
  tuner_->GetLnbFrequency(&report->lnbFrequencyMHz);
  tuner_->GetLnbKHz(&report->toneSelection);
  tuner_->GetFec(&report->fec);
  tuner_->GetDiseqc(&report->diseqc);
  tuner_->GetModulation(&report->modulation);
  tuner_->GetTerrestrialParameter2(&report->terrestrial2);
  tuner_->GetTerrestrialParameter3(&report->terrestrial3);
  tuner_->GetReportValueA(&report->signalA);
  tuner_->GetReportValueB(&report->signalB);
  tuner_->GetPerformanceValue(&report->performance);
  bool open = false;
  bool running = false;
  std::vector<WORD> pids;
  // A stream that is there but carries no PIDs counts as not routed.
  report->routed = ReadTsStream(&open, &running, &pids) && !pids.empty();
  // The percentages are not even asked for until ResetReception has succeeded, and they count as
  // known only if this call succeeds too.
  report->receptionKnown =
      receptionBaseline_ &&
      SUCCEEDED(data_->GetReceptionPercentages(&report->deliveredPercent, &report->errorFreePercent));
}

}  // namespace avsrc
