#include "intake/CTSDataSrc.h"

#include <memory>

#include "include/AVSrcResultCodes.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"

namespace {

// Each side moves only its own offset: the reader reads the card's write
// offset and stores only the read offset, one aligned 32-bit access each.
std::atomic_ref<DWORD> Field(DWORD& field) { return std::atomic_ref<DWORD>(field); }

}  // namespace

struct CTSDataSrc::ReaderStart {
  CTSDataSrc* source;
  DWORD generation;
};

CTSDataSrc::CTSDataSrc() : exitEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) { CTSDataSrc::Reset(); }

CTSDataSrc::~CTSDataSrc() {
  runFlag_.store(false);
  readerGeneration_.fetch_add(1);
  if (exitEvent_) SetEvent(exitEvent_);
  CAutoLock lock(&controlLock_);
  if (readerThread_) forgottenThreads_.push_back(readerThread_);
  readerThread_ = nullptr;
  for (HANDLE thread : forgottenThreads_) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  forgottenThreads_.clear();
  if (HANDLE start = startEvent_.exchange(nullptr)) CloseHandle(start);
  if (exitEvent_) CloseHandle(exitEvent_);
}

HRESULT CTSDataSrc::Reset() {
  DataSource::Reset();
  bActive.store(0);
  CAutoLock lock(&controlLock_);
  if (!startEvent_.load()) startEvent_.store(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  return S_OK;
}

HRESULT CTSDataSrc::GetData(BYTE*, LONG*, PesTimestamps*) { return S_OK; }

HRESULT CTSDataSrc::WaitForData(LONG) { return S_OK; }

void CTSDataSrc::SetQueue(RingQueueHeader* header, BYTE* data) {
  pRingHeader.store(reinterpret_cast<BYTE*>(header));
  pRingData.store(data);
}

void CTSDataSrc::ForgetQueue() {
  pRingHeader.store(nullptr);
  pRingData.store(nullptr);
}

HRESULT CTSDataSrc::StartReader() {
  if (!dispatcher_.VideoParser() || !dispatcher_.AudioParser() || !dispatcher_.Timeshift()) return S_FALSE;
  CAutoLock lock(&controlLock_);
  CloseEndedForgottenThreads();
  if (!startEvent_.load()) {
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!start) return E_OUTOFMEMORY;
    startEvent_.store(start);
  }
  runFlag_.store(true);
  if (readerThread_) return S_OK;
  auto start = std::make_unique<ReaderStart>(ReaderStart{this, readerGeneration_.fetch_add(1) + 1});
  const UINT_PTR thread = _beginthreadex(nullptr, 0, &CTSDataSrc::ReaderThread, start.get(), 0, nullptr);
  if (thread == 0) return E_OUTOFMEMORY;
  start.release();  // the thread owns it now
  readerThread_ = reinterpret_cast<HANDLE>(thread);
  return S_OK;
}

void CTSDataSrc::ReleaseStart() {
  CAutoLock lock(&controlLock_);
  if (HANDLE start = startEvent_.load()) SetEvent(start);
}

void CTSDataSrc::StopReader() {
  CAutoLock lock(&controlLock_);
  runFlag_.store(false);
  if (readerThread_) {
    if (WaitForSingleObject(readerThread_, kStopWaitMs) == WAIT_OBJECT_0) {
      CloseHandle(readerThread_);
    } else {
      forgottenThreads_.push_back(readerThread_);
    }
    readerThread_ = nullptr;
  }
  if (HANDLE start = startEvent_.load()) ResetEvent(start);
}

void CTSDataSrc::Shutdown() {
  CAutoLock lock(&controlLock_);
  if (HANDLE start = startEvent_.exchange(nullptr)) CloseHandle(start);
  StopReader();
  ForgetQueue();
}

bool CTSDataSrc::HasReaderThread() {
  CAutoLock lock(&controlLock_);
  return readerThread_ != nullptr;
}

void CTSDataSrc::CloseEndedForgottenThreads() {
  std::erase_if(forgottenThreads_, [](HANDLE thread) {
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(thread);
    return true;
  });
}

unsigned CTSDataSrc::ReaderThread(void* argument) {
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(argument));
  start->source->RunReader(start->generation);
  return 0;
}

bool CTSDataSrc::KeepsRunning(DWORD generation) const {
  return runFlag_.load() && readerGeneration_.load() == generation;
}

void CTSDataSrc::RunReader(DWORD generation) {
  const HANDLE start = startEvent_.load();
  if (!start) return;
  // The outcome is not examined: after the timeout the reader goes on as if
  // released. The exit event only cuts the wait short for the destructor.
  const HANDLE waits[2] = {start, exitEvent_};
  WaitForMultipleObjects(exitEvent_ ? 2 : 1, waits, FALSE, kStartWaitMs);
  if (!bActive.load() || !pRingData.load()) return;
  DWORD interval = kIdleSleepMs;
  while (KeepsRunning(generation)) {
    Sleep(interval);
    interval = ReadPass(generation);
  }
}

DWORD CTSDataSrc::DrainQueue() { return ReadPass(readerGeneration_.load()); }

DWORD CTSDataSrc::ReadPass(DWORD generation) {
  CAutoLock pass(&passLock_);
  if (!bActive.load()) return kIdleSleepMs;
  auto* const header = reinterpret_cast<RingQueueHeader*>(pRingHeader.load());
  BYTE* const data = pRingData.load();
  if (!header || !data) return kIdleSleepMs;
  const DWORD w = Field(header->dwWriteOffset).load(std::memory_order_acquire);
  const DWORD r = Field(header->dwReadOffset).load(std::memory_order_relaxed);
  const DWORD size = Field(header->dwSize).load(std::memory_order_relaxed);
  // Offsets outside the data area would send the dispatcher past its end.
  if (w == r || w >= size || r >= size) return kIdleSleepMs;
  const DWORD first = w > r ? w - r : size - r;
  const DWORD second = w > r ? 0 : w;
  DWORD consumed = 0;
  DWORD interval = kIdleSleepMs;
  if (KeepsRunning(generation)) {
    dispatcher_.Dispatch(data + r, first);
    if (second != 0) dispatcher_.Dispatch(data, second);
    consumed = first + second;
    interval = kBusySleepMs;
  }
  const DWORD next = r + consumed < size ? r + consumed : r + consumed - size;
  Field(header->dwReadOffset).store(next, std::memory_order_release);
  return interval;
}

void CTSDataSrc::SetDataPin(LONG index, CAVSrcStream* pin) {
  if (index >= 0 && index < CDataPinInBuffers::kBufferCount) dataPins_[index].store(pin);
}

CAVSrcStream* CTSDataSrc::DataPin(LONG index) const {
  return index >= 0 && index < CDataPinInBuffers::kBufferCount ? dataPins_[index].load() : nullptr;
}

HRESULT CTSDataSrc::AddDataPid(WORD pid) {
  CAutoLock lock(&dataPinBuffers_.RoutingLock());
  if (dataPidCount_ > PidMap::kCapacity - 1) return E_FAIL;
  PidMap& map = dataPinBuffers_.Map();
  if (map.Contains(pid)) return AVSRC_S_PID_ALREADY_MAPPED;
  LONG buffer = 0;
  while (buffer < CDataPinInBuffers::kBufferCount && dataPinBuffers_.IsEnabled(buffer)) ++buffer;
  if (buffer == CDataPinInBuffers::kBufferCount) return S_OK;  // taken without a route
  const HRESULT storage = dataPinBuffers_.EnsureStorage(buffer);
  if (FAILED(storage)) return storage;
  LONG entry = -1;
  const HRESULT hr = map.Add(pid, buffer, &entry);
  if (entry != -1) dataPinBuffers_.Buffer(buffer)->SetEnabled(true);
  if (hr == S_OK) ++dataPidCount_;
  return hr;
}

HRESULT CTSDataSrc::AddDataPids(LONG count, const DWORD* pids) {
  if (pids == nullptr) return E_FAIL;
  if (count < 1) return S_OK;
  CAutoLock lock(&dataPinBuffers_.RoutingLock());
  // Only PIDs this call mapped are taken back on failure; a result of exactly 0
  // raises the count, so there are never more than the map's capacity of them.
  WORD added[PidMap::kCapacity];
  LONG addedCount = 0;
  HRESULT hr = S_OK;
  for (LONG i = 0; i < count; ++i) {
    const WORD pid = static_cast<WORD>(pids[i]);
    hr = AddDataPid(pid);
    if (FAILED(hr)) break;
    if (hr == S_OK && addedCount < PidMap::kCapacity && dataPinBuffers_.Map().Find(pid) >= 0) added[addedCount++] = pid;
  }
  if (FAILED(hr)) {
    for (LONG i = 0; i < addedCount; ++i) RemoveDataPid(added[i]);
  }
  return hr;
}

void CTSDataSrc::RemoveDataPid(WORD pid) {
  CAutoLock lock(&dataPinBuffers_.RoutingLock());
  if (dataPidCount_ == 0) return;
  dataPinBuffers_.Map().Remove(pid);
  for (LONG buffer = 0; buffer < CDataPinInBuffers::kBufferCount; ++buffer) {
    if (!dataPinBuffers_.Map().NamesBuffer(buffer)) {
      dataPinBuffers_.Buffer(buffer)->SetEnabled(false);
      break;
    }
  }
  --dataPidCount_;
}

HRESULT CTSDataSrc::RemoveDataPids(LONG count, const DWORD* pids) {
  if (pids == nullptr) return E_FAIL;
  for (LONG i = 0; i < count; ++i) RemoveDataPid(static_cast<WORD>(pids[i]));
  return S_OK;
}

LONG CTSDataSrc::DataPidCount() {
  CAutoLock lock(&dataPinBuffers_.RoutingLock());
  return dataPidCount_;
}
