// The filter's state changes: what it adds to the platform's Stop, Pause and
// Run (the A/V PIDs, the start event, the data pins' types, the caption, the
// pins' clean-up, the timeshift hooks), and the filters it puts into each
// graph it joins.
#include "filter/CAVSrcFilter.h"
#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "filter/PreferredFilters.h"
#include "platform/com/CoCreate.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Event.h"
#include "platform/win32/Version.h"
#include "settings/FilterSettings.h"
#include "settings/VideoWindowCaption.h"

namespace {

// Returns a reference the caller owns, or null on failure; the callers treat null as going without
// that filter.
IBaseFilter* CreateFilter(REFCLSID clsid, DWORD context) {
  IBaseFilter* filter = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, context, IID_IBaseFilter, reinterpret_cast<void**>(&filter)))) {
    return nullptr;
  }
  return filter;
}

bool IsWindowsXp() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  return GetVersionExA(&version) != FALSE && version.dwPlatformId == VER_PLATFORM_WIN32_NT &&
         version.dwMajorVersion == 5 && version.dwMinorVersion == 1;
}

}  // namespace

STDMETHODIMP CAVSrcFilter::Stop() {
  CAutoLock state(&stateLock_);
  if (IsStopped()) return S_OK;
  if (!Restarting()) {
    timeshift_.OnFilterStop();
    RemoveAvPids();
  }

  HRESULT last = S_OK;
  bool commanded = false;
  // A pin disconnected while active still has its worker: end it by command.
  for (CSourceStream* pin : pins_) {
    if (pin->IsConnected() || !pin->ThreadExists()) continue;
    static_cast<CAVSrcStream*>(pin)->InterruptFill();
    last = pin->Stop();
    commanded = true;
    if (SUCCEEDED(last)) pin->Exit();
  }
  CAVSrcStream* const ordered[kPinCount] = {videoPin_,           audioPin_,           tsSource_.DataPin(0),
                                            tsSource_.DataPin(1), tsSource_.DataPin(2), tsSource_.DataPin(3)};
  for (CAVSrcStream* pin : ordered) {
    if (pin == nullptr || !pin->IsConnected()) continue;
    last = pin->Inactive();
    commanded = true;
  }
  state_.store(State_Stopped);

  ResetAvPath(false);
  // A stream change that found no type is over: the next run starts afresh.
  videoSrc_.Hold(false);
  audioSrc_.Hold(false);
  return commanded ? last : S_OK;
}

STDMETHODIMP CAVSrcFilter::Pause() {
  bool setCaption = false;
  HRESULT hr;
  {
    CAutoLock state(&stateLock_);
    if (State() == State_Paused) return S_OK;
    if (IsStopped()) {
      if (!Restarting()) ApplyAvPids();
      if ((streamStateBits_.load() & kTsStreamBit) != 0) RefreshDataPinTypes();
      // Every run waits for the partners it has, a second one too.
      ResetStartSync();
      videoSrc_.Hold(false);
      audioSrc_.Hold(false);
      setCaption = true;
    } else if (!Restarting()) {
      timeshift_.OnFilterPause();
    }
    hr = CSource::Pause();
  }
  // The caption asks the graph for its window, which takes the graph's lock;
  // a graph stopping on another thread holds that lock and waits for ours.
  if (setCaption) SetVideoWindowCaption(Graph());
  return hr;
}

STDMETHODIMP CAVSrcFilter::Run(REFERENCE_TIME start) {
  CAutoLock state(&stateLock_);
  // The application stopped the graph while the restart waited for it: it stays stopped.
  if (timeshift_.RestartMustNotRun()) return VFW_E_WRONG_STATE;
  // This must precede CSource::Run, while the state still reads Paused; a Run on a running filter
  // does not repeat the hook.
  if (!Restarting() && State() == State_Paused) timeshift_.OnFilterRun();
  const HRESULT hr = CSource::Run(start);
  if (FAILED(hr)) return hr;
  state_.store(State_Running);
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = State();
  // VFW_S_CANT_CUE tells the graph that no data will arrive while paused, so it does not wait for
  // a preroll sample. The timeout is not used.
  return *state == State_Paused ? VFW_S_CANT_CUE : S_OK;
}

STDMETHODIMP CAVSrcFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  IFilterGraph* const previous = Graph();
  // On leaving, the two preferred filters are removed while the old graph pointer is still at
  // hand. The members keep their references, so the next graph gets the same objects.
  if (graph == nullptr && previous != nullptr) {
    if (preferredFilter_ != nullptr) previous->RemoveFilter(preferredFilter_);
    if (preferredAudioDecoder_ != nullptr) previous->RemoveFilter(preferredAudioDecoder_);
  }
  const HRESULT hr = CSource::JoinFilterGraph(graph, name);
  if (FAILED(hr)) return hr;
  if (graph == nullptr) return S_OK;

  // A preferred filter that cannot be created or added does not fail the join.
  if (preferredFilter_ == nullptr) preferredFilter_ = CreateFilter(CLSID_PreferredFilter, CLSCTX_INPROC_SERVER);
  if (preferredFilter_ != nullptr) graph->AddFilter(preferredFilter_, nullptr);

  if (preferredAudioDecoder_ == nullptr) {
    preferredAudioDecoder_ = CreateFilter(CLSID_PreferredAudioDecoder, CLSCTX_INPROC_SERVER);
    if (preferredAudioDecoder_ == nullptr) OutputDebugStringA("CoCreateInstance Failed for Audio Decoder\n");
  }
  if (preferredAudioDecoder_ != nullptr) {
    graph->AddFilter(preferredAudioDecoder_, nullptr);
    OutputDebugStringA("Added preferential Audio Decoder to Filter Graph\n");
  }

  DWORD exposeVideoInfo = 0;
  // The overlay mixer is added only on Windows XP (version 5.1), and only when the setting was
  // read and is 0.
  if (IsWindowsXp() && ReadExposeVideoInfo(&exposeVideoInfo) && exposeVideoInfo == 0) {
    if (overlayMixer_ == nullptr) overlayMixer_ = CreateFilter(CLSID_OverlayMixer, CLSCTX_INPROC);
    if (overlayMixer_ != nullptr) graph->AddFilter(overlayMixer_, nullptr);
  }
  return S_OK;
}
