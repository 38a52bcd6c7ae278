/*
 * Binds an output pin to its source, offers its one media type, sizes the allocator and starts,
 * stops and paces the worker. In the sample loop BeforeFill notes a signal count, FillBuffer takes
 * data, and WaitForSample sleeps against that count after an empty fill. Active and Inactive hold
 * fillLock_ while they command the worker; a fill that can't get the lock reports no data, so the
 * two don't block each other. The filter's state lock comes before fillLock_, so a fill must not
 * block on the state lock.
 */
#include "filter/CAVSrcStream.h"

#include "filter/CAVSrcFilter.h"
#include "include/AVSrcGuids.h"
#include "platform/win32/Event.h"
#include "platform/win32/Time.h"

// The analysis has no scoped lock that may not have been taken.
CAVSrcStream::FillGuard::FillGuard(CAVSrcStream* pin) NO_THREAD_SAFETY_ANALYSIS
    : pin_(pin), held_(pin->fillLock_.TryLock()) {}

CAVSrcStream::FillGuard::~FillGuard() NO_THREAD_SAFETY_ANALYSIS {
  if (held_) pin_->fillLock_.Unlock();
}

// The kind chooses the source and the starting type, and the pin enters itself in that source. An
// index passed for an A/V pin is replaced by 0.
CAVSrcStream::CAVSrcStream(HRESULT* phr, CAVSrcFilter* filter, LPCWSTR pinName, DWORD kind, LONG dataPinIndex)
    : CSourceStream("AVSrc output pin", phr, filter, pinName),
      filter_(filter),
      kind_(kind),
      dataPinIndex_(kind == kNuboStreamTs ? dataPinIndex : 0),
      dataSource_(nullptr) {
  // Manual reset: once set it stays set until Active, so a wait that begins after the stop request
  // ends at once too.
  stopWaiting_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // An error already in *phr is kept.
  if (stopWaiting_ == nullptr && phr != nullptr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
  CAutoLock state(filter->pStateLock());
  CAutoLock source(&sourceLock_);
  switch (kind_) {
    case kNuboStreamVideo:
      dataSource_ = &filter->VideoSource();
      filter->VideoSource().pPin = this;
      currentType_.SetType(&MEDIATYPE_Video);
      currentType_.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
      break;
    case kNuboStreamAudio:
      dataSource_ = &filter->AudioSource();
      filter->AudioSource().pPin = this;
      currentType_.SetType(&MEDIATYPE_Audio);
      currentType_.SetSubtype(&MEDIASUBTYPE_MPEG2_AUDIO);
      break;
    default:
      dataSource_ = &filter->TsSource();
      filter->TsSource().SetDataPin(dataPinIndex_, this);
      currentType_.SetType(&MEDIATYPE_Stream);
      currentType_.SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
      break;
  }
  firstSample_.store(1);
}

CAVSrcStream::~CAVSrcStream() {
  // The worker uses fillLock_, so it has to end before the lock goes. The
  // filter's sources may be gone already: the pins outlive them.
  EndWorker();
  if (stopWaiting_ != nullptr) CloseHandle(stopWaiting_);
}

STDMETHODIMP CAVSrcStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  CAutoLock state(filter_->pStateLock());
  if (riid == IID_IVexlorMPEG2DataPin) return GetInterface(static_cast<IVexlorMPEG2DataPin*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CAVSrcStream::GetDataPinIndex(LONG* index) {
  if (index == nullptr) return E_POINTER;
  if (kind_ != kNuboStreamTs) return E_UNEXPECTED;
  *index = dataPinIndex_;
  return S_OK;
}

STDMETHODIMP CAVSrcStream::AddDataPinPids(LONG* count, LONG* pids) {
  if (kind_ != kNuboStreamTs) return E_UNEXPECTED;
  return filter_->AddPidsToPin(count, pids, dataPinIndex_);
}

STDMETHODIMP CAVSrcStream::DeleteDataPinPids(LONG count, LONG* pids) {
  if (kind_ != kNuboStreamTs) return E_UNEXPECTED;
  return filter_->DeletePidsFromPin(count, pids, dataPinIndex_);
}

HRESULT CAVSrcStream::GetMediaType(CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  // Copied under the lock because the worker's RefreshAudioType can replace the audio type while
  // the pin streams.
  CAutoLock state(filter_->pStateLock());
  *mt = currentType_;
  return S_OK;
}

HRESULT CAVSrcStream::CheckMediaType(const CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  CAutoLock state(filter_->pStateLock());
  // Only the type offered now passes: after SetStreamType, one that differs from it is refused
  // even if it was accepted before.
  return *mt == currentType_ ? S_OK : E_INVALIDARG;
}

void CAVSrcStream::SetStreamType(const GUID& majorType, const GUID& subtype) {
  CAutoLock state(filter_->pStateLock());
  currentType_.SetType(&majorType);
  currentType_.SetSubtype(&subtype);
}

void CAVSrcStream::SetNoStreamType() {
  CAutoLock state(filter_->pStateLock());
  currentType_.SetType(&MEDIATYPE_AVSrcData);
  currentType_.SetSubtype(&MEDIASUBTYPE_None);
  currentType_.SetFormatType(&FORMAT_None);
}

CMediaType CAVSrcStream::CurrentType() {
  CAutoLock state(filter_->pStateLock());
  return currentType_;
}

void CAVSrcStream::SetCurrentType(const CMediaType& type) {
  CAutoLock state(filter_->pStateLock());
  currentType_ = type;
}

CMediaType CAVSrcStream::PreviousType() {
  CAutoLock state(filter_->pStateLock());
  return previousType_;
}

void CAVSrcStream::SetPreviousType(const CMediaType& type) {
  CAutoLock state(filter_->pStateLock());
  previousType_ = type;
}

// The caller's wishes in *request are overwritten. Large video frames get 50 buffers of 655360
// bytes, about 32 MB in all; other video gets 200 of 65536, about 13 MB.
HRESULT CAVSrcStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (allocator == nullptr || request == nullptr) return E_POINTER;
  CAutoLock state(filter_->pStateLock());
  request->cbAlign = 1;
  request->cbPrefix = 0;
  switch (kind_) {
    case kNuboStreamVideo:
      if (filter_->VideoSource().bLargeFrames.load() != 0) {
        request->cBuffers = 50;
        request->cbBuffer = 0xA0000;
      } else {
        request->cBuffers = 200;
        request->cbBuffer = 0x10000;
      }
      break;
    case kNuboStreamAudio:
      request->cBuffers = 100;
      request->cbBuffer = 0x10000;
      break;
    default:
      request->cBuffers = 50;
      request->cbBuffer = 0x10000;
      break;
  }
  ALLOCATOR_PROPERTIES granted{};
  const HRESULT hr = allocator->SetProperties(request, &granted);
  if (FAILED(hr)) return hr;
  // The allocator may grant other numbers than asked: fewer buffers are accepted, smaller ones are
  // not.
  if (granted.cbBuffer < request->cbBuffer) return E_FAIL;
  allocator->Commit();
  return S_OK;
}

HRESULT CAVSrcStream::Active() {
  fillLock_.Lock();
  // Has to come before the worker starts: still set from the last Inactive, the event would end
  // the first video sample's wait for audio at once.
  if (stopWaiting_ != nullptr) ResetEvent(stopWaiting_);
  const HRESULT hr = CSourceStream::Active();
  fillLock_.Unlock();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CAVSrcStream::Inactive() {
  // Must precede the lock: a fill waiting for audio to start holds fillLock_ for up to 15 seconds,
  // and the stop would sit behind it.
  InterruptFill();
  fillLock_.Lock();
  const HRESULT hr = CSourceStream::Inactive();
  fillLock_.Unlock();
  return FAILED(hr) ? hr : S_OK;
}

// By DirectShow's convention E_NOTIMPL says that every input pin connects to every output pin.
STDMETHODIMP CAVSrcStream::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CAVSrcStream::FillBuffer(IMediaSample* sample) {
  FillGuard guard(this);
  BYTE* buffer = nullptr;
  DWORD copied = 0;
  if (guard.Held() && SUCCEEDED(sample->GetPointer(&buffer)) && buffer != nullptr) {
    const LONG size = sample->GetSize();
    // Rounded down to whole packets: 65536 bytes hold 348 packets of 188, so at most 65424 are
    // asked for. A sample smaller than one packet gives 0 and so no data.
    DWORD length = size > 0 ? static_cast<DWORD>(size) / kTsPacketSize * kTsPacketSize : 0;
    CTSDataSrc& source = filter_->TsSource();
    CDataPinInBuffers& buffers = source.DataPinBuffers();
    if (source.bActive.load() != 0 && length != 0 && buffers.IsEnabled(dataPinIndex_)) {
      // length goes in as the room available and comes back as the bytes read.
      buffers.Buffer(dataPinIndex_)->Read(buffer, &length);
      copied = length;
    }
  }
  // Set on failure as well, so a reused sample does not keep an earlier length.
  sample->SetActualDataLength(static_cast<LONG>(copied));
  return copied != 0 ? S_OK : kNoData;
}

// The data pins share the TS source, so each waits on its own buffer's signal.
DataSignal& CAVSrcStream::NewsOfData() {
  return kind_ == kNuboStreamTs ? filter_->TsSource().DataPinBuffers().Buffer(dataPinIndex_)->Signal()
                                : dataSource_->Signal();
}

// Read before the fill looks: if the count is 7, the fill finds nothing and a signal then makes it
// 8, WaitForSample still passes 7 and that news is not slept through.
void CAVSrcStream::BeforeFill() { signalsBeforeFill_ = NewsOfData().Count(); }

void CAVSrcStream::InterruptFill() {
  // The worker may be in either of two waits and the caller can't tell which, so both are woken.
  if (stopWaiting_ != nullptr) SetEvent(stopWaiting_);
  NewsOfData().Signal();
}

bool CAVSrcStream::OnlyTheReaderBringsData() {
  if (filter_->Timeshift().Holding()) return false;
  // A fill that took a packet and delivered nothing (a start check, a time
  // out of line) may have left more to take.
  return kind_ == kNuboStreamTs || (!dataSource_->Held() && !dataSource_->HasCommittedMoreThan(0));
}

void CAVSrcStream::WaitForSample() {
  // An A/V pin with committed data left tries again within 10 ms; a live one with an empty queue
  // may sleep up to 100.
  NewsOfData().Wait(signalsBeforeFill_, OnlyTheReaderBringsData() ? kLiveDataWaitMs : kNoDataWaitMs);
  if (kind_ == kNuboStreamTs) dataSource_->WaitForData(dataPinIndex_);
}
