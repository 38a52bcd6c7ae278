// The filter's connection to an adapter: opening and closing it, its
// transport-stream streams and streaming, and the surprise-removal handler.
#include <new>

#include "filter/CAVSrcFilter.h"
#include "include/AVSrcResultCodes.h"
#include "settings/FilterSettings.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/MessageWindow.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WindowMessage.h"

namespace {

// Holds the adapter lock for its scope: taking it, or taking over a lock
// the caller entered already.
class SCOPED_CAPABILITY AdapterLockHolder {
 public:
  explicit AdapterLockHolder(CCritSec* lock) ACQUIRE(lock) : lock_(lock) { lock_->Lock(); }
  struct Entered {};
  AdapterLockHolder(CCritSec* lock, Entered) REQUIRES(lock) : lock_(lock) {}
  ~AdapterLockHolder() RELEASE() { lock_->Unlock(); }
  AdapterLockHolder(const AdapterLockHolder&) = delete;
  AdapterLockHolder& operator=(const AdapterLockHolder&) = delete;

 private:
  CCritSec* lock_;
};

}  // namespace

STDMETHODIMP CAVSrcFilter::OpenDefaultAdapter() { return OpenAdapter(0); }

STDMETHODIMP CAVSrcFilter::OpenAdapter(LONG adapterNumber) {
  AdapterLockHolder adapter(&adapterLock_);
  if (adapterHandle_.load() != -1) {
    // Streaming that could not start is tried again at every later open
    // (not by a close, whose own steps stop streaming before they end). The
    // adapter is open either way; a failure is in lastError.
    if (streamsOpen_.load() && !streaming_.load() && !closingAdapter_.load()) (void)StartStreaming();
    return S_OK;
  }
  // The library may choose another adapter; the number it leaves is the one used.
  DWORD number = static_cast<DWORD>(adapterNumber);
  DWORD count = 0;
  if (NuboOpen(0, &number, kNuboStreamTs, 0) == 0) {
    LONG handle = -1;
    if (NuboGetNumAvailAdapters(&count) != 0 || count < 1 || NuboAdapterGetHandle(number, &handle) != 0) {
      // Without a handle no CloseAdapter would ever close the library again.
      NuboClose(kNuboStreamTs);
      RecordLastError(AVSRC_E_OPEN_ADAPTER);
      return AVSRC_E_OPEN_ADAPTER;
    }
    adapterHandle_.store(handle);
    NuboAdapterSetSurpriseRemoval(handle, 1, number, kSurpriseRemovalTimeoutMs, &CAVSrcFilter::OnSurpriseRemoval,
                                  this, 0);
    // Every open adapter is the tuner's and the sources': an explicit open
    // must not leave the tuner reading through a handle of no adapter.
    AdoptAdapterHandle();
    const HRESULT streams = OpenTsStreams();
    if (FAILED(streams)) return streams;
    // A card that will not stream leaves the adapter open: lastError says why,
    // and the next open tries again.
    (void)StartStreaming();
    if (adapterHandle_.load() != -1) return S_OK;
  }
  RecordLastError(AVSRC_E_OPEN_ADAPTER);
  return AVSRC_E_OPEN_ADAPTER;
}

STDMETHODIMP CAVSrcFilter::CloseAdapter() {
  AdapterLockHolder adapter(&adapterLock_);
  closingAdapter_.store(true);
  // The reader is shut down below whatever the card answers.
  (void)StopStreaming();
  // Only an open adapter has mask entries to take back; with none, deleting
  // would open one again.
  if (adapterHandle_.load() != -1) {
    DWORD pids[PidMap::kCapacity];
    LONG count = PidMap::kCapacity;
    if (tsSource_.DataPinBuffers().ListPids(&count, pids) && count > 0) {
      DeletePids(count, reinterpret_cast<LONG*>(pids));
    }
  }
  tsSource_.Shutdown();
  StopMulticast();
  const LONG handle = adapterHandle_.load();
  if (handle != -1) {
    CloseTsStreams();
    NuboAdapterSetSurpriseRemoval(handle, 0, 0, 0, nullptr, nullptr, 0);
    NuboClose(kNuboStreamTs);
    adapterHandle_.store(-1);
    // The reader is shut down: a card that refused to stop (it was removed)
    // must not leave the next open believing it still streams.
    streaming_.store(false);
  }
  closingAdapter_.store(false);
  return S_OK;
}

HRESULT CAVSrcFilter::UpdatePidMask(LONG count, const LONG* pids, bool add) {
  return CDataControl::UpdatePidMask(count, pids, add);
}

HRESULT CAVSrcFilter::EnsureAdapterOpen() { return OpenAndAdoptAdapter(0); }

HRESULT CAVSrcFilter::OpenAndAdoptAdapter(LONG adapterNumber) {
  // An open adapter whose streaming could not start goes to OpenAdapter,
  // which tries it again.
  const auto nothingToDo = [this] {
    return adapterHandle_.load() != -1 && !(streamsOpen_.load() && !streaming_.load() && !closingAdapter_.load());
  };
  if (nothingToDo()) return S_OK;
  // Callers may hold the state lock. A close in progress may be waiting for
  // the removal handler, which waits for that state lock: never wait for a
  // closing thread here, fail instead.
  while (!adapterLock_.TryLock()) {
    if (closingAdapter_.load()) return E_FAIL;
    Sleep(1);
  }
  AdapterLockHolder adapter(&adapterLock_, AdapterLockHolder::Entered{});
  if (nothingToDo()) return S_OK;
  // The open hands the handle to the filter's parts itself.
  const HRESULT hr = static_cast<IAVSrcPvtCtrl2*>(this)->OpenAdapter(adapterNumber);
  return FAILED(hr) ? hr : S_OK;
}

void CAVSrcFilter::AdoptAdapterHandle() {
  const LONG handle = adapterHandle_.load();
  videoSrc_.adapterHandle.store(handle);
  audioSrc_.adapterHandle.store(handle);
  tsSource_.adapterHandle.store(handle);
  AttachTuner(handle);
  cropVideoToFit_.store(static_cast<BYTE>(ReadCropVideoToFit()));
}

HRESULT CAVSrcFilter::OpenTsStreams() {
  const LONG handle = adapterHandle_.load();
  if (handle == -1) return E_FAIL;
  streamRecord_ = StreamRecord{};
  streamRecord_.dwStreamType = kNuboStreamTs;
  streamRecord_.dwPid0 = kNullPid;
  streamRecord_.dwPid1 = kNullPid;
  if (NuboAdapterOpenStreams(handle, &streamRecord_, sizeof streamRecord_) != 0) {
    RecordLastError(AVSRC_E_OPEN_STREAMS);
    return E_FAIL;
  }
  RingQueueHeader* header = nullptr;
  const bool mapped = NuboAdapterGetRing3QueueAddr(handle, kRingQueueNumber, &header) == 0 && header != nullptr;
  // A data area that starts inside the header would be read as packets.
  const bool dataAfterHeader = mapped && header->dwDataOffset >= sizeof(RingQueueHeader);
  if (mapped && !dataAfterHeader) {
    platform::DebugPrintf("Adapter: the card's ring queue data offset %u lies inside its %u-byte header\n",
                          static_cast<unsigned>(header->dwDataOffset), static_cast<unsigned>(sizeof(RingQueueHeader)));
  }
  if (!dataAfterHeader) {
    tsSource_.ForgetQueue();
    RecordLastError(AVSRC_E_RING_QUEUE);
    CloseTsStreams();
    return E_FAIL;
  }
  tsSource_.SetQueue(header, reinterpret_cast<BYTE*>(header) + header->dwDataOffset);
  streamsOpen_.store(true);
  return S_OK;
}

void CAVSrcFilter::CloseTsStreams() {
  streamsOpen_.store(false);
  const LONG handle = adapterHandle_.load();
  if (handle != -1) NuboAdapterCloseStreams(handle, &streamRecord_, sizeof streamRecord_);
}

bool CAVSrcFilter::StartStreaming() {
  if (streaming_.load()) return true;
  if (adapterHandle_.load() == -1 || !streamsOpen_.load()) return false;
  if (SetStreaming(kNuboStreamTs, true, 1) != 0) {
    RecordLastError(AVSRC_E_START_STREAMING);
    return false;
  }
  // Without a reader nothing drains the ring: undo the start, so that a later
  // open tries again from the same state.
  if (tsSource_.StartReader() != S_OK) {
    const LONG stopped = SetStreaming(kNuboStreamTs, false, 1);
    if (stopped == 0) {
      platform::DebugPrintf("Adapter: streaming stopped again: the transport-stream reader could not start\n");
    } else {
      platform::DebugPrintf("Adapter: the transport-stream reader could not start, and the card would not stop "
                            "streaming again (driver result %ld)\n",
                            static_cast<long>(stopped));
    }
    RecordLastError(AVSRC_E_START_STREAMING);
    return false;
  }
  streamStateBits_.fetch_or(kTsStreamBit);
  videoSrc_.bActive.store(1);
  audioSrc_.bActive.store(1);
  tsSource_.bActive.store(1);
  tsSource_.ReleaseStart();
  streaming_.store(true);
  return true;
}

bool CAVSrcFilter::StopStreaming() {
  if (!streaming_.load()) return true;
  if (adapterHandle_.load() == -1) return false;
  if (SetStreaming(kNuboStreamTs, false, 1) != 0) return false;
  Sleep(kStreamingStopSettleMs);
  streamStateBits_.fetch_and(~kTsStreamBit);
  tsSource_.StopReader();
  streaming_.store(false);
  return true;
}

LONG CAVSrcFilter::SetStreamsOpen(DWORD streamType, bool open) {
  const LONG handle = adapterHandle_.load();
  if (handle == -1) return E_FAIL;
  StreamRecord record{};
  record.dwStreamType = streamType;
  record.dwPid2 = kNullPid;
  record.dwPid3 = kNullPid;
  return open ? NuboAdapterOpenStreams(handle, &record, sizeof record)
              : NuboAdapterCloseStreams(handle, &record, sizeof record);
}

LONG CAVSrcFilter::SetStreaming(DWORD streamType, bool start, DWORD parameter) {
  const LONG handle = adapterHandle_.load();
  if (handle == -1) return E_FAIL;
  StreamingRecord record{};
  record.dwStreamType = streamType;
  record.dwParameter = parameter;
  return start ? NuboAdapterStreamingStart(handle, &record, sizeof record)
               : NuboAdapterStreamingStop(handle, &record, sizeof record);
}

namespace {

unsigned DestroyFilter(void* filter) {
  delete static_cast<CAVSrcFilter*>(filter);
  return 0;
}

}  // namespace

STDMETHODIMP_(ULONG) CAVSrcFilter::NonDelegatingRelease() {
  if (!tsSource_.OnReaderThread()) return CSource::NonDelegatingRelease();
  const LONG count = m_cRef.fetch_sub(1) - 1;
  if (count != 0) return static_cast<ULONG>(count);
  // The last reference went inside a consumer that the reader thread runs:
  // the destructor waits for that reader, which cannot wait for itself.
  m_cRef.store(1);
  const UINT_PTR thread = _beginthreadex(nullptr, 0, &DestroyFilter, this, 0, nullptr);
  if (thread == 0) {
    platform::DebugPrintf("Filter: released on its reader thread and no thread to destroy it (error %u); it stays\n",
                          static_cast<unsigned>(GetLastError()));
    return 0;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));
  return 0;
}

DWORD CAVSrcFilter::OnSurpriseRemoval(void* context) {
  static_cast<CAVSrcFilter*>(context)->HandleSurpriseRemoval();
  return 0;
}

void CAVSrcFilter::HandleSurpriseRemoval() {
  {
    std::lock_guard<std::mutex> guard(removalMutex_);
    if (destroying_) return;
    removalRunning_ = true;
  }
  videoSrc_.bActive.store(0);
  audioSrc_.bActive.store(0);
  tsSource_.bActive.store(0);
  // Only a filter that runs needs pausing on the way to Stopped. From Stopped,
  // Pause would apply the A/V PIDs to a card that is gone and set the video
  // window caption, which takes the graph's lock under the state lock, while
  // a graph thread changing state holds the graph's lock and waits for ours.
  if (!IsStopped()) Pause();
  Stop();
  CloseAdapterAfterRemoval();
  const UINT message = RegisterWindowMessageA(kCloseServerMessage);
  if (message != 0) PostMessageA(HWND_BROADCAST, message, 0, 0);
  // Notified under the mutex: the destructor may free the filter as soon as it
  // sees the flag.
  std::lock_guard<std::mutex> guard(removalMutex_);
  removalRunning_ = false;
  removalEnded_.notify_all();
}

void CAVSrcFilter::CloseAdapterAfterRemoval() {
  // A thread that is closing may be waiting in the driver for this very
  // handler to return, so never block on it; an open in progress is waited for.
  while (!adapterLock_.TryLock()) {
    if (closingAdapter_.load()) return;
    Sleep(1);
  }
  static_cast<IAVSrcPvtCtrl2*>(this)->CloseAdapter();
  adapterLock_.Unlock();
}

void CAVSrcFilter::WaitOutSurpriseRemoval() {
  std::unique_lock<std::mutex> guard(removalMutex_);
  destroying_ = true;
  removalEnded_.wait(guard, [this] { return !removalRunning_; });
}
