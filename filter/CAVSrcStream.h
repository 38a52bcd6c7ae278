// The filter's output pin: a worker-thread pin with one fixed media type, a
// fixed allocator size per pin kind, a sample loop that retries while there
// is no data, and the data pin interface. The four data pins are plain
// instances that drain their data pin buffer; the video and audio pins derive
// from it. The worker thread calls FillBuffer and the loop; application
// threads the rest. fillLock_ is held by each fill and around Active and
// Inactive; the media types are guarded by the filter's state lock.
#pragma once

#include <mutex>

#include "avpath/CTsPacketParser.h"
#include "avpath/DataSignal.h"
#include "driver/NuboStreamRecords.h"
#include "include/IVexlorMPEG2DataPin.h"
#include "platform/media/CSourceStream.h"
#include "platform/win32/Event.h"
#include "transport/TsPacket.h"

class CAVSrcFilter;
class DataSource;

class CAVSrcStream : public IVexlorMPEG2DataPin, public CSourceStream {
 public:
  // FillBuffer results besides S_OK (deliver) and S_FALSE (end of stream).
  static constexpr HRESULT kNoData = kNoSample;
  // How long a fill that found nothing waits for news of data at most.
  static constexpr DWORD kNoDataWaitMs = 10;
  // The same for a pin fed live with nothing left to take: every reader pass
  // that brings packets ends with that news, so waking sooner only finds the
  // pin's buffer or queue empty again.
  static constexpr DWORD kLiveDataWaitMs = 100;

  // kind: the driver's stream type of what the pin carries, kNuboStreamVideo,
  // kNuboStreamAudio or kNuboStreamTs for a data pin.
  CAVSrcStream(HRESULT* phr, CAVSrcFilter* filter, LPCWSTR pinName, DWORD kind, LONG dataPinIndex);
  ~CAVSrcStream() override;

  // IUnknown: the pin's interfaces, the filter's references.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return NonDelegatingQueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return NonDelegatingAddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return NonDelegatingRelease(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IVexlorMPEG2DataPin; the A/V pins hold no data pin index and refuse.
  STDMETHODIMP GetDataPinIndex(LONG* index) override;
  STDMETHODIMP AddDataPinPids(LONG* count, LONG* pids) override;
  STDMETHODIMP DeleteDataPinPids(LONG count, LONG* pids) override;

  HRESULT GetMediaType(CMediaType* mt) override;
  using CSourceStream::GetMediaType;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
  // Quality messages change nothing: the card's rate is not ours to set.
  STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }

  // A data pin's fill: whole packets from its buffer. S_OK or kNoData.
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadCreate() override { return S_OK; }
  HRESULT OnThreadDestroy() override { return S_OK; }
  HRESULT OnThreadStartPlay() override { return S_OK; }
  // The sample loop's wait after an empty fill: until the reader's next pass
  // (or timeshift playback, which does not signal) may have brought some.
  void BeforeFill() override;
  void WaitForSample() override;

  // Replaces the major type and subtype of the pin's type (state lock).
  void SetStreamType(const GUID& majorType, const GUID& subtype);
  // The type offered while the pin has no stream: the filter's data major
  // type, no subtype, no format type; the rest stays (state lock).
  void SetNoStreamType();
  // The media types, under the state lock.
  CMediaType CurrentType();
  void SetCurrentType(const CMediaType& type);
  CMediaType PreviousType();
  void SetPreviousType(const CMediaType& type);
  // Ends a fill's wait for the audio start, and the wait for data (a stop is
  // coming).
  void InterruptFill();
  // The next sample is the first of a run: marked as a discontinuity, and
  // the video pin's waits for audio to start first.
  void SetFirstSample() {
    firstSample_.store(1);
    startWaitPending_.store(true);
  }
  // The pin's stream has a new type: the next sample delivered carries it
  // (a dynamic format change). Any thread.
  void AnnounceType(const CMediaType& type);
  DWORD Kind() const { return kind_; }
  LONG DataPinIndex() const { return dataPinIndex_; }

  // The A/V data wait's query: whether more than threshold bytes of whole
  // packets wait for this pin. With no payload at all on the PID after
  // 300 ms, *elapsed becomes 65535 so that the caller gives up at once.
  bool HasBufferedData(const CTsPacketParser& parser, DWORD* elapsed, LONG threshold);

 protected:
  // The fill of the video and audio pins: one PES payload per sample, timed
  // from its PTS against the shared base. S_OK or kNoData.
  [[nodiscard]] HRESULT FillPesSample(IMediaSample* sample);

  // Holds fillLock_ for a fill; a fill that finds a state change holding it
  // reports no data instead of waiting, since that change may be waiting for
  // this very worker to answer a command.
  class FillGuard {
   public:
    explicit FillGuard(CAVSrcStream* pin);
    ~FillGuard();
    FillGuard(const FillGuard&) = delete;
    FillGuard& operator=(const FillGuard&) = delete;
    bool Held() const { return held_; }

   private:
    CAVSrcStream* pin_;
    bool held_;
  };

  CAVSrcFilter* const filter_;
  const DWORD kind_;
  const LONG dataPinIndex_;  // 0 to 3 for a data pin, 0 for the A/V pins
  DataSource* dataSource_;
  CCritSec fillLock_;
  CCritSec sourceLock_;
  CMediaType currentType_;   // state lock
  CMediaType previousType_;  // state lock
  std::atomic<DWORD> firstSample_{1};
  std::atomic<bool> startWaitPending_{true};  // the next video sample waits for the audio start
  ULONGLONG signalsBeforeFill_ = 0;          // worker: the count of NewsOfData before the fill
  bool discontinuityPending_ = false;        // worker: the next sample delivered is marked
  // Set by Inactive before it waits for fillLock_: a fill waiting for the
  // audio start gives up at once. Manual reset; cleared by Active.
  HANDLE stopWaiting_ = nullptr;

 private:
  // The audio format refresh: the pin's type rebuilt from the first frame
  // header of a time-stamped sample's payload; failures change nothing.
  void RefreshAudioType(const BYTE* payload, LONG length);
  // Gives the sample the announced type, once.
  void AttachPendingType(IMediaSample* sample);
  // Whether the next news of data can only come with the reader's signal:
  // live (not fed by timeshift playback, which gives none) and, for an A/V
  // pin, with nothing committed left in its queue and the source not held.
  bool OnlyTheReaderBringsData();
  // The signal this pin's worker waits on: its data pin buffer's, or its A/V
  // source's.
  DataSignal& NewsOfData();

  CCritSec pendingTypeLock_;
  CMediaType pendingType_ GUARDED_BY(pendingTypeLock_);
  bool typePending_ GUARDED_BY(pendingTypeLock_) = false;
};
