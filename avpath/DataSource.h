// Abstract base of the filter's three data sources (video, audio, transport
// stream). Holds the fields all three share: the read lock that a pin worker
// holds for a whole GetData, the queue lock, the A/V sources' timeline, the
// active and held flags and, for the TS source, the adapter handle and
// ring-queue addresses. bActive, bHeld, adapterHandle and the ring addresses
// are written by application threads and read by the reader and worker
// threads without a lock; everything else belongs to the thread that holds
// readLock (the timeline: to the pin worker, see SampleTimeline).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "avpath/AvQueue.h"
#include "avpath/AvStartState.h"
#include "avpath/DataSignal.h"
#include "avpath/PesTimestamps.h"
#include "avpath/SampleTimeline.h"
#include "platform/com/HResult.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/WinTypes.h"

class DataSource {
 public:
  DataSource() = default;
  // An A/V source: its embedded queue and the filter's shared start state.
  DataSource(AvQueue* avQueue, AvStartState* avStartState, bool video)
      : queue(avQueue), startState(avStartState), timeline_(avStartState, video) {}
  virtual ~DataSource() = default;
  DataSource(const DataSource&) = delete;
  DataSource& operator=(const DataSource&) = delete;

  // Restarts the timeline, re-arms the first-packet start check and sets the
  // shared base time stamp to not set, with media time 0 again. Takes
  // readLock. Returns S_OK.
  virtual HRESULT Reset();
  // While held, GetData hands out nothing and leaves the queue as it is (the
  // formats of a new stream are being detected from it). Holding takes
  // readLock, so that no GetData runs on across it; letting go takes none.
  // Application threads.
  void Hold(bool held);
  bool Held() const { return bHeld.load(std::memory_order_acquire); }
  // Hands out the payload (without PES header) of the next packet: on entry
  // *length is the destination's capacity, on return the bytes copied, and
  // *timestamps describes the packet. S_OK when a packet was copied, S_FALSE
  // (length 0) when there was nothing to hand out; a capacity of 0 copies
  // nothing (video S_FALSE, audio S_OK). Pin worker thread, under readLock.
  virtual HRESULT GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) = 0;
  // Called by a data pin after an empty fill; dataPinIndex is 0..3.
  virtual HRESULT WaitForData(LONG dataPinIndex) = 0;

  // The A/V pin's news of data: the reader signals it at the end of a pass
  // after which the queue's commit point moved.
  DataSignal& Signal() { return signal_; }
  // Whether the queue's commit point moved since the last call. Reader thread.
  bool CommitMovedSinceLastLook();

  // Where a time-stamped packet lies in media time (SampleTimeline). Pin
  // worker thread of this source.
  SamplePlacement PlaceSample(const PesTimestamps& timestamps) { return timeline_.Place(timestamps); }
  // Media time in 100-ns units of a 90 kHz PTS (below 2^32) on the shared
  // base, placed as a packet just taken.
  REFERENCE_TIME ToReferenceTime(LONGLONG pts);
  // Whether more than threshold committed bytes wait in the queue (the A/V
  // data wait). Takes readLock, then queueLock. False without a queue.
  bool HasCommittedMoreThan(LONG threshold);

  CCritSec readLock;                  // held for a whole GetData
  AvQueue* queue = nullptr;           // A/V: the embedded queue; TS: none
  std::atomic<BYTE> bActive{0};       // in use; while clear the reader does not wait for the writer
  std::atomic<bool> bHeld{false};     // GetData hands out nothing (Hold)
  BYTE bFirstPacket GUARDED_BY(readLock) = 1;  // the next packet taken runs the start check
  CCritSec queueLock;                 // video snapshot and consume; the fill query
  AvStartState* startState = nullptr; // A/V: shared with the other A/V source; TS: none

  // Start-code tests on four bytes read big-endian.
  static bool IsVideoStart(DWORD code) { return (code & 0xFFFFFFE0) == 0x000001E0; }
  static bool IsAudioStart(DWORD code) { return code == 0x000001BD || (code & 0xFFFFFFC0) == 0x000001C0; }
  static bool IsPrivateStreamEnd(DWORD code) { return (code & 0xFFFFFFBD) == 0x000001BD; }
  using StartCodeTest = bool (*)(DWORD code);
  // Position of the first of count bytes from position from in q where four
  // bytes pass test, or -1.
  static LONG FindStartCode(const AvQueue& q, LONG from, LONG count, StartCodeTest test);
  // Time stamps of the PES packet at t whose header is headerSize bytes long;
  // fields the header is too short for count as absent.
  static void ExtractTimestamps(const AvQueue& q, LONG t, LONG headerSize, PesTimestamps* timestamps);

  // Transport-stream side, set through the adapter connection.
  std::atomic<LONG> adapterHandle{-1};      // copy of the filter's adapter handle
  std::atomic<BYTE*> pRingHeader{nullptr};  // driver's ring-queue header, or null
  std::atomic<BYTE*> pRingData{nullptr};    // its data area, or null

 private:
  DataSignal signal_;
  LONG commitLooked_ = 0;  // the reader, under its pass lock
  SampleTimeline timeline_{nullptr, false};

 protected:
  // The start check of an A/V source: true to hand the packet out, false to
  // drop it. Called under readLock for the first packet since a reset.
  using StartCheck = bool (*)(DataSource& source, const PesTimestamps& timestamps);
  // The GetData of both A/V sources; video also takes queueLock around the
  // queue snapshot and update, and handles the discontinuity mark.
  HRESULT TakePesPacket(bool video, StartCheck startCheck, BYTE* destination, LONG* length,
                        PesTimestamps* timestamps);
};
