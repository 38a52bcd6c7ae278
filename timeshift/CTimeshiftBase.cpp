#include "timeshift/CTimeshiftBase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "transport/TsPacket.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/ErrorText.h"
#include "platform/win32/Thread.h"
#include "platform/win32/Time.h"
#include "platform/win32/WinError.h"
#include "timeshift/TimeshiftDefaultPath.h"

namespace {

// Argument of a new playback thread. BeginPlayback allocates it and PlaybackThread frees it after
// copying; if the thread cannot be started, BeginPlayback frees it instead.
struct PlaybackStart {
  CTimeshiftBase* engine;
  DWORD generation;
};

void CopyName(WCHAR (&to)[kTimeshiftNameUnits], const WCHAR (&from)[kTimeshiftNameUnits]) {
  std::memcpy(to, from, sizeof to);
}

// A file name for a debug line.
std::string Narrow(const WCHAR* name) {
  char narrow[4 * kTimeshiftNameUnits] = "?";
  WideCharToMultiByte(CP_UTF8, 0, name, -1, narrow, sizeof narrow, nullptr, nullptr);
  return narrow;
}

}  // namespace

CTimeshiftBase::CTimeshiftBase() : readBuffer_(new (std::nothrow) BYTE[kReadBytes]) {
  std::memcpy(configuredName_, kDefaultName, (std::char_traits<WCHAR>::length(kDefaultName) + 1) * sizeof(WCHAR));
}

CTimeshiftBase::~CTimeshiftBase() { Shutdown(); }

void CTimeshiftBase::Shutdown() {
  HANDLE thread = nullptr;
  {
    CAutoLock control(&controlLock_);
    playbackGeneration_.fetch_add(1);
    playing_.store(false);
    thread = playbackThread_;
    playbackThread_ = nullptr;
  }
  // Nothing may outlive the engine: wait for as long as the thread takes.
  if (thread != nullptr) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  {
    // The reader may still bring packets: from here on they are not recorded.
    std::lock_guard<std::mutex> record(recordLock_);
    writer_.Stop();
    recording_.store(false);
  }
  playFile_.FileClose();
  recordFile_.FileClose();
}

void CTimeshiftBase::SetOwner(Owner* owner, PlaybackPin video, PlaybackPin audio, CDataPinInBuffers* dataPins) {
  owner_ = owner;
  video_ = video;
  audio_ = audio;
  dataPins_ = dataPins;
}

void CTimeshiftBase::BeginRecordPiece(PacketPiece* piece) {
  recordLock_.lock();
  piece->held = true;
  piecesSeen_.fetch_add(1);
  // Decided once a piece, under the lock holding changes under: the piece
  // goes live or to the file, never lost between the two.
  pieceHeld_.store(holding_.load(), std::memory_order_relaxed);
  pieceRecorded_ = recording_.load();
  pieceFoundFailure_ = false;
  if (!pieceRecorded_) return;
  if (const HRESULT failure = writer_.Failure(); FAILED(failure)) {
    // The recording ends with this piece, which goes live, unless playback still holds.
    pieceRecorded_ = false;
    pieceFoundFailure_ = NoteWriteFailureLocked(failure);
    return;
  }
  pieceReferencePid_ = ReferencePid();
}

STDMETHODIMP CTimeshiftBase::RecordPacket(WORD pid, const BYTE* packet, PacketPiece* piece) {
  if (!piece->held) BeginRecordPiece(piece);
  if (!pieceRecorded_) return S_FALSE;
  const ULONGLONG offset = recordedBytes_.load(std::memory_order_relaxed);
  switch (writer_.Append(packet)) {
    case CTimeshiftWriter::Appended::kStored: {
      DWORD pts = 0;
      bool sequenceHeader = false;
      if (pid == pieceReferencePid_ && CTimeshiftIndex::PesStartPts(packet, &pts, &sequenceHeader))
        index_.Note(pts, offset, sequenceHeader);
      recordedBytes_.store(offset + kTsPacketSize);
      return S_OK;
    }
    case CTimeshiftWriter::Appended::kGapBegins:
      index_.NoteGap(offset);
      NoteFirstLossLocked();
      return S_FALSE;
    case CTimeshiftWriter::Appended::kDropped:
      break;
  }
  return S_FALSE;
}

STDMETHODIMP CTimeshiftBase::FlushRecording(PacketPiece* piece) {
  if (!piece->held) return S_OK;
  if (pieceRecorded_) writer_.Publish();
  const bool failed = pieceFoundFailure_;
  piece->held = false;
  recordLock_.unlock();
  if (!failed) return S_OK;
  EndFailedRecording();
  // Not in the file: this piece goes live, unless playback still holds.
  pieceHeld_.store(holding_.load(), std::memory_order_relaxed);
  return S_FALSE;
}

void CTimeshiftBase::WaitRecordingWritten() {
  if (recording_.load()) writer_.WaitWritten(kWriteWaitMs);
}

HRESULT CTimeshiftBase::WriteRecording(const BYTE* bytes, DWORD count, DWORD* written) {
  return recordFile_.FileWrite(bytes, count, written);
}

std::string CTimeshiftBase::RecordingFileForLog() const {
  std::lock_guard<std::mutex> names(namesLock_);
  return Narrow(recordingFile_.c_str());
}

void CTimeshiftBase::NoteFirstLossLocked() {
  if (lossNoted_) return;
  lossNoted_ = true;
  platform::DebugPrintf("Timeshift: recording to %s loses packets after %llu bytes: the disk is slower than the "
                        "stream\n",
                        RecordingFileForLog().c_str(), static_cast<unsigned long long>(recordedBytes_.load()));
}

bool CTimeshiftBase::NoteWriteFailureLocked(HRESULT hr) {
  // Only the first failure of a recording ends it; what it could not write is lost.
  if (!recording_.load() || failureNoted_) return false;
  failureNoted_ = true;
  const ULONGLONG fileBytes = writer_.FileBytes();
  recordedBytes_.store(fileBytes);
  std::u16string name;
  {
    std::lock_guard<std::mutex> names(namesLock_);
    name = recordingName_;
    writeFailure_ = WriteFailure{hr, name, fileBytes};
  }
  const char* reason = platform::HResultErrorText(hr);
  platform::DebugPrintf("Timeshift: recording to %s stopped after %llu bytes: %s (0x%08X)\n",
                        Narrow(name.c_str()).c_str(), static_cast<unsigned long long>(fileBytes),
                        reason ? reason : "write failed",
                        static_cast<unsigned>(hr));
  return true;
}

void CTimeshiftBase::EndFailedRecording() {
  Notify(kTimeshiftRecordingFailed);
  // Holding without playback means the graph is paused with nothing to feed it, so it goes back to
  // live. RestartGraph does nothing unless holding_ is set, so the flag is cleared afterwards.
  // With playback under way, holding stays and the thread plays out what the file has.
  if (!playing_.load() && holding_.load()) {
    RestartGraph();
    holding_.store(false);
  }
  EndRecording();
}

STDMETHODIMP CTimeshiftBase::IsHolding() { return pieceHeld_.load(std::memory_order_relaxed) ? S_OK : S_FALSE; }

HRESULT CTimeshiftBase::BeginRecording() {
  if (owner_ == nullptr) return E_FAIL;
  WCHAR name[kTimeshiftNameUnits];
  {
    std::lock_guard<std::mutex> names(namesLock_);
    CopyName(name, recordingName_);
  }
  // The default name stands for a file of this recording's own in the user's private folder.
  const bool fresh = std::u16string_view(name) == kDefaultName;
  HRESULT hr = recordFile_.SetMode(CTimeShiftRecFile::kModeReadWrite);
  for (unsigned attempt = 1; SUCCEEDED(hr); ++attempt) {
    if (fresh) {
      char path[kTimeshiftNameUnits];
      const DWORD error = NewDefaultTimeshiftPath(path, sizeof path);
      if (error != ERROR_SUCCESS) {
        hr = HRESULT_FROM_WIN32(error);
        break;
      }
      if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, name, kTimeshiftNameUnits) <= 0) {
        hr = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        break;
      }
    }
    hr = recordFile_.SetFileName(name);
    if (SUCCEEDED(hr)) hr = recordFile_.FileOpen();
    // A fresh name that a file of an ended process still has: the next one.
    if (!fresh || hr != HRESULT_FROM_WIN32(ERROR_FILE_EXISTS) || attempt == kDefaultNameAttempts) break;
    hr = S_OK;
  }
  if (FAILED(hr)) {
    NoteStartFailure(hr, name);
    return hr;
  }
  {
    std::lock_guard<std::mutex> names(namesLock_);
    CopyName(recordingName_, name);
    recordingFile_ = name;
  }
  {
    std::lock_guard<std::mutex> record(recordLock_);
    hr = writer_.Start();
    if (SUCCEEDED(hr)) {
      failureNoted_ = false;
      lossNoted_ = false;
      recordedBytes_.store(0);
      index_.Reset();
      // The picture shown is where the recording begins, until playback feeds or a pin delivers.
      ForgetShown();
      shownTime_.store(0);
      shownTick_.store(GetTickCount64());
      recording_.store(true);
      return S_OK;
    }
    recordFile_.FileClose();
    recordFile_.FileDelete();
  }
  NoteStartFailure(hr, name);
  return hr;
}

void CTimeshiftBase::NoteStartFailure(HRESULT hr, const WCHAR* name) {
  {
    std::lock_guard<std::mutex> names(namesLock_);
    startFailure_ = StartFailure{hr, name};
  }
  const char* reason = platform::HResultErrorText(hr);
  platform::DebugPrintf("Timeshift: cannot record to %s: %s (0x%08X)\n", Narrow(name).c_str(),
                        reason ? reason : "open failed", static_cast<unsigned>(hr));
  Notify(kTimeshiftRecordingNotStarted);
}

void CTimeshiftBase::EndRecording() {
  // Most of what is on its way to the file gets there before the lock is
  // taken, so that the reader does not wait for the disk.
  writer_.WaitWritten(CTimeshiftWriter::kNoTimeout);
  bool failed = false;
  {
    std::lock_guard<std::mutex> record(recordLock_);
    failed = EndRecordingLocked();
  }
  // The recording ends here anyway; the application hears that its end was not written.
  if (failed) Notify(kTimeshiftRecordingFailed);
}

bool CTimeshiftBase::EndRecordingLocked() {
  // Everything the reader handed over is in the file, or counted lost, before the file closes.
  writer_.Stop();
  const HRESULT hr = writer_.Failure();
  const bool failed = FAILED(hr) && NoteWriteFailureLocked(hr);
  if (recording_.load() && writer_.RecordingLostPackets() != 0) {
    platform::DebugPrintf("Timeshift: recording to %s ended with %llu packets lost\n", RecordingFileForLog().c_str(),
                          static_cast<unsigned long long>(writer_.RecordingLostPackets()));
  }
  recordFile_.FileClose();
  recording_.store(false);
  // Under the lock: a pause cannot begin a new recording in this file object meanwhile.
  if (deleteOnStop_.load() && !explicitRecording_.load()) recordFile_.FileDelete();
  return failed;
}

HRESULT CTimeshiftBase::BeginPlayback() {
  CAutoLock control(&controlLock_);
  WCHAR name[kTimeshiftNameUnits];
  {
    std::lock_guard<std::mutex> names(namesLock_);
    CopyName(name, playbackName_);
  }
  // A thread that has just handed over to live may still be on its way out.
  if (!playing_.load()) WaitForPlaybackThreadLocked();
  // A thread that was given up on still reads this file object: leave it be.
  if (playbackThread_ != nullptr) return S_OK;
  HRESULT hr = playFile_.SetMode(CTimeShiftRecFile::kModeRead);
  if (SUCCEEDED(hr)) hr = playFile_.SetFileName(name);
  if (FAILED(hr)) return hr;
  if (owner_ == nullptr || !readBuffer_) return E_FAIL;
  hr = playFile_.FileOpen();
  if (FAILED(hr)) return hr;
  // The name must still lead to the recording: never play a file put in its place.
  if (recording_.load() && !playFile_.OpenOnFileMadeBy(recordFile_)) {
    playFile_.FileClose();
    return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
  }
  // A playback begun while the application has the graph paused waits for its run.
  pauseRequested_.store(appPaused_.load());
  handedOver_ = false;
  playing_.store(true);
  const DWORD generation = playbackGeneration_.fetch_add(1) + 1;
  auto* start = new (std::nothrow) PlaybackStart{this, generation};
  unsigned threadId = 0;
  const UINT_PTR thread =
      start == nullptr ? 0 : _beginthreadex(nullptr, 0, &CTimeshiftBase::PlaybackThread, start, 0, &threadId);
  if (thread == 0) {
    delete start;
    playing_.store(false);
    playFile_.FileClose();
    platform::DebugPrintf("Timeshift: cannot start the playback thread (error %u)\n",
                          static_cast<unsigned>(GetLastError()));
    return E_OUTOFMEMORY;
  }
  playbackThread_ = reinterpret_cast<HANDLE>(thread);
  playbackThreadId_ = threadId;
  return S_OK;
}

void CTimeshiftBase::EndPlayback() {
  CAutoLock control(&controlLock_);
  if (playbackThread_ != nullptr) {
    playing_.store(false);
    playbackGeneration_.fetch_add(1);
    WaitForPlaybackThreadLocked();
  }
  playFile_.FileClose();
  playing_.store(false);
  pauseRequested_.store(false);
}

void CTimeshiftBase::WaitForPlaybackThreadLocked() {
  if (playbackThread_ == nullptr) return;
  // A thread in a graph restart waits for the state lock that our caller
  // may hold: waiting for it would only run out the time. Given up on, it
  // finds its playback ended and leaves everything alone.
  const ULONGLONG deadline = GetTickCount64() + kEndPlaybackWaitMs;
  while (WaitForSingleObject(playbackThread_, kRoomWaitMs) != WAIT_OBJECT_0 && GetTickCount64() < deadline) {
    if (restartThread_.load() == playbackThreadId_) break;
  }
  ReapPlaybackThreadLocked();
}

void CTimeshiftBase::ReapPlaybackThreadLocked() {
  // A zero timeout only asks whether the thread has ended. While it still runs the handle is kept,
  // which makes BeginPlayback start no second thread.
  if (playbackThread_ == nullptr || WaitForSingleObject(playbackThread_, 0) != WAIT_OBJECT_0) return;
  CloseHandle(playbackThread_);
  playbackThread_ = nullptr;
  playbackThreadId_ = 0;
}

bool CTimeshiftBase::HasPlaybackThread() {
  CAutoLock control(&controlLock_);
  ReapPlaybackThreadLocked();
  return playbackThread_ != nullptr;
}

void CTimeshiftBase::BeginHolding() {
  std::lock_guard<std::mutex> record(recordLock_);
  BeginHoldingLocked();
}

void CTimeshiftBase::BeginHoldingLocked() {
  seekPending_.store(false);
  pausePoint_.store(recordedBytes_.load());
  holdMark_.store(piecesSeen_.load());
  holding_.store(true);
}

void CTimeshiftBase::WaitForLiveHandover() {
  // The reader may be delivering a piece it decided to deliver live just
  // before holding began; once it has come back for another, that one is done.
  const ULONGLONG mark = holdMark_.load();
  const ULONGLONG deadline = GetTickCount64() + kHandoverWaitMs;
  while (piecesSeen_.load() <= mark && playing_.load() && GetTickCount64() < deadline) Sleep(kRoomWaitMs);
}

void CTimeshiftBase::OnFilterStop() {
  if (!enabled_.load()) return;
  // Playback first: its open handle would keep the recording from being deleted.
  if (playing_.load() || HasPlaybackThread()) EndPlayback();
  if (recording_.load()) EndRecording();
  holding_.store(false);
  startAtPausePoint_.store(false);
  appPaused_.store(false);
}

void CTimeshiftBase::OnFilterPause() {
  if (!enabled_.load()) return;
  appPaused_.store(true);
  {
    // Under the lock a playback hands over to live under: a pause that meets
    // the end of the data is either held by that playback or begins anew.
    std::lock_guard<std::mutex> record(recordLock_);
    if (recording_.load()) {
      if (!holding_.load()) {
        // Playback goes on from the first packet held back, where live left off.
        startAtPausePoint_.store(true);
        BeginHoldingLocked();
      } else if (playing_.load()) {
        pauseRequested_.store(true);
      }
      return;
    }
  }
  {
    std::lock_guard<std::mutex> names(namesLock_);
    CopyName(recordingName_, configuredName_);
  }
  explicitRecording_.store(false);
  if (SUCCEEDED(BeginRecording())) {
    startAtPausePoint_.store(true);
    BeginHolding();
  }
}

void CTimeshiftBase::OnFilterRun() {
  if (!enabled_.load()) return;
  appPaused_.store(false);
  if (playing_.load()) {
    pauseRequested_.store(false);
  } else if (recording_.load() && holding_.load()) {
    // Only a held recording plays: a live one (started through the interface)
    // goes on recording while the pins stay live. A run plays from the pause
    // point: a seek of an earlier playback has no say.
    seekPending_.store(false);
    {
      std::lock_guard<std::mutex> names(namesLock_);
      CopyName(playbackName_, recordingName_);
    }
    BeginPlayback();
  } else if (!recording_.load() && recordWhileRunning_.load()) {
    {
      std::lock_guard<std::mutex> names(namesLock_);
      CopyName(recordingName_, configuredName_);
    }
    explicitRecording_.store(false);
    BeginRecording();
  }
}

unsigned CTimeshiftBase::PlaybackThread(void* argument) {
  const PlaybackStart start = *static_cast<PlaybackStart*>(argument);
  delete static_cast<PlaybackStart*>(argument);
  start.engine->RunPlayback(start.generation);
  return 0;
}

void CTimeshiftBase::RunPlayback(DWORD generation) {
  playbackEnded_.store(false);
  bufferedPackets_ = 0;
  bufferCursor_ = 0;
  lastReadShort_ = false;
  fedTime_.store(-1);
  WaitForLiveHandover();
  if (startAtPausePoint_.exchange(false) && !seekPending_.load()) {
    playFile_.FileSeek(static_cast<LONGLONG>(pausePoint_.load()), FILE_BEGIN, nullptr);
  }
  while (playing_.load()) {
    if (pauseRequested_.load()) {
      Sleep(kPausedWaitMs);
    } else if (ReferenceFreeShare() >= kPumpStartShare && !LeadReached()) {
      PumpPlayback();
    } else {
      Sleep(kRoomWaitMs);
    }
  }
  if (!IsCurrent(generation)) {
    // Given up on by EndPlayback, which has closed the file and ended holding.
    return;
  }
  playFile_.FileClose();
  pauseRequested_.store(false);
  if (handedOver_) {
    // Recording, holding and playing ended together under the record lock;
    // a pause may have begun a new holding since.
    handedOver_ = false;
    playbackEnded_.store(false);
    return;
  }
  if (playbackEnded_.load()) {
    if (!recording_.load()) {
      RestartGraph();
    } else if (!recordWhileRunning_.load()) {
      EndRecording();
    }
    playbackEnded_.store(false);
  }
  if (IsCurrent(generation)) holding_.store(false);
}

void CTimeshiftBase::PumpPlayback() {
  ApplySeek();
  for (;;) {
    if (!playing_.load() || ReferenceFreeShare() < kPumpStopShare || LeadReached()) return;
    if (bufferCursor_ == bufferedPackets_) {
      if (lastReadShort_) {
        lastReadShort_ = false;
        EndOfData();
        return;
      }
      if (!ReadPiece()) return;
      continue;
    }
    while (bufferCursor_ < bufferedPackets_) {
      const DWORD i = bufferCursor_++;
      const ULONGLONG offset = bufferOffset_ + ULONGLONG{i} * kTsPacketSize;
      if (offset == nextGap_) PassGap(offset);
      if (FeedPacket(readBuffer_.get() + i * kTsPacketSize, offset) && LeadReached()) return;
    }
  }
}

bool CTimeshiftBase::ReadPiece() {
  bufferOffset_ = PlayedBytes();
  DWORD bytes = 0;
  if (bufferOffset_ == kUnknownPosition || FAILED(playFile_.FileRead(readBuffer_.get(), kReadBytes, &bytes))) {
    playbackEnded_.store(true);
    playing_.store(false);
    return false;
  }
  // A packet being written as it was read comes whole with the next read.
  if (bytes % kTsPacketSize != 0) playFile_.FileSeek(-static_cast<LONGLONG>(bytes % kTsPacketSize), FILE_CURRENT, nullptr);
  bufferedPackets_ = bytes / kTsPacketSize;
  bufferCursor_ = 0;
  lastReadShort_ = bufferedPackets_ != kReadPackets;
  // Every gap before the packets read has been noted before they were written.
  nextGap_ = index_.NextGap(bufferOffset_);
  return true;
}

void CTimeshiftBase::PassGap(ULONGLONG offset) {
  ClearParsers();
  nextGap_ = index_.NextGap(offset + 1);
}

void CTimeshiftBase::ClearParsers() {
  if (video_.parser != nullptr) video_.parser->ClearParserState();
  if (audio_.parser != nullptr) audio_.parser->ClearParserState();
}

void CTimeshiftBase::EndOfData() {
  if (recording_.load()) {
    // The end of what the file holds yet: live takes over only once every
    // packet held back has been fed; otherwise read on, or idle paused.
    if (HandOverToLive(bufferOffset_ + ULONGLONG{bufferedPackets_} * kTsPacketSize)) Notify(kTimeshiftPlaybackEnded);
    return;
  }
  Notify(kTimeshiftPlaybackEnded);
  playbackEnded_.store(true);
  playing_.store(false);
}

ULONGLONG CTimeshiftBase::PlayedBytes() {
  ULONGLONG position = 0;
  if (FAILED(playFile_.FileSeek(0, FILE_CURRENT, &position))) return kUnknownPosition;
  return position;
}

bool CTimeshiftBase::HandOverToLive(ULONGLONG played) {
  bool failed = false;
  bool endFailed = false;
  // A writer behind the reader is given a moment, rather than the file read again at once.
  if (recording_.load()) writer_.WaitWritten(kHandoverWriteWaitMs);
  {
    std::lock_guard<std::mutex> record(recordLock_);
    if (pauseRequested_.load() || seekPending_.load() || !playing_.load()) return false;
    if (recording_.load()) {
      const HRESULT hr = writer_.Failure();
      failed = FAILED(hr) && NoteWriteFailureLocked(hr);
    }
    if (!failed) {
      // Live takes over only once every packet handed to the writer has
      // been played: the file's end may lag behind what was recorded. A seek
      // past the end has nothing to play.
      if (played != kSkipRest && recording_.load() && played < recordedBytes_.load()) return false;
      // Packets lost where live takes over: what the file ends with and what
      // live brings are not one stream.
      if (played != kSkipRest && index_.NextGap(played) != CTimeshiftIndex::kNoGap) ClearParsers();
      holding_.store(false);
      playing_.store(false);
      handedOver_ = true;
      if (recording_.load() && !recordWhileRunning_.load()) {
        // Its handle would keep the recording from being deleted.
        playFile_.FileClose();
        endFailed = EndRecordingLocked();
      }
    }
  }
  if (failed) {
    // What could not be written is lost and told; playback goes on to the end of the file.
    EndFailedRecording();
    return false;
  }
  if (endFailed) Notify(kTimeshiftRecordingFailed);
  return true;
}

bool CTimeshiftBase::FeedPacket(const BYTE* packet, ULONGLONG offset) {
  const WORD pid = TsPacketPid(packet);
  DWORD pts = 0;
  bool sequenceHeader = false;
  bool timed = false;
  if (pid == ReferencePid() && CTimeshiftIndex::PesStartPts(packet, &pts, &sequenceHeader)) {
    const LONGLONG time = index_.TimeAt(offset, pts);
    if (time >= 0) {
      fedPts_.store(pts);
      fedTime_.store(time);
      timed = true;
      // After a seek the first picture fed stands for the shown one until the pin delivers.
      if (shownFromFeed_.exchange(false)) {
        shownTime_.store(time);
        shownTick_.store(GetTickCount64());
      }
    }
  }
  const bool taken = video_.entry != nullptr && video_.entry->ParsePacket(pid, packet) == S_OK;
  if (!taken && audio_.entry != nullptr) audio_.entry->ParsePacket(pid, packet);
  // As live delivery: the data pins get their PIDs whether or not an A/V pin took them.
  if (dataPins_ != nullptr) dataPins_->StorePacket(pid, packet);
  return timed;
}

WORD CTimeshiftBase::ReferencePid() const {
  if (video_.parser == nullptr) return kNullPid;
  const WORD pid = video_.parser->wPid.load();
  if (pid != kNullPid || audio_.parser == nullptr) return pid;
  return audio_.parser->wPid.load();
}

bool CTimeshiftBase::VideoIsReference() const {
  return video_.parser == nullptr || video_.parser->wPid.load() != kNullPid;
}

void CTimeshiftBase::SampleDelivered(bool video, DWORD pts) {
  if (video != VideoIsReference()) return;
  LONGLONG time = -1;
  if (holding_.load()) {
    // Near what playback has fed: the pin is at most the queue behind it.
    const LONGLONG fed = fedTime_.load();
    if (fed >= 0) {
      const LONGLONG step = CTimeshiftIndex::PtsDistance(fedPts_.load(), pts);
      time = step > CTimeshiftIndex::kJump || step < -CTimeshiftIndex::kJump ? fed : std::max<LONGLONG>(0, fed + step);
    }
  } else if (recording_.load()) {
    time = index_.TimeNearLive(pts);
  }
  if (time < 0) return;
  shownFromFeed_.store(false);
  shownTime_.store(time);
  shownTick_.store(GetTickCount64());
}

void CTimeshiftBase::ForgetShown() {
  shownTime_.store(-1);
  fedTime_.store(-1);
  shownFromFeed_.store(true);
}

bool CTimeshiftBase::LeadReached() const {
  const LONGLONG shown = shownTime_.load();
  const LONGLONG fed = fedTime_.load();
  if (shown < 0 || fed < 0) return false;
  // A pin that has stopped delivering must not stop playback: the queue rule alone paces it then.
  if (GetTickCount64() - shownTick_.load() > kQuietDeliveryMs) return false;
  const LONGLONG lead = fed - shown;
  return lead >= kLeadTicks && lead <= CTimeshiftIndex::kJump;
}

LONGLONG CTimeshiftBase::BehindLive() const {
  const LONGLONG shown = shownTime_.load();
  if (!recording_.load() || shown < 0 || !index_.Known()) return -1;
  return std::max<LONGLONG>(0, index_.LiveTime() - shown) * 1000 / 9;
}

ULONGLONG CTimeshiftBase::ShownOffset() const {
  const LONGLONG shown = shownTime_.load();
  return shown < 0 || !recording_.load() ? 0 : index_.OffsetAt(shown);
}

HRESULT CTimeshiftBase::SeekOffset(LONGLONG fromShown, ULONGLONG* offset) const {
  if (offset == nullptr) return E_POINTER;
  *offset = 0;
  if (!recording_.load() || !index_.Known()) return E_FAIL;
  const LONGLONG live = index_.LiveTime();
  LONGLONG shown = shownTime_.load();
  if (shown < 0) shown = live;
  const LONGLONG target = shown + fromShown * 9 / 1000;
  if (target >= live) return S_FALSE;
  *offset = index_.OffsetAt(std::max<LONGLONG>(0, target));
  return S_OK;
}

void CTimeshiftBase::ApplySeek() {
  if (!seekPending_.exchange(false)) return;
  RestartGraph();
  bool failed = false;
  ULONGLONG target = seekTarget_.load();
  if (target != kSeekToLive) {
    target -= target % kTsPacketSize;
    seekTarget_.store(target);
    ULONGLONG reached = 0;
    failed = FAILED(playFile_.FileSeek(static_cast<LONGLONG>(target), FILE_BEGIN, &reached)) || reached != target;
  } else if (recording_.load()) {
    // Back to live: what was held back is skipped. A pause or another seek
    // that came meanwhile keeps the playback, from the end of the file.
    if (HandOverToLive(kSkipRest)) {
      Notify(kTimeshiftPlaybackEnded);
    } else if (playing_.load()) {
      playFile_.FileSeek(0, FILE_END, nullptr);
    }
  } else if (SUCCEEDED(playFile_.FileSeek(0, FILE_END, nullptr))) {
    Notify(kTimeshiftPlaybackEnded);
    playing_.store(false);
    playbackEnded_.store(true);
  } else {
    failed = true;
  }
  if (failed) {
    Notify(kTimeshiftPlaybackEnded);
    playing_.store(false);
    playbackEnded_.store(true);
  }
  ClearParsers();
  // What was read before the seek is not played, and the pin shows none of it any more.
  bufferedPackets_ = 0;
  bufferCursor_ = 0;
  lastReadShort_ = false;
  ForgetShown();
}

LONG CTimeshiftBase::ReferenceFreeShare() const {
  const PlaybackPin& reference =
      video_.parser != nullptr && video_.parser->wPid.load() == kNullPid ? audio_ : video_;
  const AvQueue* queue = reference.queue;
  if (queue == nullptr || queue->nBufLen <= 0) return 100;
  const LONGLONG free = static_cast<LONGLONG>(queue->nBufLen) - queue->BytesInQueue();
  return static_cast<LONG>(free * 100 / queue->nBufLen);
}

void CTimeshiftBase::RestartGraph() {
  if (owner_ == nullptr || !holding_.load()) return;
  IFilterGraph* graph = owner_->TimeshiftGraph();
  IMediaControl* control = nullptr;
  if (graph == nullptr ||
      FAILED(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control))) || control == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> restart(restartLock_);
    restartGeneration_.store(playbackGeneration_.load());
    restartThread_.store(GetCurrentThreadId());
    owner_->SetRestartInProgress(true);
    // The graph comes back in the state the application left it in.
    OAFilterState before = State_Running;
    if (FAILED(control->GetState(0, &before))) before = State_Running;
    control->Stop();
    // A stop of the application's that came meanwhile ended the playback: it stays stopped.
    if (!RestartMustNotRun()) before == State_Paused ? control->Pause() : control->Run();
    owner_->SetRestartInProgress(false);
    restartThread_.store(0);
  }
  control->Release();
}

bool CTimeshiftBase::RestartsOnOtherThread() const {
  const DWORD thread = restartThread_.load();
  return thread != 0 && thread != GetCurrentThreadId();
}

bool CTimeshiftBase::RestartMustNotRun() const {
  if (restartThread_.load() != GetCurrentThreadId()) return false;
  return restartGeneration_.load() != playbackGeneration_.load() || !holding_.load();
}

void CTimeshiftBase::Notify(ULONG event) {
  // The pointer is loaded once, so clearing it from another thread cannot turn it null between the
  // test and the call. The callback runs on whichever thread raised the event.
  if (const TimeshiftCallback callback = callback_.load()) callback(event);
}

CTimeshiftBase::WriteFailure CTimeshiftBase::LastWriteFailure() const {
  std::lock_guard<std::mutex> names(namesLock_);
  return writeFailure_;
}

CTimeshiftBase::StartFailure CTimeshiftBase::LastStartFailure() const {
  std::lock_guard<std::mutex> names(namesLock_);
  return startFailure_;
}

std::u16string CTimeshiftBase::RecordingFileName() const {
  {
    std::lock_guard<std::mutex> names(namesLock_);
    if (!recordingFile_.empty() || std::u16string_view(configuredName_) != kDefaultName) return recordingFile_;
  }
  char folder[kTimeshiftNameUnits];
  WCHAR wide[kTimeshiftNameUnits];
  if (DefaultTimeshiftFolder(folder, sizeof folder) != ERROR_SUCCESS ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, folder, -1, wide, kTimeshiftNameUnits) <= 0) {
    return {};
  }
  return wide;
}
