// The filter object: a source filter with six output pins that carries the
// control interfaces, owns the data sources and the tuner model, and holds
// the connection to one adapter of the card. Application threads call the
// interfaces and change the state; the driver's notification thread calls the
// surprise-removal handler; pin workers fill samples.
//
// Locks, in the only order in which they are ever nested:
//   stateLock_ (the platform's: construction, QueryInterface, Stop, Pause,
//   Run, the pins' media types) -> adapterLock_ (opening and closing the
//   adapter) -> a pin's fill lock -> its source lock -> the data source's
//   read lock -> its queue lock.
// CloseAdapter never takes the state lock, and an open that finds a close in
// progress fails instead of waiting, since that close may be waiting for the
// removal handler, which needs the state lock. A pin worker never waits for
// the state lock. removalMutex_ guards the handler's bookkeeping only. Flags
// read across threads are atomic.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "avpath/AudioSrc.h"
#include "avpath/AvStartState.h"
#include "avpath/VideoSrc.h"
#include "datactrl/CDataControl.h"
#include "driver/NuboDll.h"
#include "include/IAVSrcCtrl.h"
#include "include/IAVSrcIntakeStats.h"
#include "include/IAVSrcStreamTypeHint.h"
#include "include/IAVSrcTimeshiftStatus.h"
#include "include/IVexlorMPEG2AVCtrl.h"
#include "intake/CTSDataSrc.h"
#include "multicast/CMulticastCtrl.h"
#include "platform/media/CSource.h"
#include "platform/media/PageInterfaces.h"
#include "timeshift/CTimeshiftCtrl.h"
#include "tuner/CTunerControl.h"

class CAVSrcStream;
class CVideoSourceStream;
class CAudioSourceStream;

class CAVSrcFilter : public CTunerControl,
                     public CDataControl,
                     public CMulticastCtrl,
                     private CMulticastCtrl::Host,
                     private CTimeshiftBase::Owner,
                     public IVexlorMPEG2AVCtrl3,
                     public IAVSrcCtrl,
                     public IAVSrcPvtCtrl2,
                     public IAVSrcIntakeStats,
                     public IAVSrcTimeshiftStatus,
                     public IAVSrcStreamTypeHint,
                     public IFileSourceFilter,
                     public ISpecifyPropertyPages,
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
  // A last release on the reader thread hands the destruction to a thread of its own.
  STDMETHODIMP_(ULONG) NonDelegatingRelease() override;
  const AMOVIESETUP_FILTER* GetSetupData() override { return nullptr; }

  // The state machine, under the state lock (GetState takes none).
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  STDMETHODIMP GetState(DWORD milliseconds, FILTER_STATE* state) override;
  // On the graph's thread, without the state lock.
  STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;

  // IVexlorMPEG2AVCtrl3.
  STDMETHODIMP SetAudioVideoPids(LONG audioPid, LONG videoPid) override;
  STDMETHODIMP SetVideoInfoCallback(VideoInfoCallback callback) override;
  STDMETHODIMP DeleteAudioVideoPids(LONG deleteAudio, LONG deleteVideo) override;
  STDMETHODIMP GetAudioVideoState(LONG* audioOpen, LONG* videoOpen, LONG* audioRunning, LONG* videoRunning,
                                  LONG* audioPid, LONG* videoPid) override;
  STDMETHODIMP GetIrData(WORD* codes, LONG* count) override;

  // IAVSrcCtrl; its data source locks serve IAVSrcPvtCtrl2 too.
  STDMETHODIMP SetAvPids(const WORD* pids, LONG apply) override;
  STDMETHODIMP LockVideoSource() ACQUIRE(videoSrc_.readLock) override;
  STDMETHODIMP UnlockVideoSource() RELEASE(videoSrc_.readLock) override;
  STDMETHODIMP LockAudioSource() ACQUIRE(audioSrc_.readLock) override;
  STDMETHODIMP UnlockAudioSource() RELEASE(audioSrc_.readLock) override;
  STDMETHODIMP GetAvPids(WORD* pids) override;
  STDMETHODIMP SetTuning(const AvTuningRecord* tuning) override;
  STDMETHODIMP GetTuning(AvTuningRecord* tuning) override;
  STDMETHODIMP ReservedNoOp(LONG) override { return S_OK; }
  STDMETHODIMP SetClosedCaption(LONG enable) override;

  // IAVSrcPvtCtrl2.
  STDMETHODIMP OpenDefaultAdapter() override;
  STDMETHODIMP CloseAdapter() override;
  STDMETHODIMP OpenAdapter(LONG adapterNumber) override;

  // IFileSourceFilter: "dvb://VIDEO/AUDIO[/A/B]" sets and applies the A/V
  // PIDs. GetCurFile gives a copy of the last name loaded.
  STDMETHODIMP Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) override;
  // ISpecifyPropertyPages: the "Satellite Info" page.
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // The requested A/V PIDs become the pins' own and go to the driver's
  // mask (a pin's old PID leaves it); and back.
  void ApplyAvPids();
  void RemoveAvPids();
  // A new stream on the A/V pins (new PIDs, a retune): the pins are held,
  // the parsers, queues and start state reset, the timeline kept so that
  // times go on rising. EndNewAvStreams, once the formats are detected,
  // announces changed types downstream and lets the pins go on; untyped,
  // they stay held. Application threads.
  void BeginNewAvStreams();
  void EndNewAvStreams(bool typed);
  // Clears the A/V parsers and queues. For a new stream, between two reader
  // passes and with the times going on; otherwise (a stop) times start again
  // from 0. A new stream's reset must not run under the state lock.
  void ResetAvPath(bool newStream);
  // The start flags and event for a run: a stream waits for its partner only
  // when the partner has a PID and (once the graph runs) a connected pin.
  void ResetStartSync();
  bool AvPidsApplied() const;
  // Waits for the first data of the requested streams and types the pins.
  [[nodiscard]] HRESULT PrepareAvMediaTypes(WORD video, WORD audio);
  // Whether the PMT hint names, for a PID that showed data, a stream type
  // the filter carries no codec of.
  bool AnnouncedAsUnknownKind(bool video) const;
  enum class AvStream { kVideo, kAudio };
  // Until the queue holds more than the stream's threshold of whole packets.
  [[nodiscard]] bool WaitForAvData(AvStream what);
  // Bit 0 video, bit 1 audio; records a failure as the last error.
  static constexpr DWORD kDetectVideo = 1;
  static constexpr DWORD kDetectAudio = 2;
  [[nodiscard]] HRESULT DetectStreamFormats(DWORD flags);
  // Tells the audio decoder downstream the new channel count.
  [[nodiscard]] HRESULT UpdateAudioDecoder();
  // The A/V start event, created by the first pause; null before.
  HANDLE StartEvent() {
    CAutoLock start(&avStartState_.lock);
    return avStartState_.startEvent;
  }
  bool AudioPresent() const { return audioPresent_.load(); }
  bool AudioPinConnected() const;
  BYTE CropVideoToFit() const { return cropVideoToFit_.load(); }
  // Set by the timeshift controller while it restarts the graph.
  void SetRestartInProgress(bool restarting) override { restartInProgress_.store(restarting); }
  // A restart of the timeshift controller's on this thread: the state changes
  // skip the timeshift hooks and the A/V PIDs. Another thread's state change
  // meanwhile is the application's own and keeps them.
  bool Restarting() const { return restartInProgress_.load() && !timeshift_.RestartsOnOtherThread(); }
  // The graph the timeshift controller restarts.
  IFilterGraph* TimeshiftGraph() override { return Graph(); }
  CTimeshiftCtrl& Timeshift() { return timeshift_; }

  // IAVSrcIntakeStats: the loss counters of the whole packet path.
  STDMETHODIMP GetIntakeStats(AvSrcIntakeStats* stats) override;
  // IAVSrcTimeshiftStatus: the engine's state, its failures and seek positions by what is shown.
  STDMETHODIMP GetTimeshiftStatus(AvSrcTimeshiftStatus* status) override;
  STDMETHODIMP GetSeekPosition(LONGLONG fromShown, ULONGLONG* position) override;
  // IAVSrcStreamTypeHint: the PMT stream types of the next A/V PIDs.
  STDMETHODIMP SetPmtStreamTypes(LONG videoStreamType, LONG audioStreamType) override;

  // The adapter connection.
  [[nodiscard]] HRESULT EnsureAdapterOpen() override;
  void AdoptAdapterHandle();
  [[nodiscard]] HRESULT OpenTsStreams() REQUIRES(adapterLock_);
  void CloseTsStreams() REQUIRES(adapterLock_);
  [[nodiscard]] bool StartStreaming();
  [[nodiscard]] bool StopStreaming();
  // The driver's result; E_FAIL with no adapter open.
  [[nodiscard]] LONG SetStreamsOpen(DWORD streamType, bool open) override;
  [[nodiscard]] LONG SetStreaming(DWORD streamType, bool start, DWORD parameter) override;
  // Registered with the driver; the context is the filter.
  static DWORD OnSurpriseRemoval(void* context);

  LONG AdapterHandle() override { return adapterHandle_.load(); }
  bool StreamsOpen() const { return streamsOpen_.load(); }
  bool Streaming() const { return streaming_.load(); }
  HRESULT LastError() const { return lastError_.load(); }
  std::atomic<DWORD>& StreamStateBits() override { return streamStateBits_; }

  // The multicast groups' PIDs go to the mask like any other; with no adapter
  // open there is nothing to take back.
  [[nodiscard]] HRESULT UpdatePidMask(LONG count, const LONG* pids, bool add) override;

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
  [[nodiscard]] HRESULT OpenAndAdoptAdapter(LONG adapterNumber) override;
  [[nodiscard]] HRESULT RefreshTunerCapabilities() override { return GetTunerCapabilities(nullptr, nullptr); }
  // A tune is a new stream for the A/V pins that have PIDs.
  void OnRetuneBegin() override;
  void OnRetuneEnd() override;

 private:
  // SetTuning's request and lock wait.
  [[nodiscard]] HRESULT SendAvTuning(const AvTuningRecord* tuning);
  [[nodiscard]] HRESULT RecordedError(HRESULT hr) {
    RecordLastError(hr);
    return hr;
  }
  [[nodiscard]] HRESULT CreatePins(PinFaultHook pinFault);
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
  CTimeshiftCtrl timeshift_{GetOwner()};
  CTSDataSrc tsSource_;
  CVideoSourceStream* videoPin_ = nullptr;  // owned by the pin list
  CAudioSourceStream* audioPin_ = nullptr;  // owned by the pin list
  std::unique_ptr<CTunerData> tunerData_;

  CCritSec adapterLock_;  // recursive; the removal handler only tries it
  std::atomic<bool> closingAdapter_{false};
  std::atomic<LONG> adapterHandle_{-1};
  std::atomic<DWORD> streamStateBits_{0};
  std::atomic<bool> streamsOpen_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<HRESULT> lastError_{0};
  StreamRecord streamRecord_ GUARDED_BY(adapterLock_){};

  // The A/V control's state; requestedPids_ and the callback are written by
  // the application thread that sets PIDs and read by others, hence atomic.
  static constexpr int kRequestedPidCount = 6;
  std::atomic<WORD> requestedPids_[kRequestedPidCount] = {kNullPid, kNullPid, 0, 0, 0, 0};
  std::atomic<bool> audioPresent_{false};
  std::atomic<VideoInfoCallback> videoInfoCallback_{nullptr};
  std::atomic<bool> firstVideoType_{true};
  // The PMT stream types an application hinted for the video and audio PID (0: none).
  std::atomic<LONG> pmtStreamTypes_[2] = {0, 0};
  std::atomic<bool> firstAudioType_{true};
  std::atomic<bool> restartInProgress_{false};
  std::atomic<bool> retuneHeld_{false};  // a tune holds the A/V pins
  // The "CropVideoToFit" setting as read at the last adapter open (its low byte).
  std::atomic<BYTE> cropVideoToFit_{0};
  // The last source name loaded, as ANSI text.
  CCritSec sourceNameLock_;
  std::string sourceName_ GUARDED_BY(sourceNameLock_);
  bool sourceNameLoaded_ GUARDED_BY(sourceNameLock_) = false;
  // Filters of other products put into each graph the filter joins; held
  // until the filter goes. Graph thread only.
  IBaseFilter* preferredFilter_ = nullptr;
  IBaseFilter* preferredAudioDecoder_ = nullptr;
  IBaseFilter* overlayMixer_ = nullptr;

  std::mutex removalMutex_;
  std::condition_variable removalEnded_;
  bool removalRunning_ = false;  // removalMutex_ (a std::mutex for the condition variable)
  bool destroying_ = false;      // removalMutex_
};
