// The filter object: a source filter with six output pins that carries the
// control interfaces, owns the data sources and the tuner model, and holds
// the connection to one adapter of the card. Application threads call the
// interfaces; the driver's notification thread calls the surprise-removal
// handler. stateLock_ (the platform's) guards construction, QueryInterface,
// the state changes and the pins' media types; adapterLock_ serialises
// opening and closing the adapter; removalMutex_ guards the handler's
// bookkeeping. Flags read across threads are atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "avpath/AudioSrc.h"
#include "avpath/AvStartState.h"
#include "avpath/VideoSrc.h"
#include "datactrl/CDataControl.h"
#include "filter/CLiveOnlyTimeshift.h"
#include "driver/NuboDll.h"
#include "include/IAVSrcCtrl.h"
#include "include/IAVSrcIntakeStats.h"
#include "intake/CTSDataSrc.h"
#include "multicast/CMulticastCtrl.h"
#include "platform/media/CSource.h"
#include "tuner/CTunerControl.h"

class CAVSrcStream;
class CVideoSourceStream;
class CAudioSourceStream;

class CAVSrcFilter : public CTunerControl,
                     public CDataControl,
                     public CMulticastCtrl,
                     private CMulticastCtrl::Host,
                     public IAVSrcPvtCtrl2,
                     public IAVSrcIntakeStats,
                     public CSource {
 public:
  static constexpr int kPinCount = 6;
  static constexpr DWORD kRingQueueNumber = 10;
  static constexpr DWORD kSurpriseRemovalTimeoutMs = 3000;
  static constexpr DWORD kStreamingStopSettleMs = 100;
  static constexpr const char* kCloseServerMessage = "IPC Close Server";

  // For tests: the result forced on the pin at a position of the pin table
  // (0 "Video" .. 5 "Data 3"): E_OUTOFMEMORY as if it could not be
  // allocated, another failure as if its constructor had left it.
  using PinFaultHook = HRESULT (*)(int position);

  CAVSrcFilter(LPUNKNOWN outer, HRESULT* phr, PinFaultHook pinFault = nullptr);
  ~CAVSrcFilter() override;

  // The class factory's creation function.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }

  // The platform's pause, giving the data pins their type when leaving Stopped.
  STDMETHODIMP Pause() override;

  // IAVSrcPvtCtrl2. The data source locks come with the A/V control.
  STDMETHODIMP OpenDefaultAdapter() override;
  STDMETHODIMP CloseAdapter() override;
  STDMETHODIMP LockVideoSource() override;
  STDMETHODIMP UnlockVideoSource() override;
  STDMETHODIMP LockAudioSource() override;
  STDMETHODIMP UnlockAudioSource() override;
  STDMETHODIMP OpenAdapter(LONG adapterNumber) override;

  // IAVSrcIntakeStats: the loss counters of the whole packet path.
  STDMETHODIMP GetIntakeStats(AvSrcIntakeStats* stats) override;

  // The adapter connection.
  HRESULT EnsureAdapterOpen() override;
  void AdoptAdapterHandle();
  HRESULT OpenTsStreams();
  void CloseTsStreams();
  bool StartStreaming();
  bool StopStreaming();
  // The driver's result; E_FAIL with no adapter open.
  LONG SetStreamsOpen(DWORD streamType, bool open) override;
  LONG SetStreaming(DWORD streamType, bool start, DWORD parameter) override;
  // Registered with the driver; the context is the filter.
  static DWORD OnSurpriseRemoval(void* context);

  LONG AdapterHandle() override { return adapterHandle_.load(); }
  bool StreamsOpen() const { return streamsOpen_.load(); }
  bool Streaming() const { return streaming_.load(); }
  HRESULT LastError() const { return lastError_.load(); }
  std::atomic<DWORD>& StreamStateBits() override { return streamStateBits_; }

  // The multicast groups' PIDs go to the mask like any other; with no adapter
  // open there is nothing to take back.
  HRESULT UpdatePidMask(LONG count, const LONG* pids, bool add) override;

  VideoSrc& VideoSource() { return videoSrc_; }
  AudioSrc& AudioSource() { return audioSrc_; }
  CTSDataSrc& TsSource() { return tsSource_; }
  CTSDataSrc& TsDataSource() override { return tsSource_; }
  CVideoSourceStream* VideoPin() const { return videoPin_; }
  CAudioSourceStream* AudioPin() const { return audioPin_; }

 protected:
  CTunerData* TunerModel() override { return tunerData_.get(); }
  void RecordLastError(HRESULT hr) override { lastError_.store(hr); }
  void SetDataPinStreamType(LONG index) override;
  HRESULT OpenAndAdoptAdapter(LONG adapterNumber) override;
  HRESULT RefreshTunerCapabilities() override { return GetTunerCapabilities(nullptr, nullptr); }

 private:
  HRESULT CreatePins(PinFaultHook pinFault);
  CAVSrcStream* NewPin(HRESULT* phr, int position);
  void DiscardPins(CAVSrcStream* const* pins, int count);
  void HandleSurpriseRemoval();
  // Closes the adapter for the removal handler unless another thread is
  // closing it already.
  void CloseAdapterAfterRemoval();
  // Blocks new removal handlers and waits for a running one.
  void WaitOutSurpriseRemoval();

  AvStartState avStartState_;
  VideoSrc videoSrc_{&avStartState_};
  AudioSrc audioSrc_{&avStartState_};
  // Before the TS source: its destructor may still wait for a reader that calls the sink.
  CLiveOnlyTimeshift timeshift_;
  CTSDataSrc tsSource_;
  CVideoSourceStream* videoPin_ = nullptr;  // owned by the pin list
  CAudioSourceStream* audioPin_ = nullptr;  // owned by the pin list
  std::unique_ptr<CTunerData> tunerData_;

  CRITICAL_SECTION adapterLock_;  // recursive; the removal handler only tries it
  std::atomic<bool> closingAdapter_{false};
  std::atomic<LONG> adapterHandle_{-1};
  std::atomic<DWORD> streamStateBits_{0};
  std::atomic<bool> streamsOpen_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<HRESULT> lastError_{0};
  StreamRecord streamRecord_{};  // adapterLock_

  std::mutex removalMutex_;
  std::condition_variable removalEnded_;
  bool removalRunning_ = false;  // removalMutex_
  bool destroying_ = false;      // removalMutex_
};
