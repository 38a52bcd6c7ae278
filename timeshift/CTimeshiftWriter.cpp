/*
 * Carries packets from the producer to the target through a ring addressed by rising byte counts:
 * appended_ leads, published_ follows and done_ trails. Append only copies; Publish makes the
 * bytes visible to Run, which writes them in runs and advances done_, freeing room and releasing
 * waiters. After a failed write Run goes on consuming without writing, so neither Stop nor
 * WaitWritten hangs on it. Stop does not publish, so the last Append needs a Publish before it.
 */
#include "timeshift/CTimeshiftWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "platform/win32/Thread.h"

// The ring is a whole number of packets, which Append's unwrapped copy and Run's loss counts
// depend on.
CTimeshiftWriter::CTimeshiftWriter(Target* target, DWORD ringPackets)
    : target_(target), ringBytes_(ringPackets * kTsPacketSize) {}

CTimeshiftWriter::~CTimeshiftWriter() { Stop(); }

HRESULT CTimeshiftWriter::Start() {
  if (thread_ != nullptr) return E_UNEXPECTED;
  if (!ring_) ring_.reset(new (std::nothrow) BYTE[ringBytes_]);
  if (!ring_) return E_OUTOFMEMORY;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = false;
    failure_ = S_OK;
  }
  dropping_ = false;
  fileBytes_.store(0);
  recordingLost_.store(0, std::memory_order_relaxed);
  unsigned id = 0;
  const UINT_PTR thread = _beginthreadex(nullptr, 0, &CTimeshiftWriter::ThreadMain, this, 0, &id);
  // thread_ stays null here, so Stop does nothing and Start may be tried again.
  if (thread == 0) return E_OUTOFMEMORY;
  thread_ = reinterpret_cast<HANDLE>(thread);
  return S_OK;
}

void CTimeshiftWriter::Stop() {
  if (thread_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_ = true;
  }
  wake_.notify_one();
  // Waits without lock_, which the thread needs to finish its remaining runs.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

CTimeshiftWriter::Appended CTimeshiftWriter::Append(const BYTE* packet) {
  // The acquire pairs with Run's release store: space seen as free is no longer being read. In a
  // ring of 16384 packets, dropping starts with 16384 in use and ends at 8192 or fewer.
  const ULONGLONG used = appended_ - done_.load(std::memory_order_acquire);
  // Once full, nothing is taken until half the ring is free again.
  const bool room = ring_ && used + kTsPacketSize <= ringBytes_ && !(dropping_ && used > ringBytes_ / 2);
  if (!room) {
    CountLost(1);
    const bool first = !dropping_;
    dropping_ = true;
    return first ? Appended::kGapBegins : Appended::kDropped;
  }
  dropping_ = false;
  // The ring holds whole packets, so that one never wraps.
  std::memcpy(ring_.get() + appended_ % ringBytes_, packet, kTsPacketSize);
  appended_ += kTsPacketSize;
  return Appended::kStored;
}

void CTimeshiftWriter::Publish() {
  if (appended_ == publishedByProducer_) return;
  publishedByProducer_ = appended_;
  {
    std::lock_guard<std::mutex> lock(lock_);
    published_ = appended_;
  }
  wake_.notify_one();
}

bool CTimeshiftWriter::WaitWritten(DWORD timeoutMs) {
  std::unique_lock<std::mutex> lock(lock_);
  // Fixed on entry, so packets published during the wait do not prolong it.
  const ULONGLONG target = published_;
  const auto reached = [&] { return done_.load(std::memory_order_relaxed) >= target; };
  if (timeoutMs == kNoTimeout) {
    moved_.wait(lock, reached);
    return true;
  }
  return moved_.wait_for(lock, std::chrono::milliseconds(timeoutMs), reached);
}

HRESULT CTimeshiftWriter::Failure() const {
  std::lock_guard<std::mutex> lock(lock_);
  return failure_;
}

void CTimeshiftWriter::CountLost(ULONGLONG packets) {
  lostPackets_.fetch_add(packets, std::memory_order_relaxed);
  recordingLost_.fetch_add(packets, std::memory_order_relaxed);
}

unsigned CTimeshiftWriter::ThreadMain(void* writer) {
  static_cast<CTimeshiftWriter*>(writer)->Run();
  return 0;
}

void CTimeshiftWriter::Run() {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || published_ != done_.load(std::memory_order_relaxed); });
    const ULONGLONG from = done_.load(std::memory_order_relaxed);
    const ULONGLONG to = published_;
    // A stop ends the thread only once everything published is done with.
    if (from == to) return;
    const bool failed = FAILED(failure_);
    // Released for the write, so that a slow disk does not block the producer in Publish.
    lock.unlock();
    const ULONGLONG offset = from % ringBytes_;
    // With 3000 packets published from slot 16000 of 16384, the runs are 384 up to the ring's end,
    // then 2048, then 568.
    const DWORD run = static_cast<DWORD>(
        std::min<ULONGLONG>({to - from, ringBytes_ - offset, ULONGLONG{kMaxWritePackets} * kTsPacketSize}));
    HRESULT hr = S_OK;
    if (failed) {
      CountLost(run / kTsPacketSize);
    } else {
      DWORD written = 0;
      hr = target_->WriteRecording(ring_.get() + offset, run, &written);
      // Capped so that the loss below cannot go negative: with three and a half of ten packets
      // written, 10 - 3 = 7 are lost.
      written = std::min(written, run);
      fileBytes_.fetch_add(written);
      // A packet cut short by the failure is one the file does not hold whole.
      if (FAILED(hr)) CountLost(run / kTsPacketSize - written / kTsPacketSize);
    }
    lock.lock();
    // Set once at most, since later runs skip the write; stored before done_ moves, so a released
    // waiter finds it in Failure.
    if (FAILED(hr)) failure_ = hr;
    done_.store(from + run, std::memory_order_release);
    moved_.notify_all();
  }
}
