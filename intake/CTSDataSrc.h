// The transport-stream data source: owns the reader thread that drains the
// driver's ring queue into the dispatcher, the four data pin buffers and the
// automatic data PID path. Control calls (SetQueue .. Shutdown) come from
// application threads or the driver's removal notice and are serialised by
// controlLock_; one reader pass at a time holds passLock_; ringLock_ guards
// every touch of the ring (never held while a consumer runs), so that once
// ForgetQueue returns no reader reads or writes that ring again; the automatic
// path runs under the buffers' routing lock. Flags read by the reader and the
// loss counters (read by any thread) are atomic.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "avpath/DataSource.h"
#include "driver/NuboStreamRecords.h"
#include "intake/CDataPinInBuffers.h"
#include "intake/CPacketDispatcher.h"

class CAVSrcStream;

class CTSDataSrc : public DataSource {
 public:
  static constexpr DWORD kStartWaitMs = 100000;
  static constexpr DWORD kIdleSleepMs = 50;
  static constexpr DWORD kBusySleepMs = 10;
  // A stream fast enough to bring more than kPassPackets in 10 ms is looked at
  // sooner, down to every kFastSleepMs.
  static constexpr DWORD kFastSleepMs = 1;
  static constexpr ULONGLONG kPassPackets = 1024;
  // After an empty look, the next comes when the stream at its last rate has
  // brought this many: half a data pin buffer.
  static constexpr ULONGLONG kBurstPackets = 2560;
  static constexpr DWORD kStopWaitMs = 1000;
  // Packets copied out of the ring per hold of ringLock_.
  static constexpr DWORD kCopyPackets = 512;

  CTSDataSrc();
  // Waits for every reader thread, also one that StopReader gave up on; so it
  // must not run on one of them (the filter hands such a last release to
  // another thread).
  ~CTSDataSrc() override;

  // Clears the active flag and creates the start event when there is none.
  HRESULT Reset() override;
  // The data pins read their buffers directly: nothing to hand out here.
  HRESULT GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) override;
  // Returns at once; an empty data pin polls its buffer.
  HRESULT WaitForData(LONG dataPinIndex) override;

  // The driver's queue header and its data area (header + dwDataOffset).
  void SetQueue(RingQueueHeader* header, BYTE* data);
  // Waits for a pass that is copying out of the ring, takes the card's last
  // overflow count, and lets go of the ring: no pass touches it afterwards.
  void ForgetQueue();
  // Starts the reader (once the video pin, audio pin and timeshift controller
  // are set); S_FALSE when one is missing, E_OUTOFMEMORY (with a debug line)
  // when its event or thread cannot be made. Recreates the start event after
  // a Shutdown so that a reopened adapter streams again.
  HRESULT StartReader();
  void ReleaseStart();
  // Waits up to 1000 ms for the reader (not at all on the reader itself); one
  // that has not ended is forgotten here but still waited for by the destructor.
  void StopReader();
  void Shutdown();
  // Whether the calling thread is one of this source's reader threads.
  bool OnReaderThread() const;
  // For tests: the next `count` reader starts fail as if no thread could be made.
  void FailReaderStarts(int count) { failReaderStarts_.store(count); }

  // One pass of the reader over the queue (steps after the sleep); returns the
  // next sleep interval: 10 ms after a pass that found data (less, down to
  // 1 ms, when 10 ms bring more than kPassPackets); after an empty one, the
  // time in which the stream at its last rate brings kBurstPackets, at most
  // 50 ms, and 50 ms once it has brought nothing for more than 50 ms.
  // Reader thread.
  DWORD DrainQueue();
  // Held for each reader pass: while another thread holds it, no live packet
  // reaches a consumer (the A/V path resets its parsers under it).
  CCritSec& PassLock() { return passLock_; }

  // Loss counters, from construction on.
  // Whole packets the reader took out of the ring and dispatched.
  ULONGLONG PacketsRead() const { return packetsRead_.load(std::memory_order_relaxed); }
  // Packets the card dropped for a full ring, from its wrapping 32-bit count.
  ULONGLONG RingOverflows() const { return ringOverflows_.load(std::memory_order_relaxed); }
  // Passes that found the write or read offset at or past the ring's size.
  ULONGLONG RingBadOffsetPasses() const { return ringBadOffsetPasses_.load(std::memory_order_relaxed); }
  // Handles the whole packets of one piece; returns their byte count.
  DWORD Dispatch(const BYTE* data, DWORD length) { return dispatcher_.Dispatch(data, length); }

  void SetPacketCallback(PacketCallback callback) { dispatcher_.SetPacketCallback(callback); }
  void SetVideoPin(IPacketParser* pin) { dispatcher_.SetVideoParser(pin); }
  void SetAudioPin(IPacketParser* pin) { dispatcher_.SetAudioParser(pin); }
  // The A/V sources the dispatcher feeds through the pins' parsers: told,
  // with this one, at the end of every pass that took packets. Set once, at
  // construction.
  void SetFedSources(DataSource* video, DataSource* audio) {
    fedVideo_ = video;
    fedAudio_ = audio;
  }
  void SetTimeshiftCtrl(ITimeshiftPacketSink* timeshift) { dispatcher_.SetTimeshift(timeshift); }
  void SetMulticastCtrl(IPacketSender* multicast) { dispatcher_.SetMulticast(multicast); }
  // The data pin registered for a buffer index (set by the pin itself).
  void SetDataPin(LONG index, CAVSrcStream* pin);
  CAVSrcStream* DataPin(LONG index) const;

  CDataPinInBuffers& DataPinBuffers() { return dataPinBuffers_; }

  // The automatic path: one buffer per PID, the lowest free one.
  HRESULT AddDataPid(WORD pid);
  HRESULT AddDataPids(LONG count, const DWORD* pids);
  void RemoveDataPid(WORD pid);
  HRESULT RemoveDataPids(LONG count, const DWORD* pids);
  LONG DataPidCount();

  // Whether a reader thread is started and not yet stopped.
  bool HasReaderThread();

 private:
  struct ReaderStart;
  static unsigned ReaderThread(void* argument);
  void RunReader(DWORD generation);
  DWORD ReadPass(DWORD generation);
  // Under ringLock_, which it takes: copies `bytes` from the ring into copy_ and moves the read
  // offset to `nextRead`; false once the queue of `epoch` has been let go.
  bool TakeFromRing(DWORD epoch, DWORD from, DWORD bytes, DWORD nextRead) REQUIRES(passLock_);
  // Under ringLock_: adds the card's overflows since the last look.
  void CountOverflowsLocked(RingQueueHeader* header) REQUIRES(ringLock_);
  // Counts a pass over bad offsets and reports when a stall begins or ends.
  void NoteOffsets(bool bad, DWORD write, DWORD read, DWORD size, DWORD mappedSize) REQUIRES(passLock_);
  bool KeepsRunning(DWORD generation) const;
  // The interval after a pass that found nothing to take, or could not look.
  DWORD IdleLocked() REQUIRES(passLock_);
  // The interval after a pass that took `taken` packets.
  DWORD PaceLocked(ULONGLONG taken) REQUIRES(passLock_);
  // The interval after a pass that found the ring empty.
  DWORD EmptyLookLocked() REQUIRES(passLock_);
  // Keeps `interval`, between 1 ms and `longest`, as the last interval.
  DWORD NextIntervalLocked(ULONGLONG interval, DWORD longest) REQUIRES(passLock_);
  void CloseEndedForgottenThreads() REQUIRES(controlLock_);

  CDataPinInBuffers dataPinBuffers_;
  CPacketDispatcher dispatcher_{&dataPinBuffers_};
  LONG dataPidCount_ GUARDED_BY(dataPinBuffers_.RoutingLock()) = 0;

  CCritSec controlLock_;
  HANDLE readerThread_ GUARDED_BY(controlLock_) = nullptr;
  std::vector<HANDLE> forgottenThreads_ GUARDED_BY(controlLock_);
  std::atomic<HANDLE> startEvent_{nullptr};  // written under controlLock_
  HANDLE exitEvent_ = nullptr;               // wakes a forgotten reader for the destructor
  std::atomic<bool> runFlag_{true};
  // Each reader started gets its own number; an older, forgotten one ends
  // instead of draining the queue alongside its successor.
  std::atomic<DWORD> readerGeneration_{0};
  CCritSec passLock_;
  bool stalled_ GUARDED_BY(passLock_) = false;  // the last pass found bad offsets
  // The pace: the stream's rate as the last pass that took data saw it (0
  // once it stopped; unknown from the reader's start to its first data), the
  // intervals slept before the empty passes since that pass, and what the
  // last pass returned.
  static constexpr ULONGLONG kRateUnknown = ~0ULL;
  ULONGLONG packetsPerSecond_ GUARDED_BY(passLock_) = 0;
  DWORD emptyMs_ GUARDED_BY(passLock_) = 0;
  DWORD lastIntervalMs_ GUARDED_BY(passLock_) = kBusySleepMs;
  // Packets of one take from the ring, dispatched from here: a consumer never
  // holds a pointer into a ring that may be let go meanwhile. passLock_.
  std::unique_ptr<BYTE[]> copy_ GUARDED_BY(passLock_);

  DataSource* fedVideo_ = nullptr;  // set once before the reader starts
  DataSource* fedAudio_ = nullptr;
  CCritSec ringLock_;
  DWORD queueEpoch_ GUARDED_BY(ringLock_) = 0;    // moves at every SetQueue and ForgetQueue
  DWORD overflowSeen_ GUARDED_BY(ringLock_) = 0;  // the card's count at the last look
  DWORD mappedSize_ GUARDED_BY(ringLock_) = 0;    // the data area's size when the queue was handed over
  std::atomic<ULONGLONG> packetsRead_{0};
  std::atomic<ULONGLONG> ringOverflows_{0};
  std::atomic<ULONGLONG> ringBadOffsetPasses_{0};
  std::atomic<int> failReaderStarts_{0};

  std::atomic<CAVSrcStream*> dataPins_[CDataPinInBuffers::kBufferCount] = {};
};
