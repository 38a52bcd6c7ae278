#include "intake/CTSDataSrc.h"

#include <memory>

#include <cstring>

#include "include/AVSrcResultCodes.h"
#include "transport/TsPacket.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/WinError.h"

namespace {

// Each side moves only its own offset: the reader reads the card's write
// offset and stores only the read offset, one aligned 32-bit access each.
std::atomic_ref<DWORD> Field(DWORD& field) { return std::atomic_ref<DWORD>(field); }

constexpr DWORD kCopyBytes = CTSDataSrc::kCopyPackets * kTsPacketSize;

// The source whose reader runs on this thread, if any.
thread_local const CTSDataSrc* t_readerOf = nullptr;

}  // namespace

// Passed to a new thread, which owns and frees it. The generation tells the thread later whether
// it is still the current reader.
struct CTSDataSrc::ReaderStart {
  CTSDataSrc* source;
  DWORD generation;
};

CTSDataSrc::CTSDataSrc()
    : exitEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), copy_(std::make_unique<BYTE[]>(kCopyBytes)) {
  // The qualified name states that this class's version runs, as a virtual call from a constructor
  // would not reach a derived override either.
  CTSDataSrc::Reset();
}

CTSDataSrc::~CTSDataSrc() {
  runFlag_.store(false);
  readerGeneration_.fetch_add(1);
  if (exitEvent_) SetEvent(exitEvent_);
  CAutoLock lock(&controlLock_);
  if (readerThread_) forgottenThreads_.push_back(readerThread_);
  readerThread_ = nullptr;
  // A reader uses this object's members until it returns, so the waits have no time limit. The
  // current thread was put on the same list to be waited for with the others.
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
  CAutoLock ring(&ringLock_);
  // A pass that sampled the old queue's offsets finds the epoch changed in TakeFromRing and stops
  // before it touches the new queue.
  ++queueEpoch_;
  // Overflows from before this queue was handed over are not this reader's.
  overflowSeen_ = header ? Field(header->dwOverflowCount).load(std::memory_order_relaxed) : 0;
  // Kept apart from the header, whose size field is in shared memory and may change later;
  // ReadPass compares the two.
  mappedSize_ = header ? Field(header->dwSize).load(std::memory_order_relaxed) : 0;
  pRingHeader.store(reinterpret_cast<BYTE*>(header));
  pRingData.store(data);
}

void CTSDataSrc::ForgetQueue() {
  CAutoLock ring(&ringLock_);
  // Last chance to add the overflows since the previous pass, because the header pointer is
  // dropped next.
  if (auto* header = reinterpret_cast<RingQueueHeader*>(pRingHeader.load())) CountOverflowsLocked(header);
  ++queueEpoch_;
  pRingHeader.store(nullptr);
  pRingData.store(nullptr);
}

void CTSDataSrc::CountOverflowsLocked(RingQueueHeader* header) {
  // The card's count wraps at 2^32: the difference modulo 2^32 is the growth.
  const DWORD now = Field(header->dwOverflowCount).load(std::memory_order_relaxed);
  // With 4294967294 seen before and 3 now, the 32-bit difference is 5, so a wrap between two
  // passes is counted correctly.
  ringOverflows_.fetch_add(static_cast<DWORD>(now - overflowSeen_), std::memory_order_relaxed);
  overflowSeen_ = now;
}

HRESULT CTSDataSrc::StartReader() {
  // Both parsers and the timeshift must be set beforehand; without one of them no thread is
  // created and the result is S_FALSE.
  if (!dispatcher_.VideoParser() || !dispatcher_.AudioParser() || !dispatcher_.Timeshift()) return S_FALSE;
  CAutoLock lock(&controlLock_);
  CloseEndedForgottenThreads();
  if (!startEvent_.load()) {
    HANDLE start = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!start) {
      platform::DebugPrintf("TS source: cannot create the reader's start event (error %u)\n",
                            static_cast<unsigned>(GetLastError()));
      return E_OUTOFMEMORY;
    }
    startEvent_.store(start);
  }
  runFlag_.store(true);
  // An existing reader is kept, and a second call does no more than set the run flag again.
  if (readerThread_) return S_OK;
  // fetch_add returns the old value, so a generation of 4 becomes 5 and the new reader gets 5. A
  // forgotten reader holding 4 then ends although the run flag is true again.
  auto start = std::make_unique<ReaderStart>(ReaderStart{this, readerGeneration_.fetch_add(1) + 1});
  UINT_PTR thread = 0;
  // While this counter is above zero, each start uses up one count and fails as if memory had run
  // out, following the same path as a real thread failure.
  if (failReaderStarts_.load() > 0) {
    failReaderStarts_.fetch_sub(1);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  } else {
    thread = _beginthreadex(nullptr, 0, &CTSDataSrc::ReaderThread, start.get(), 0, nullptr);
  }
  if (thread == 0) {
    platform::DebugPrintf("TS source: cannot start the reader thread (error %u)\n",
                          static_cast<unsigned>(GetLastError()));
    return E_OUTOFMEMORY;
  }
  // Until here the unique_ptr frees the record when the thread could not be created; after this
  // the reader frees it.
  start.release();  // the thread owns it now
  readerThread_ = reinterpret_cast<HANDLE>(thread);
  return S_OK;
}

bool CTSDataSrc::OnReaderThread() const { return t_readerOf == this; }

void CTSDataSrc::ReleaseStart() {
  CAutoLock lock(&controlLock_);
  if (HANDLE start = startEvent_.load()) SetEvent(start);
}

void CTSDataSrc::StopReader() {
  CAutoLock lock(&controlLock_);
  runFlag_.store(false);
  if (readerThread_) {
    // A reader stopping itself (from a consumer) cannot end while it waits.
    const DWORD waitMs = OnReaderThread() ? 0 : kStopWaitMs;
    if (WaitForSingleObject(readerThread_, waitMs) == WAIT_OBJECT_0) {
      CloseHandle(readerThread_);
    } else {
      // The thread did not end in time. Its handle is kept so that a later StartReader can close
      // it once it has ended, or the destructor can wait for it.
      forgottenThreads_.push_back(readerThread_);
    }
    readerThread_ = nullptr;
  }
  // The event is manual-reset and would stay signalled, letting the next reader run before its own
  // ReleaseStart.
  if (HANDLE start = startEvent_.load()) ResetEvent(start);
}

void CTSDataSrc::Shutdown() {
  CAutoLock lock(&controlLock_);
  if (HANDLE start = startEvent_.exchange(nullptr)) CloseHandle(start);
  StopReader();
  // Comes after the stop, yet a reader that outlived the wait does no harm to the queue pointers:
  // the new epoch makes its next TakeFromRing fail.
  ForgetQueue();
}

bool CTSDataSrc::HasReaderThread() {
  CAutoLock lock(&controlLock_);
  return readerThread_ != nullptr;
}

void CTSDataSrc::CloseEndedForgottenThreads() {
  std::erase_if(forgottenThreads_, [](HANDLE thread) {
    // A wait of zero only tests whether the thread has ended; running ones stay on the list.
    if (WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) return false;
    CloseHandle(thread);
    return true;
  });
}

unsigned CTSDataSrc::ReaderThread(void* argument) {
  std::unique_ptr<ReaderStart> start(static_cast<ReaderStart*>(argument));
  t_readerOf = start->source;
  start->source->RunReader(start->generation);
  t_readerOf = nullptr;
  return 0;
}

bool CTSDataSrc::KeepsRunning(DWORD generation) const {
  // Both tests are needed: the flag stops the current reader, while the generation stops an older
  // one after a restart has set the flag again.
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
  // The card was told to stream just before: 50 ms of a fast stream would
  // overflow the ring before the first look.
  DWORD interval = kBusySleepMs;
  {
    CAutoLock pass(&passLock_);
    packetsPerSecond_ = kRateUnknown;
    emptyMs_ = 0;
    lastIntervalMs_ = interval;
  }
  while (KeepsRunning(generation)) {
    Sleep(interval);
    interval = ReadPass(generation);
  }
}

// Runs one pass on the caller's thread under the current generation. passLock_ keeps it from
// mixing with the reader's pass, and with the run flag off it reads nothing.
DWORD CTSDataSrc::DrainQueue() { return ReadPass(readerGeneration_.load()); }

DWORD CTSDataSrc::ReadPass(DWORD generation) {
  CAutoLock pass(&passLock_);
  if (!bActive.load()) return IdleLocked();
  DWORD epoch, w, r, size, mappedSize;
  {
    CAutoLock ring(&ringLock_);
    auto* const header = reinterpret_cast<RingQueueHeader*>(pRingHeader.load());
    if (!header || !pRingData.load()) return IdleLocked();
    CountOverflowsLocked(header);
    epoch = queueEpoch_;
    w = Field(header->dwWriteOffset).load(std::memory_order_acquire);
    r = Field(header->dwReadOffset).load(std::memory_order_relaxed);
    size = Field(header->dwSize).load(std::memory_order_relaxed);
    mappedSize = mappedSize_;
  }
  // Offsets outside the data area would send the copy past its end; so would
  // a size grown since the area was mapped.
  const bool bad = w >= size || r >= size || size != mappedSize;
  NoteOffsets(bad, w, r, size, mappedSize);
  if (bad || !KeepsRunning(generation)) return IdleLocked();
  if (w == r) return EmptyLookLocked();
  ULONGLONG taken = 0;

  // At most two pieces: R up to W, or R to the end and the start up to W.
  const DWORD pieceStart[2] = {r, 0};
  const DWORD pieceLength[2] = {w > r ? w - r : size - r, w > r ? 0 : w};
  // At the pass's end, each pin that it brought something to hears of it;
  // waking the others would only cost them a look at nothing.
  struct PassEnd {
    CTSDataSrc* self;
    ~PassEnd() {
      self->dataPinBuffers_.SignalNews();
      for (DataSource* fed : {self->fedVideo_, self->fedAudio_}) {
        if (fed != nullptr && fed->CommitMovedSinceLastLook()) fed->Signal().Signal();
      }
    }
  } passEnd{this};
  for (int piece = 0; piece < 2; ++piece) {
    DWORD done = 0;
    const DWORD length = pieceLength[piece];
    while (done < length) {
      if (!KeepsRunning(generation)) return kBusySleepMs;
      DWORD take = length - done;
      if (take > kCopyBytes) take = kCopyBytes;
      // A remainder shorter than a packet is consumed without being dispatched.
      const DWORD whole = take < kTsPacketSize ? 0 : take - take % kTsPacketSize;
      if (whole != 0) take = whole;
      const DWORD end = pieceStart[piece] + done + take;
      if (!TakeFromRing(epoch, pieceStart[piece] + done, whole, end < size ? end : end - size)) return kBusySleepMs;
      done += take;
      if (whole == 0) continue;
      taken += whole / kTsPacketSize;
      packetsRead_.fetch_add(whole / kTsPacketSize, std::memory_order_relaxed);
      dispatcher_.Dispatch(copy_.get(), whole);
    }
  }
  return PaceLocked(taken);
}

DWORD CTSDataSrc::IdleLocked() {
  packetsPerSecond_ = 0;
  emptyMs_ = 0;
  return NextIntervalLocked(kIdleSleepMs, kIdleSleepMs);
}

DWORD CTSDataSrc::PaceLocked(ULONGLONG taken) {
  // The stream brought `taken` packets since the last pass that took any: the
  // next look comes when it has brought about kPassPackets, so that a pass
  // never hands a data pin more than a fifth of its buffer before the pin
  // hears of it.
  const ULONGLONG sinceLastData = emptyMs_ + lastIntervalMs_;
  emptyMs_ = 0;
  // One small take says little of a bursty stream's rate: a new figure moves
  // the rate a quarter of the way.
  const ULONGLONG rate = taken * 1000 / (sinceLastData != 0 ? sinceLastData : 1);
  packetsPerSecond_ =
      packetsPerSecond_ == 0 || packetsPerSecond_ == kRateUnknown ? rate : (rate + 3 * packetsPerSecond_) / 4;
  ULONGLONG interval = taken == 0 ? kBusySleepMs : sinceLastData * kPassPackets / taken;
  // For the same reason the pace slows down by doubling at most; it speeds up
  // at once.
  if (interval > 2ULL * lastIntervalMs_) interval = 2ULL * lastIntervalMs_;
  return NextIntervalLocked(interval, kBusySleepMs);
}

DWORD CTSDataSrc::EmptyLookLocked() {
  // The card writes in bursts (the simulated one at each PCR), so a flowing
  // stream is often found empty. The next look comes when, at the rate it
  // last came, it has brought half a data pin buffer: 47 ms at 81 Mbit/s, the
  // idle 50 near enough, but 6 ms at 650, where 50 ms would overflow the
  // ring. Nothing for more than 50 ms: the stream has stopped.
  emptyMs_ += lastIntervalMs_;
  if (packetsPerSecond_ == 0 || emptyMs_ > kIdleSleepMs) return IdleLocked();
  return NextIntervalLocked(
      packetsPerSecond_ == kRateUnknown ? kBusySleepMs : kBurstPackets * 1000 / packetsPerSecond_, kIdleSleepMs);
}

DWORD CTSDataSrc::NextIntervalLocked(ULONGLONG interval, DWORD longest) {
  if (interval > longest) interval = longest;
  if (interval < kFastSleepMs) interval = kFastSleepMs;
  lastIntervalMs_ = static_cast<DWORD>(interval);
  return lastIntervalMs_;
}

bool CTSDataSrc::TakeFromRing(DWORD epoch, DWORD from, DWORD bytes, DWORD nextRead) {
  CAutoLock ring(&ringLock_);
  // The same epoch means the queue ReadPass found is still set, so the pointers below are not null
  // and the offsets belong to it.
  if (queueEpoch_ != epoch) return false;
  auto* const header = reinterpret_cast<RingQueueHeader*>(pRingHeader.load());
  if (bytes != 0) std::memcpy(copy_.get(), pRingData.load() + from, bytes);
  // The bytes are in the copy: the card may reuse their room at once.
  Field(header->dwReadOffset).store(nextRead, std::memory_order_release);
  return true;
}

void CTSDataSrc::NoteOffsets(bool bad, DWORD write, DWORD read, DWORD size, DWORD mappedSize) {
  if (bad) ringBadOffsetPasses_.fetch_add(1, std::memory_order_relaxed);
  // The message is written when the state changes, not on each pass; the counter above still
  // counts every bad pass.
  if (bad == stalled_) return;
  stalled_ = bad;
  if (bad) {
    platform::DebugPrintf(
        "TS source: the card's ring queue stalls: write offset %u or read offset %u is not below its size %u,"
        " or the size is not the %u it was mapped with\n",
        static_cast<unsigned>(write), static_cast<unsigned>(read), static_cast<unsigned>(size),
        static_cast<unsigned>(mappedSize));
  } else {
    platform::DebugPrintf("TS source: the card's ring queue offsets are back in range; reading again\n");
  }
}

void CTSDataSrc::SetDataPin(LONG index, CAVSrcStream* pin) {
  // Stores the bare pointer without taking a reference; an index outside the range is ignored.
  if (index >= 0 && index < CDataPinInBuffers::kBufferCount) dataPins_[index].store(pin);
}

CAVSrcStream* CTSDataSrc::DataPin(LONG index) const {
  return index >= 0 && index < CDataPinInBuffers::kBufferCount ? dataPins_[index].load() : nullptr;
}

HRESULT CTSDataSrc::AddDataPid(WORD pid) {
  CAutoLock lock(&dataPinBuffers_.RoutingLock());
  if (dataPidCount_ > PidMap::kCapacity - 1) return E_FAIL;
  PidMap& map = dataPinBuffers_.Map();
  // A PID already in the map keeps its buffer, and the PID count does not change.
  if (map.Contains(pid)) return AVSRC_S_PID_ALREADY_MAPPED;
  LONG buffer = 0;
  while (buffer < CDataPinInBuffers::kBufferCount && dataPinBuffers_.IsEnabled(buffer)) ++buffer;
  if (buffer == CDataPinInBuffers::kBufferCount) return S_OK;  // taken without a route
  // Storage comes before the mapping, so a failed allocation leaves the map and the count
  // untouched.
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
    // S_OK also comes back when all buffers were in use and nothing was mapped; the lookup keeps
    // such a PID out of the list to undo.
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
  // Each removal takes the routing lock by itself, so other routing changes can come in between.
  for (LONG i = 0; i < count; ++i) RemoveDataPid(static_cast<WORD>(pids[i]));
  return S_OK;
}

LONG CTSDataSrc::DataPidCount() {
  CAutoLock lock(&dataPinBuffers_.RoutingLock());
  // Counts on its own, apart from the map: AddPinPids adds map entries without raising it, so the
  // two numbers can differ.
  return dataPidCount_;
}
