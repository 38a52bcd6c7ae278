// Writes a timeshift recording to its file on a thread of its own, so that
// the reader thread never waits for the disk: the reader appends packets to
// a bounded ring and publishes them once a piece. A ring that is full drops
// and counts what does not fit, and goes on dropping until half of it has
// been written, so that a disk slower than the stream leaves few, wide gaps
// in the recording rather than many narrow ones.
//
// Threads: one producer at a time (the reader, under the engine's record
// lock) calls Append and Publish; the writer thread runs from Start to Stop,
// which are called under that same lock; any thread may wait for what has
// been published (WaitWritten) and read the counts. lock_ guards published_,
// the stop flag and the failure, and wakes the writer and the waiters; the
// producer alone touches the ring from the writer's position (done_, atomic)
// on, the writer only what lies between done_ and published_. Positions are
// byte counts since construction and never go back.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/com/HResult.h"
#include "platform/win32/Handle.h"
#include "transport/TsPacket.h"

class CTimeshiftWriter {
 public:
  // About 0.3 s of a full 81 Mbit/s transponder.
  static constexpr DWORD kDefaultRingPackets = 16384;
  // The most one write hands the system, so that room comes back a bit at a time.
  static constexpr DWORD kMaxWritePackets = 2048;
  // WaitWritten without a bound.
  static constexpr DWORD kNoTimeout = ~0u;
  static_assert(kMaxWritePackets < kDefaultRingPackets, "a write takes a part of the ring");

  // Where the bytes go: the recording file, or a test's stand-in. Called on
  // the writer thread only. *written tells how many bytes reached the file,
  // also on failure.
  class Target {
   public:
    virtual HRESULT WriteRecording(const BYTE* bytes, DWORD count, DWORD* written) = 0;

   protected:
    ~Target() = default;
  };

  enum class Appended { kStored, kDropped, kGapBegins };

  explicit CTimeshiftWriter(Target* target, DWORD ringPackets = kDefaultRingPackets);
  ~CTimeshiftWriter();
  CTimeshiftWriter(const CTimeshiftWriter&) = delete;
  CTimeshiftWriter& operator=(const CTimeshiftWriter&) = delete;

  // A new recording: an empty ring (allocated on first use), no failure, and
  // a thread that writes from now on. E_OUTOFMEMORY when the ring or the
  // thread cannot be had, E_UNEXPECTED while a thread runs.
  HRESULT Start();
  // Waits until everything published is written or, after a failed write,
  // discarded; then the thread ends. Nothing when no thread runs.
  void Stop();

  // Producer: copies the packet into the ring, or drops and counts it.
  // kGapBegins is the first packet dropped after one that was stored (or at
  // the start): the recording misses packets from there on.
  Appended Append(const BYTE* packet);
  // Producer: what was appended goes to the writer thread now.
  void Publish();

  // Waits, at most timeoutMs, until everything published so far is written
  // or discarded; true when it is.
  bool WaitWritten(DWORD timeoutMs);
  // The first failed write of this recording (S_OK: none). Everything after
  // it is discarded and counted lost.
  HRESULT Failure() const;
  // Bytes of this recording that reached the file.
  ULONGLONG FileBytes() const { return fileBytes_.load(); }
  // Packets lost since construction: dropped for a full ring, or published
  // and never written because a write failed. Never reset.
  ULONGLONG LostPackets() const { return lostPackets_.load(std::memory_order_relaxed); }
  // Packets this recording lost, as LostPackets.
  ULONGLONG RecordingLostPackets() const { return recordingLost_.load(std::memory_order_relaxed); }
  bool Running() const { return thread_ != nullptr; }

 private:
  static unsigned ThreadMain(void* writer);
  void Run();
  void CountLost(ULONGLONG packets);

  Target* const target_;
  const DWORD ringBytes_;
  std::unique_ptr<BYTE[]> ring_;
  HANDLE thread_ = nullptr;  // the record lock

  // The producer's own: bytes appended and published, and whether the last packet was dropped.
  ULONGLONG appended_ = 0;
  ULONGLONG publishedByProducer_ = 0;
  bool dropping_ = false;

  mutable std::mutex lock_;
  std::condition_variable wake_;     // the writer: something published, or stop
  std::condition_variable moved_;    // the waiters: the writer moved on
  ULONGLONG published_ = 0;          // lock_
  bool stop_ = false;                // lock_
  HRESULT failure_ = S_OK;           // lock_
  // Bytes the writer is done with (written or discarded); the producer reads it for room.
  std::atomic<ULONGLONG> done_{0};
  std::atomic<ULONGLONG> fileBytes_{0};
  std::atomic<ULONGLONG> lostPackets_{0};
  std::atomic<ULONGLONG> recordingLost_{0};
};
