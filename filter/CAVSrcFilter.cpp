/*
 * Builds the filter, answers its interface queries and takes it apart. The constructor links the
 * data sources, has CreatePins make one pin for each row of the pin table, and only then gives the
 * pins to the timeshift controller and allocates the tuner model. NewPin also enters the video and
 * audio pins in the filter and the TS source, and DiscardPins undoes this when a pin fails. The
 * destructor ends the work of other threads before it closes the adapter.
 */
#include "filter/CAVSrcFilter.h"

#include <new>

#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "include/AVSrcGuids.h"
#include "include/AVSrcResultCodes.h"
#include "include/IVexlorMPEG2TunerCtrl.h"
#include "platform/win32/MessageWindow.h"
#include "platform/win32/Time.h"
#include "platform/win32/WindowMessage.h"

namespace {

// The index reaches only plain data pins; NewPin ignores it for the video and audio rows.
struct PinEntry {
  LPCWSTR name;
  DWORD kind;
  LONG dataPinIndex;
};

// The row number is the position that NewPin and the fault hook receive: position 3 is "Data 1", a
// transport stream pin with index 1.
constexpr PinEntry kPinTable[CAVSrcFilter::kPinCount] = {
    {u"Video", kNuboStreamVideo, 0},  {u"Audio", kNuboStreamAudio, 0},
    {u"Data 0", kNuboStreamTs, 0}, {u"Data 1", kNuboStreamTs, 1},
    {u"Data 2", kNuboStreamTs, 2}, {u"Data 3", kNuboStreamTs, 3},
};


}  // namespace

CAVSrcFilter::CAVSrcFilter(LPUNKNOWN outer, HRESULT* phr, PinFaultHook pinFault)
    : CSource(nullptr, outer, CLSID_VexlorMPEG2Source) {
  CAutoLock state(&stateLock_);
  tsSource_.SetTimeshiftCtrl(&timeshift_);
  SetHost(this);
  tsSource_.SetMulticastCtrl(this);
  tsSource_.SetFedSources(&videoSrc_, &audioSrc_);
  // A/V start state: no base time stamp, empty queues.
  videoSrc_.FullReset();
  audioSrc_.Reset();
  HRESULT hr = CreatePins(pinFault);
  // After a pin failure the pin pointers are null, so the controller gets no owner and
  // TunerModel() stays null.
  if (SUCCEEDED(hr)) {
    timeshift_.SetOwner(this, {videoPin_, videoPin_, &videoSrc_.avQueue}, {audioPin_, audioPin_, &audioSrc_.avQueue},
                        &tsSource_.DataPinBuffers());
    tunerData_.reset(new (std::nothrow) CTunerData);
    if (!tunerData_) hr = E_OUTOFMEMORY;
  }
  if (phr != nullptr) *phr = hr;
}

CAVSrcFilter::~CAVSrcFilter() {
  // Must come first and without the state lock: a running removal handler needs that lock, so
  // waiting for it with the lock held would deadlock.
  WaitOutSurpriseRemoval();
  // The playback thread feeds the pins and buffers that go with the members.
  timeshift_.Shutdown();
  tunerData_.reset();
  CloseAdapter();
  SafeRelease(preferredFilter_);
  SafeRelease(preferredAudioDecoder_);
  SafeRelease(overlayMixer_);
}

CUnknown* CAVSrcFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  // A filter whose constructor failed is still returned, so the caller must check the result as
  // well as the pointer.
  auto* filter = new (std::nothrow) CAVSrcFilter(outer, phr);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

HRESULT CAVSrcFilter::CreatePins(PinFaultHook pinFault) {
  CAVSrcStream* made[kPinCount] = {};
  for (int position = 0; position < kPinCount; ++position) {
    const HRESULT forced = pinFault != nullptr ? pinFault(position) : S_OK;
    HRESULT hr = S_OK;
    // A forced E_OUTOFMEMORY skips construction altogether; another forced failure lets the pin be
    // built first, so that the cleanup has a real object to delete.
    CAVSrcStream* pin = forced == E_OUTOFMEMORY ? nullptr : NewPin(&hr, position);
    if (pin == nullptr) {
      hr = E_OUTOFMEMORY;
    } else if (FAILED(forced)) {
      hr = forced;
    }
    if (FAILED(hr)) {
      // The failing pin is not yet in the array and is deleted separately. If position 2 fails,
      // DiscardPins deletes pins 0 and 1, and the next line deletes the third, or does nothing if
      // it is null.
      DiscardPins(made, position);
      delete pin;
      RecordLastError(position == 0 ? AVSRC_E_CREATE_PIN_LIST : AVSRC_E_CREATE_PIN);
      return hr;
    }
    made[position] = pin;
  }
  return S_OK;
}

// Returns null when allocation fails. A pin whose constructor reports failure through phr is still
// returned and entered, so the caller must discard it.
CAVSrcStream* CAVSrcFilter::NewPin(HRESULT* phr, int position) {
  const PinEntry& entry = kPinTable[position];
  if (entry.kind == kNuboStreamVideo) {
    videoPin_ = new (std::nothrow) CVideoSourceStream(phr, this, entry.name);
    tsSource_.SetVideoPin(videoPin_);
    return videoPin_;
  }
  if (entry.kind == kNuboStreamAudio) {
    audioPin_ = new (std::nothrow) CAudioSourceStream(phr, this, entry.name);
    tsSource_.SetAudioPin(audioPin_);
    return audioPin_;
  }
  return new (std::nothrow) CAVSrcStream(phr, this, entry.name, entry.kind, entry.dataPinIndex);
}

// Clears every pointer to the pins before deleting any, so that neither the filter nor the TS
// source is left with a dangling one. All data slots are cleared, however many pins were made.
void CAVSrcFilter::DiscardPins(CAVSrcStream* const* pins, int count) {
  tsSource_.SetVideoPin(nullptr);
  tsSource_.SetAudioPin(nullptr);
  videoPin_ = nullptr;
  audioPin_ = nullptr;
  for (LONG index = 0; index < CDataPinInBuffers::kBufferCount; ++index) tsSource_.SetDataPin(index, nullptr);
  for (int i = 0; i < count; ++i) delete pins[i];
}

STDMETHODIMP CAVSrcFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  CAutoLock state(&stateLock_);
  if (riid == IID_IAVSrcCtrl) return GetInterface(static_cast<IAVSrcCtrl*>(this), ppv);
  if (riid == IID_IAVSrcPvtCtrl2) return GetInterface(static_cast<IAVSrcPvtCtrl2*>(this), ppv);
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  if (riid == IID_IVexlorMPEG2DataCtrl) return GetInterface(static_cast<IVexlorMPEG2DataCtrl6*>(this), ppv);
  // One pointer to the newest version serves the older ids too. The cast matters because, with
  // several base interfaces, each has its own address within the object.
  if (riid == IID_IVexlorMPEG2TunerCtrl || riid == IID_IVexlorMPEG2TunerCtrl2 || riid == IID_IVexlorMPEG2TunerCtrl3 ||
      riid == IID_IVexlorMPEG2TunerCtrl4) {
    return GetInterface(static_cast<IVexlorMPEG2TunerCtrl4*>(this), ppv);
  }
  if (riid == IID_IVexlorMPEG2AVCtrl || riid == IID_IVexlorMPEG2AVCtrl2 || riid == IID_IVexlorMPEG2AVCtrl3) {
    return GetInterface(static_cast<IVexlorMPEG2AVCtrl3*>(this), ppv);
  }
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  if (riid == IID_IVexlorMPEG2DataCtrl2 || riid == IID_IVexlorMPEG2DataCtrl3 || riid == IID_IVexlorMPEG2DataCtrl4 ||
      riid == IID_IVexlorMPEG2DataCtrl5 || riid == IID_IVexlorMPEG2DataCtrl6) {
    return GetInterface(static_cast<IVexlorMPEG2DataCtrl6*>(this), ppv);
  }
  // The controller is a member, not a base, so its own address is handed out; it was constructed
  // with the filter's owner as its outer object.
  if (riid == IID_IVexlorMPEG2TimeshiftCtrl) return GetInterface(static_cast<IVexlorMPEG2TimeshiftCtrl*>(&timeshift_), ppv);
  if (riid == IID_IVexlorMPEG2MulticastCtrl) return GetInterface(static_cast<IVexlorMPEG2MulticastCtrl*>(this), ppv);
  // Ours, for applications that report loss.
  if (riid == IID_IAVSrcIntakeStats) return GetInterface(static_cast<IAVSrcIntakeStats*>(this), ppv);
  if (riid == IID_IAVSrcTimeshiftStatus) return GetInterface(static_cast<IAVSrcTimeshiftStatus*>(this), ppv);
  if (riid == IID_IAVSrcStreamTypeHint) return GetInterface(static_cast<IAVSrcStreamTypeHint*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

void CAVSrcFilter::SetDataPinStreamType(LONG index) {
  // An index whose slot holds no pin is ignored.
  if (CAVSrcStream* pin = tsSource_.DataPin(index)) pin->SetStreamType(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT);
}
