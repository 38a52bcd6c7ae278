// One instance of the registered filter with the control interfaces avsrc
// drives: adapter list and selection, tuning and the tuner's report. Created
// and used on the main thread; releasing it closes the adapter.
#pragma once

#include <vector>

#include "IAVSrcIntakeStats.h"
#include "VexlorAVSrc.h"
#include "platform/com/ComRef.h"
#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/TunerReport.h"
#include "apps/avsrc/TuningRequest.h"
#include "driver/NuboDataRecords.h"
#include "driver/NuboTunerRecords.h"
#include "platform/media/StreamInterfaces.h"
#include "platform/win32/MessageWindow.h"

namespace avsrc {

class CSourceFilter {
 public:
  // CoCreateInstance of the filter class and its tuner and data interfaces.
  StepResult Create();
  // Create, SelectAdapter, and Tune when the request names a frequency or a
  // channel: what every command that works on a transponder does first.
  StepResult Open(LONG adapter, const TuningRequest& tuning);

  IBaseFilter* Filter() const { return filter_.Get(); }
  IVexlorMPEG2TunerCtrl4* Tuner() const { return tuner_.Get(); }
  IVexlorMPEG2DataCtrl6* Data() const { return data_.Get(); }

  // The card's adapters. The filter lists them only while it has no adapter
  // open, so this comes before SelectAdapter.
  StepResult ListAdapters(std::vector<AdapterListEntry>* entries);
  // Opens the adapter and reads its tuner capabilities. Adapter 0 is the one
  // the filter opens by itself on first need; another goes through the
  // filter's adapter selection, which would quietly open adapter 0 for a
  // number the card does not have, so the number is checked against the list.
  StepResult SelectAdapter(LONG adapter);
  const TunerCapabilityRecord& Capabilities() const { return caps_; }
  // Checks the request against the adapter (its frequency range; a channel
  // only on cable and terrestrial tuners), sends every parameter and waits for lock.
  StepResult Tune(const TuningRequest& request);
  CSourceFilter() = default;
  ~CSourceFilter();
  CSourceFilter(const CSourceFilter&) = delete;
  CSourceFilter& operator=(const CSourceFilter&) = delete;

  // Whether the card went away: the filter broadcasts "IPC Close Server"
  // once it has stopped and closed the adapter after a surprise removal.
  // Listened for from Create on, on the main thread.
  bool CardWentAway();
  // The same as a failed step of a run that receives from the card.
  StepResult CardStillThere();
  // The filter's loss counters; false when the filter does not offer them.
  bool ReadIntakeStats(AvSrcIntakeStats* stats);
  // The TS stream's state and PIDs (the card's PID mask); false when the filter refuses.
  bool ReadTsStream(bool* open, bool* running, std::vector<WORD>* pids);
  // Lock check, reported tuning and signal figures, and the reception
  // percentages since ResetReception where the filter has them.
  void ReadReport(TunerReport* report);
  void ResetReception();

 private:
  StepResult CheckRequest(const TuningRequest& request) const;

  ComRef<IBaseFilter> filter_;
  ComRef<IVexlorMPEG2TunerCtrl4> tuner_;
  ComRef<IVexlorMPEG2DataCtrl6> data_;
  TunerCapabilityRecord caps_{-1};
  LONG adapter_ = 0;
  bool receptionBaseline_ = false;
  HWND removalWindow_ = nullptr;  // receives the filter's broadcast
  UINT closeServer_ = 0;
  bool cardGone_ = false;
};

}  // namespace avsrc
