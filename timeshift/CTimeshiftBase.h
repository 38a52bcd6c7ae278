// The timeshift engine: records every received packet into the timeshift
// file and, while holding, feeds the A/V pins and data pin buffers from that
// file instead of from live reception, paced by the reference pin's queue.
//
// Threads: application threads call the control methods and the filter's
// state hooks (the hooks under the filter's state lock); the reader thread
// calls RecordPacket for each packet of a piece, FlushRecording at its end
// and then IsHolding; the recording's writer thread (CTimeshiftWriter, one
// while a recording runs) writes the file; the playback thread (at most one)
// reads the file and feeds the pins; the A/V pins' workers tell the times
// of the samples they deliver. Playback keeps to the reference queue's fill
// rule and, once that pin delivers, feeds at most kLeadTicks ahead of the
// delivered time, so that what is shown is never far from what is fed:
// behind live and seeks are measured from the delivered time through the
// recording's index.
//
// The flags are atomics; each file object serialises its own operations;
// recordLock_ is held by the reader from the first packet of a piece to its
// FlushRecording (once a piece: the locks the reader took for every packet
// were a fifth of its time on a full transponder), and guards
// what the reader hands the writer, the writer's start and stop, and every
// change of holding: the reader decides each piece's way under it, so a
// packet is played from the file or delivered live, never neither and never
// both. The writer thread takes no engine lock but the recording file's
// own, so that a stop may wait for it under any of them. namesLock_
// guards the names and the last failures; controlLock_ serialises beginning
// and ending playback and guards the thread handle (never held by the
// playback thread, which may be stopping the graph); restartLock_ lets one
// graph restart run at a time. Order: filter state lock -> controlLock_ ->
// recordLock_ -> namesLock_ -> a file's lock; the writer's own lock comes
// after recordLock_ with nothing under it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "avpath/AvQueue.h"
#include "avpath/CPesPacketParser.h"
#include "include/AVSrcTypes.h"
#include "include/IVexlorMPEG2TimeshiftCtrl.h"
#include "intake/CDataPinInBuffers.h"
#include "intake/PacketConsumers.h"
#include "platform/media/GraphInterfaces.h"
#include "platform/win32/CriticalSection.h"
#include "timeshift/CTimeShiftRecFile.h"
#include "timeshift/CTimeshiftIndex.h"
#include "timeshift/CTimeshiftWriter.h"
#include "transport/TsPacket.h"

class CTimeshiftBase : public ITimeshiftPacketSink, protected CTimeshiftWriter::Target {
 public:
  static constexpr DWORD kReadPackets = 1000;
  static constexpr DWORD kReadBytes = kReadPackets * kTsPacketSize;
  // How long an application's call waits for the recording to reach the
  // file before it reads the file's size or plays it.
  static constexpr DWORD kWriteWaitMs = 1000;
  // How long playback at the end of the file waits for the writer before it
  // reads again (the reader is not held meanwhile).
  static constexpr DWORD kHandoverWriteWaitMs = 20;
  // A seek target meaning the end of the file: back to live.
  static constexpr ULONGLONG kSeekToLive = ~0ull;
  // Free shares (percent) of the reference queue: a pump starts at the first, stops below the second.
  static constexpr LONG kPumpStartShare = 50;
  static constexpr LONG kPumpStopShare = 20;
  static constexpr DWORD kRoomWaitMs = 1;
  static constexpr DWORD kPausedWaitMs = 10;
  static constexpr DWORD kEndPlaybackWaitMs = 1000;
  // How long playback waits for the reader to finish the live packet it may
  // be parsing when holding begins; a parse takes microseconds, and a reader
  // that brings no packet for this long is idle.
  static constexpr DWORD kHandoverWaitMs = 200;
  // Playback feeds at most this far (90 kHz) ahead of the delivered picture,
  // unless the pin has delivered nothing for kQuietDeliveryMs.
  static constexpr LONGLONG kLeadTicks = CTimeshiftIndex::kSecond;
  static constexpr DWORD kQuietDeliveryMs = 2000;
  static constexpr const WCHAR* kDefaultName = CTimeShiftRecFile::kDefaultFileName;

  // One A/V pin as playback feeds it: its packet entry, its parser and the
  // queue that parser fills.
  struct PlaybackPin {
    IPacketParser* entry = nullptr;
    CPesPacketParser* parser = nullptr;
    const AvQueue* queue = nullptr;
  };

  // What the engine needs of the filter it works in.
  class Owner {
   public:
    // The graph the filter is in, or null.
    virtual IFilterGraph* TimeshiftGraph() = 0;
    // Set around the graph's stop and run of a restart.
    virtual void SetRestartInProgress(bool restarting) = 0;

   protected:
    ~Owner() = default;
  };

  // How a recording ended by a failed write: the file's name as the system
  // knows it, the bytes recorded before and the write's result.
  struct WriteFailure {
    HRESULT result = S_OK;  // S_OK: none yet
    std::u16string name;
    ULONGLONG recordedBytes = 0;
  };
  // Why the last recording that could not begin did not.
  struct StartFailure {
    HRESULT result = S_OK;  // S_OK: none yet
    std::u16string name;
  };
  // New recordings of the default name try this many fresh names.
  static constexpr unsigned kDefaultNameAttempts = 16;

  CTimeshiftBase();
  virtual ~CTimeshiftBase();
  CTimeshiftBase(const CTimeshiftBase&) = delete;
  CTimeshiftBase& operator=(const CTimeshiftBase&) = delete;

  // Ends playback and recording and waits for the playback thread, however
  // long it takes; the owner calls it before its pins and buffers go.
  void Shutdown();
  // Set once by the filter's constructor, before any other call.
  void SetOwner(Owner* owner, PlaybackPin video, PlaybackPin audio, CDataPinInBuffers* dataPins);

  // The dispatcher's entries (reader thread). The first packet of a piece
  // takes recordLock_ and decides the piece's way; the packets go to the
  // writer's ring, and what does not fit is lost to the recording, counted
  // and its place noted in the index. IsHolding answers for the piece last
  // recorded, so that a packet is either delivered live or played from the
  // file, and a recording begun for a pause starts with the first piece held
  // back. A failed write, found at a piece's start, ends the recording at
  // FlushRecording, without recordLock_ (it may restart the graph).
  STDMETHODIMP RecordPacket(WORD pid, const BYTE* packet, PacketPiece* piece) override;
  STDMETHODIMP FlushRecording(PacketPiece* piece) override;
  STDMETHODIMP IsHolding() override;

  // The filter's state hooks: Stop, Pause from Running, Run from Paused.
  void OnFilterStop();
  void OnFilterPause();
  void OnFilterRun();

  // Stops and runs the graph with the restart flag set, only while holding;
  // the filter's own state changes on this thread then skip the hooks.
  void RestartGraph();
  // Whether a restart runs now on a thread other than the calling one: the
  // caller's state change is then the application's own.
  bool RestartsOnOtherThread() const;
  // True when the calling thread restarts the graph for a playback that has
  // been ended meanwhile: the restart must not run the graph again.
  bool RestartMustNotRun() const;

  // A/V pin workers: the PTS (low 32 bits) of a sample the pin delivers.
  void SampleDelivered(bool video, DWORD pts);
  // How far the shown picture is behind live, in 100-ns units; -1 when not
  // known (no recording, or nothing shown of it yet).
  LONGLONG BehindLive() const;
  // The file offset of the shown picture; 0 when not known.
  ULONGLONG ShownOffset() const;
  // Where a seek of `fromShown` 100-ns units from the shown picture lands in
  // the file: S_OK with *offset, S_FALSE when at or past live, E_FAIL when
  // nothing is recorded.
  HRESULT SeekOffset(LONGLONG fromShown, ULONGLONG* offset) const;

  // Packets recordings lost since construction: the writer fell behind, or
  // a write failed with them unwritten. Never reset; any thread.
  ULONGLONG DroppedPackets() const { return writer_.LostPackets(); }
  // Packets the current or last recording lost, as DroppedPackets.
  ULONGLONG RecordingLostPackets() const { return writer_.RecordingLostPackets(); }

  // The last write failure, and the last recording that could not begin, for an application to report.
  WriteFailure LastWriteFailure() const;
  StartFailure LastStartFailure() const;
  // The file of the current or last recording as the system names it (the
  // default name becomes a file of its own for each recording); before the
  // first, with the default name, the folder those files go to, ending in
  // '/'; else empty.
  std::u16string RecordingFileName() const;

  // State, for the filter and tests.
  bool Enabled() const { return enabled_.load(); }
  bool Recording() const { return recording_.load(); }
  bool Holding() const { return holding_.load(); }
  bool Playing() const { return playing_.load(); }
  // Whether a playback thread has been started and not yet reaped.
  bool HasPlaybackThread();

 protected:
  // A failure is kept for the application and told (event 2).
  HRESULT BeginRecording();
  // Waits for everything recorded to reach the file (or be counted lost),
  // ends the writer, closes the file and ends the recording; a write that
  // failed and was not yet told is noted and told (event 1).
  void EndRecording();
  // recordLock_: as EndRecording; true when a failed write is to be told.
  bool EndRecordingLocked();
  // Waits, at most kWriteWaitMs, for what has been recorded to reach the
  // file, for a reader of the file on another thread; a failure is left for
  // the reader's next piece to report.
  void WaitRecordingWritten();
  // Writer thread: the recording file's write. Virtual for tests that hold the disk up.
  HRESULT WriteRecording(const BYTE* bytes, DWORD count, DWORD* written) override;
  HRESULT BeginPlayback();
  void EndPlayback();

  // Live packets no longer reach the pins from the next packet on, which is
  // where a pause's playback starts; a seek left over from an earlier
  // playback is dropped. The reader's packet in progress is waited for by
  // the playback thread. The second is for callers holding recordLock_.
  void BeginHolding();
  void BeginHoldingLocked();
  // The free share of the reference pin's queue: the video pin's, or the
  // audio pin's while the video pin has no PID.
  LONG ReferenceFreeShare() const;

  CTimeShiftRecFile recordFile_;
  CTimeShiftRecFile playFile_;

  std::atomic<bool> seekPending_{false};
  std::atomic<ULONGLONG> seekTarget_{0};
  std::atomic<bool> enabled_{false};
  std::atomic<bool> recording_{false};
  std::atomic<bool> holding_{false};
  std::atomic<bool> recordWhileRunning_{false};
  std::atomic<bool> deleteOnStop_{true};
  std::atomic<bool> explicitRecording_{false};
  std::atomic<bool> playing_{false};
  std::atomic<bool> playbackEnded_{false};
  std::atomic<bool> pauseRequested_{false};
  std::atomic<TimeshiftCallback> callback_{nullptr};

  // Names of kTimeshiftNameUnits units, the terminator included; namesLock_.
  mutable std::mutex namesLock_;
  WCHAR recordingName_[kTimeshiftNameUnits] = {};
  WCHAR playbackName_[kTimeshiftNameUnits] = {};
  WCHAR configuredName_[kTimeshiftNameUnits] = {};
  WriteFailure writeFailure_;  // namesLock_

  CCritSec controlLock_;
  std::mutex recordLock_;

 private:
  static unsigned PlaybackThread(void* start);
  void RunPlayback(DWORD generation);
  void PumpPlayback();
  void ApplySeek();
  // Returns the pins to live (playback thread, while recording): true when
  // every packet held back up to `played` bytes (kSkipRest: whatever was
  // held) has been fed and from the next one on the reader delivers live;
  // false when more was recorded meanwhile, or a pause or seek came first.
  static constexpr ULONGLONG kSkipRest = ~0ull;
  bool HandOverToLive(ULONGLONG played);
  // The playback file's position; kUnknownPosition when it cannot be told.
  ULONGLONG PlayedBytes();
  // Waits, at most kEndPlaybackWaitMs, for a playback thread that has been
  // told to end or has ended itself; controlLock_.
  void WaitForPlaybackThreadLocked() REQUIRES(controlLock_);
  void NoteStartFailure(HRESULT hr, const WCHAR* name);
  void WaitForLiveHandover();
  // Feeds one packet read at `offset`; true when it carried the reference PID's PTS.
  bool FeedPacket(const BYTE* packet, ULONGLONG offset);
  // Reads the next 1000 packets into the buffer; false when the read failed (playback ends).
  bool ReadPiece();
  // Playback reaches a place where the recording lost packets: the parsers
  // start over, so that no PES packet is made of the two sides of the gap.
  void PassGap(ULONGLONG offset);
  void ClearParsers();
  // The buffer's last, short read has been fed: back to live, or the end.
  void EndOfData();
  // Playback has fed kLeadTicks more than the pin has delivered.
  bool LeadReached() const;
  // After a seek: nothing is known of the shown picture until the first fed time.
  void ForgetShown();
  WORD ReferencePid() const;
  bool VideoIsReference() const;
  void Notify(ULONG event);
  // recordLock_: the first failure of a recording: keeps it for the
  // application; false when it was noted already or the recording has ended.
  bool NoteWriteFailureLocked(HRESULT hr);
  // The reader's first packet of a piece: takes recordLock_, decides the
  // piece's way and whether its packets are recorded.
  void BeginRecordPiece(PacketPiece* piece);
  // recordLock_: the debug line of a recording's first lost packets.
  void NoteFirstLossLocked();
  std::string RecordingFileForLog() const;
  // Without recordLock_: the event, back to live, the end of the recording.
  void EndFailedRecording();
  bool IsCurrent(DWORD generation) const { return playbackGeneration_.load() == generation; }
  // Reaps an ended playback thread; controlLock_.
  void ReapPlaybackThreadLocked() REQUIRES(controlLock_);

  Owner* owner_ = nullptr;
  PlaybackPin video_;
  PlaybackPin audio_;
  CDataPinInBuffers* dataPins_ = nullptr;
  std::unique_ptr<BYTE[]> readBuffer_;  // playback thread

  HANDLE playbackThread_ GUARDED_BY(controlLock_) = nullptr;
  DWORD playbackThreadId_ GUARDED_BY(controlLock_) = 0;
  // Moves on at every begin and end of playback; a thread that is no longer
  // current leaves the engine's state alone when it finally ends.
  std::atomic<DWORD> playbackGeneration_{0};

  // The reader's side of holding: pieces seen, the holding it decided for the
  // last one, and the recorded size at the first piece held back.
  static constexpr ULONGLONG kUnknownPosition = ~0ull;
  std::atomic<ULONGLONG> piecesSeen_{0};
  std::atomic<ULONGLONG> holdMark_{0};
  std::atomic<bool> pieceHeld_{false};
  // Bytes recorded: in the file, or in the writer's ring on their way there;
  // a lost packet takes no place.
  std::atomic<ULONGLONG> recordedBytes_{0};
  CTimeshiftWriter writer_{this};
  // The reader's piece in progress (recordLock_): its packets are recorded,
  // the reference PID it notes times of, and a write failure it found.
  bool pieceRecorded_ = false;
  WORD pieceReferencePid_ = kNullPid;
  bool pieceFoundFailure_ = false;
  // recordLock_: this recording's failure has been noted; it has lost packets.
  bool failureNoted_ = false;
  bool lossNoted_ = false;
  std::atomic<ULONGLONG> pausePoint_{kUnknownPosition};
  // Set when playback of a pause should start at the pause point.
  std::atomic<bool> startAtPausePoint_{false};
  // The application's last state change was a pause: a playback begun by a
  // seek meanwhile starts paused.
  std::atomic<bool> appPaused_{false};
  // Playback thread: the pins went back to live through HandOverToLive.
  bool handedOver_ = false;
  // Playback thread: the packets of the last read, how many are fed, where
  // the read began and whether it was short (the end of the file then), and
  // the next place where the recording lost packets.
  DWORD bufferedPackets_ = 0;
  DWORD bufferCursor_ = 0;
  ULONGLONG bufferOffset_ = 0;
  bool lastReadShort_ = false;
  ULONGLONG nextGap_ = CTimeshiftIndex::kNoGap;

  CTimeshiftIndex index_;
  // The reference PID's last PTS fed and its time on the index's time line
  // (-1: none since the last seek); the shown picture's time (-1: unknown),
  // when it was last told, and whether the next fed time stands for it.
  std::atomic<DWORD> fedPts_{0};
  std::atomic<LONGLONG> fedTime_{-1};
  std::atomic<LONGLONG> shownTime_{-1};
  std::atomic<ULONGLONG> shownTick_{0};
  std::atomic<bool> shownFromFeed_{false};
  StartFailure startFailure_;  // namesLock_
  std::u16string recordingFile_;  // namesLock_

  std::mutex restartLock_;
  std::atomic<DWORD> restartThread_{0};  // thread id of a running restart, 0 when none
  std::atomic<DWORD> restartGeneration_{0};
};
