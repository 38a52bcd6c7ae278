// The A/V control of the filter: the video and audio PIDs and what applying
// them takes (the pins' parsers, the driver's mask, the wait for first data,
// the format detection), the A/V stream state, the IR codes, the compact
// tuning record and the closed-caption switch. Application threads.
#include <cstring>

#include "avpath/VideoAccessUnit.h"
#include "filter/CAVSrcFilter.h"
#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "formats/StreamFormatDetection.h"
#include "include/AVSrcResultCodes.h"
#include "platform/com/ComRef.h"
#include "platform/media/AudioDecoderControl.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Time.h"
#include "settings/FilterSettings.h"
#include "tuner/CTunerData.h"

namespace {

constexpr LONG kVideoDataThreshold = 16384;
constexpr LONG kAudioDataThreshold = 512;
constexpr DWORD kDataWaitMs = 3000;
constexpr DWORD kDataPollMs = 10;
constexpr int kTunerPolls = 100;
constexpr DWORD kTunerPollMs = 50;

// PIDs 0 and 1 belong to the PAT and CAT tables, so here they mean "no stream", as does anything
// from kNullPid up.
bool IsNoPid(DWORD pid) { return pid < 2 || pid >= kNullPid; }

// The channel count of an audio type: the 16-bit field at offset 2 of its format block.
ULONG AudioChannelCount(const CMediaType& type) {
  // The two-byte field ends at offset 4, so a shorter block has no channel count and gives 0. The
  // copy avoids a misaligned read.
  if (type.FormatLength() < 4) return 0;
  WORD value;
  std::memcpy(&value, type.Format() + 2, sizeof value);
  return value;
}

// The decoder control of a filter, or empty.
ComRef<IAudioDecoderControl> DecoderControlOf(IBaseFilter* filter) {
  ComRef<IAudioDecoderControl> control;
  if (filter != nullptr) filter->QueryInterface(IID_IAudioDecoderControl, control.PutVoid());  // empty on failure
  return control;
}

// The graph's filter of a class, or empty.
ComRef<IBaseFilter> FindFilterOfClass(IFilterGraph* graph, REFCLSID clsid) {
  ComRef<IEnumFilters> filters;
  if (graph == nullptr || FAILED(graph->EnumFilters(filters.Put())) || !filters) return {};
  ComRef<IBaseFilter> filter;
  while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
    CLSID id{};
    if (SUCCEEDED(filter->GetClassID(&id)) && id == clsid) return filter;
  }
  return {};
}

}  // namespace

STDMETHODIMP CAVSrcFilter::SetAudioVideoPids(LONG audioPid, LONG videoPid) {
  if (audioPid == 0 && videoPid == 0) return E_FAIL;
  // The array has video first and audio second, the reverse of this method's arguments. SetAvPids,
  // GetAvPids and requestedPids_ all use the array's order.
  const WORD pids[2] = {static_cast<WORD>(videoPid), static_cast<WORD>(audioPid)};
  return SetAvPids(pids, 1);
}

STDMETHODIMP CAVSrcFilter::SetVideoInfoCallback(VideoInfoCallback callback) {
  // The callback is called from PrepareAvMediaTypes after the video format is detected, on the
  // thread that applies the PIDs. A null pointer switches it off.
  videoInfoCallback_.store(callback);
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::DeleteAudioVideoPids(LONG deleteAudio, LONG deleteVideo) {
  if (deleteAudio == 0 && deleteVideo == 0) return E_FAIL;
  // The pins let go of their PIDs as the card does: a later apply gives them
  // the PIDs again and puts them back in the card's mask.
  RemoveAvPids();
  const WORD none[2] = {static_cast<WORD>(deleteVideo != 0 ? kNullPid : 0),
                        static_cast<WORD>(deleteAudio != 0 ? kNullPid : 0)};
  return SetAvPids(none, 0);
}

STDMETHODIMP CAVSrcFilter::GetAudioVideoState(LONG* audioOpen, LONG* videoOpen, LONG* audioRunning,
                                              LONG* videoRunning, LONG* audioPid, LONG* videoPid) {
  const LONG handle = adapterHandle_.load();
  if (handle == -1) return E_FAIL;
  const struct {
    DWORD streamType;
    LONG* open;
    LONG* running;
    LONG* pid;
  } streams[2] = {{kNuboStreamAudio, audioOpen, audioRunning, audioPid},
                  {kNuboStreamVideo, videoOpen, videoRunning, videoPid}};
  // Audio is asked first, so when the video query fails the audio results have already been
  // written. Null output pointers are skipped.
  for (const auto& stream : streams) {
    StreamStateRecord record{};
    record.dwStreamType = stream.streamType;
    record.wPidCount = 1;
    if (NuboAdapterGetStreamState(handle, &record, sizeof record) != 0) return E_FAIL;
    if (stream.open != nullptr) *stream.open = record.bOpen;
    if (stream.running != nullptr) *stream.running = record.bRunning;
    if (stream.pid != nullptr) *stream.pid = record.wPidCount >= 1 ? record.awPids[0] : 0;
  }
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::GetIrData(WORD* codes, LONG* count) {
  if (count == nullptr || codes == nullptr) return E_POINTER;
  if (*count <= 0) return E_FAIL;
  const LONG handle = adapterHandle_.load();
  if (handle == -1) return E_FAIL;
  IrDataRecord record{};
  // The limit is applied before the narrowing to 16 bits; a caller's count of 65536 would
  // otherwise turn into 0.
  record.wCount = static_cast<WORD>(*count < static_cast<LONG>(kNuboMaxIrCodes) ? *count : kNuboMaxIrCodes);
  const LONG result = NuboAdapterGetIRData(handle, &record, sizeof record);
  if (result != 0) return result;
  const LONG delivered = record.wCount < kNuboMaxIrCodes ? record.wCount : kNuboMaxIrCodes;
  // Never more than the caller has room for, whatever the driver claims.
  const LONG copied = delivered < *count ? delivered : *count;
  std::memcpy(codes, record.awCodes, sizeof(WORD) * static_cast<size_t>(copied));
  *count = copied;
  return S_OK;
}

// Records the wanted PIDs and, if apply is not 0, carries them through to typed pins: the pins and
// the card's mask change first, then the call blocks until data has come and its format is known.
// With apply 0 the request is only stored.
STDMETHODIMP CAVSrcFilter::SetAvPids(const WORD* pids, LONG apply) {
  if (pids == nullptr) return E_POINTER;
  if (adapterHandle_.load() == -1) return E_FAIL;
  {
    // The lock keeps the requested PIDs and the start flags in step. It is let go before the
    // apply, which can wait seconds for data.
    CAutoLock start(&avStartState_.lock);
    if (IsNoPid(pids[0])) {
      requestedPids_[0].store(kNullPid);
      // A stream that will not come counts as started already, and audio is not told to wait for
      // video when there is none.
      avStartState_.videoStarted = 1;
      audioSrc_.bWaitForVideo.store(0);
    } else {
      requestedPids_[0].store(pids[0]);
      avStartState_.videoStarted = 0;
      audioSrc_.bWaitForVideo.store(1);
    }
    if (IsNoPid(pids[1])) {
      requestedPids_[1].store(kNullPid);
      avStartState_.audioStarted = 1;
      audioPresent_.store(false);
    } else {
      requestedPids_[1].store(pids[1]);
      avStartState_.audioStarted = 0;
      audioPresent_.store(true);
    }
  }
  if (apply == 0) return S_OK;
  // New PIDs are a new stream, on a running graph too: the wait counts only
  // what arrives from here on, and the pins go on once it is typed.
  BeginNewAvStreams();
  ApplyAvPids();
  // This must come before PrepareAvMediaTypes even when only audio is wanted: WaitForAvData gives
  // up as soon as the video source is inactive.
  videoSrc_.bActive.store(1);
  audioSrc_.bActive.store(1);
  const HRESULT hr = PrepareAvMediaTypes(pids[0], pids[1]);
  if (FAILED(hr)) {
    // The pins and the mask lose the PIDs again, but requestedPids_ keeps them, so GetAvPids still
    // reports what was asked for.
    RemoveAvPids();
    EndNewAvStreams(false);
    return hr;
  }
  EndNewAvStreams(true);
  return S_OK;
}

// Brings the pins and the card's mask to the requested PIDs by working out the difference. If
// audio goes from 0x101 to 0x102 and video from 0x100 to 0x101, the additions are 0x102 and 0x101,
// and only 0x100 is removed, because video still needs 0x101.
void CAVSrcFilter::ApplyAvPids() {
  LONG added[2];
  LONG addCount = 0;
  LONG removed[2];
  LONG removeCount = 0;
  const struct {
    CTsPacketParser* parser;
    WORD requested;
  } streams[2] = {{audioPin_, requestedPids_[1].load()}, {videoPin_, requestedPids_[0].load()}};
  // The requested PIDs become the pins' own; a pin's old PID leaves the mask.
  for (const auto& stream : streams) {
    if (stream.parser == nullptr) continue;
    const WORD old = stream.parser->wPid.exchange(stream.requested);
    // An unchanged pin adds nothing to either list, so applying the same PIDs twice leaves the
    // mask alone.
    if (old == stream.requested) continue;
    if (old != kNullPid) removed[removeCount++] = old;
    if (stream.requested != kNullPid) added[addCount++] = stream.requested;
  }
  // A PID that moves from one pin to the other stays in the mask.
  LONG kept = 0;
  // The list is compacted in place, which works because kept never gets ahead of i.
  for (LONG i = 0; i < removeCount; ++i) {
    bool stays = false;
    for (const auto& stream : streams) stays = stays || stream.requested == removed[i];
    if (!stays) removed[kept++] = removed[i];
  }
  // A PID the driver refuses to drop brings only packets no pin takes; the
  // refusal is in lastError.
  if (kept > 0) (void)UpdatePidMask(kept, removed, false);
  // When the add is refused both pins give up their PIDs, even one whose PID did not change. The
  // caller gets no result from here.
  if (addCount > 0 && UpdatePidMask(addCount, added, true) != S_OK) {
    if (audioPin_ != nullptr) audioPin_->wPid.store(kNullPid);
    if (videoPin_ != nullptr) videoPin_->wPid.store(kNullPid);
  }
}

void CAVSrcFilter::RemoveAvPids() {
  LONG list[2];
  LONG count = 0;
  for (CTsPacketParser* parser : {static_cast<CTsPacketParser*>(audioPin_), static_cast<CTsPacketParser*>(videoPin_)}) {
    if (parser == nullptr) continue;
    // The exchange reads and clears in one step, so a second call finds kNullPid and takes nothing
    // out of the mask again.
    const WORD pid = parser->wPid.exchange(kNullPid);
    if (pid != kNullPid) list[count++] = pid;
  }
  if (count > 0) (void)UpdatePidMask(count, list, false);  // as in ApplyAvPids
}

// Handles video completely before audio: wait for buffered data, detect the format from it, then
// type the pin. A video failure returns before audio is looked at. With both streams present the
// two waits add up, since each has its own time limit.
HRESULT CAVSrcFilter::PrepareAvMediaTypes(WORD video, WORD audio) {
  if (video == 0 || video == kNullPid) {
    videoPin_->SetNoStreamType();
  } else {
    if (!WaitForAvData(AvStream::kVideo)) {
      // PES starts came, but none of a codec the parser can lock on to.
      if (videoPin_->bKindsSeen.load() == (1u << static_cast<unsigned>(VideoCodec::kUnknown)) ||
          AnnouncedAsUnknownKind(true)) {
        return RecordedError(AVSRC_E_UNKNOWN_STREAM_KIND);
      }
      // The last error names the timeout in general, while the return value tells which stream was
      // missing.
      RecordLastError(AVSRC_E_AV_DATA_TIMEOUT);
      return AVSRC_E_NO_VIDEO_DATA;
    }
    const HRESULT hr = DetectStreamFormats(kDetectVideo);
    if (FAILED(hr)) return hr;
    // The pointer is loaded once into a local, so another thread that clears it cannot make it
    // null between the test and the call.
    if (const VideoInfoCallback callback = videoInfoCallback_.load()) callback(&videoSrc_.videoInfo);
    // The first type detected becomes its own predecessor, so it does not count as a change of
    // type.
    if (firstVideoType_.exchange(false)) videoPin_->SetPreviousType(videoPin_->CurrentType());
  }

  if (audio == 0 || audio == kNullPid) {
    audioPin_->SetNoStreamType();
    return S_OK;
  }
  if (!WaitForAvData(AvStream::kAudio)) {
    if (AnnouncedAsUnknownKind(false)) return RecordedError(AVSRC_E_UNKNOWN_STREAM_KIND);
    RecordLastError(AVSRC_E_AV_DATA_TIMEOUT);
    return AVSRC_E_NO_AUDIO_DATA;
  }
  const HRESULT hr = DetectStreamFormats(kDetectAudio);
  if (FAILED(hr)) return hr;
  // The first type needs no message to the decoder. Later ones are passed on only if the pin is
  // connected and the type differs from the one before.
  if (firstAudioType_.exchange(false)) {
    audioPin_->SetPreviousType(audioPin_->CurrentType());
  } else if (audioPin_->IsConnected() && !(audioPin_->PreviousType() == audioPin_->CurrentType())) {
    // The pins are typed whatever the decoder says; a downstream filter
    // without the decoder control needs no telling.
    const HRESULT told = UpdateAudioDecoder();
    if (FAILED(told) && told != E_NOINTERFACE) {
      platform::DebugPrintf("AV: the audio decoder refused the channel count %u (0x%08X)\n",
                            static_cast<unsigned>(AudioChannelCount(audioPin_->CurrentType())),
                            static_cast<unsigned>(told));
    }
  }
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::SetPmtStreamTypes(LONG videoStreamType, LONG audioStreamType) {
  // A PMT stream type is an 8-bit field. The value 0 is accepted and means that nothing was
  // announced, which switches off the check in AnnouncedAsUnknownKind.
  if (videoStreamType < 0 || videoStreamType > 0xFF || audioStreamType < 0 || audioStreamType > 0xFF) {
    return E_INVALIDARG;
  }
  pmtStreamTypes_[0].store(videoStreamType);
  pmtStreamTypes_[1].store(audioStreamType);
  return S_OK;
}

bool CAVSrcFilter::AnnouncedAsUnknownKind(bool video) const {
  const LONG type = pmtStreamTypes_[video ? 0 : 1].load();
  // Only a PID that showed data: a quiet one is no stream of any kind yet.
  const CTsPacketParser& parser = video ? static_cast<const CTsPacketParser&>(*videoPin_) : *audioPin_;
  const bool showedData = parser.nPayloadSeen.load() != 0 || parser.bSearching.load() == 0;
  // Needs all three: a type was announced, it is not one the filter carries, and the PID showed
  // data. Without data the caller reports a timeout instead.
  return type != 0 && !CarriesPmtStreamType(video, static_cast<unsigned>(type)) && showedData;
}

// Polls until the pin has enough data, the time limit is reached or the video source goes
// inactive, as it does on surprise removal. Only the last case records an error here; after a
// timeout the caller chooses which error fits.
bool CAVSrcFilter::WaitForAvData(AvStream what) {
  const DWORD start = GetTickCount();
  while (videoSrc_.bActive.load() != 0) {
    const DWORD now = GetTickCount();
    DWORD elapsed = now >= start ? now - start : start - now;
    // The pin gets elapsed by pointer, so the limit below is tested against whatever value it
    // leaves there. Data is checked before the limit, so data that arrives at the last moment
    // still counts.
    const bool done = what == AvStream::kVideo ? videoPin_->HasBufferedData(&elapsed, kVideoDataThreshold)
                                               : audioPin_->HasBufferedData(&elapsed, kAudioDataThreshold);
    if (done) return true;
    if (elapsed >= kDataWaitMs) return false;
    Sleep(kDataPollMs);
  }
  RecordLastError(AVSRC_E_AV_DATA_TIMEOUT);
  return false;
}

// Detection works on a copy of the pin's type, and the pin gets the result only on success, so a
// failure leaves the old type in place. The large-frame flag is stored either way, and lastError
// may be set even when detection succeeds.
HRESULT CAVSrcFilter::DetectStreamFormats(DWORD flags) {
  if ((flags & kDetectVideo) != 0) {
    CMediaType type = videoPin_->CurrentType();
    bool largeFrame = videoSrc_.bLargeFrames.load() != 0;
    FormatDetectionResult r;
    {
      // The pin worker consumes from the tail the snapshot starts at.
      CAutoLock read(&videoSrc_.readLock);
      r = DetectVideoFormat(videoSrc_.avQueue, type, largeFrame, videoSrc_.videoInfo);
    }
    videoSrc_.bLargeFrames.store(largeFrame ? 1 : 0);
    if (r.lastError != S_OK) RecordLastError(r.lastError);
    if (FAILED(r.hr)) return r.hr;
    videoPin_->SetCurrentType(type);
  }
  if ((flags & kDetectAudio) != 0) {
    CMediaType type = audioPin_->CurrentType();
    FormatDetectionResult r;
    {
      CAutoLock read(&audioSrc_.readLock);
      r = DetectAudioFormat(audioSrc_.avQueue, type);
    }
    if (r.lastError != S_OK) RecordLastError(r.lastError);
    if (FAILED(r.hr)) return r.hr;
    audioPin_->SetCurrentType(type);
  }
  return S_OK;
}

HRESULT CAVSrcFilter::UpdateAudioDecoder() {
  const CMediaType current = audioPin_->CurrentType();
  const ULONG channels = AudioChannelCount(current);
  // Set before the decoder is told, so that a decoder that refuses is not asked again for the same
  // type.
  audioPin_->SetPreviousType(current);

  // The audio renderer in the graph is asked first. If there is none, or it lacks the decoder
  // control, the filter connected to the audio pin is tried.
  if (const ComRef<IBaseFilter> renderer = FindFilterOfClass(Graph(), CLSID_AudioRenderer)) {
    if (const ComRef<IAudioDecoderControl> control = DecoderControlOf(renderer.Get())) {
      return control->SetChannelCount(channels);
    }
  }
  IPin* peer = audioPin_->GetConnected();
  if (peer == nullptr) return E_NOINTERFACE;
  PIN_INFO info{};
  if (FAILED(peer->QueryPinInfo(&info)) || info.pFilter == nullptr) return E_NOINTERFACE;
  ComRef<IBaseFilter> peerFilter;
  // QueryPinInfo hands out a reference to the filter, which peerFilter takes over and releases at
  // the end of the scope.
  peerFilter.Attach(info.pFilter);
  const ComRef<IAudioDecoderControl> control = DecoderControlOf(peerFilter.Get());
  if (!control) return E_NOINTERFACE;
  return control->SetChannelCount(channels);
}

STDMETHODIMP CAVSrcFilter::LockVideoSource() {
  // The lock stays held after the return, and format detection on the video queue waits for it, so
  // the caller must follow up with UnlockVideoSource on the same thread.
  videoSrc_.readLock.Lock();
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::UnlockVideoSource() {
  videoSrc_.readLock.Unlock();
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::LockAudioSource() {
  audioSrc_.readLock.Lock();
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::UnlockAudioSource() {
  audioSrc_.readLock.Unlock();
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::GetAvPids(WORD* pids) {
  if (pids == nullptr) return E_POINTER;
  // The caller's array must have room for kRequestedPidCount entries. The PIDs are loaded one by
  // one without the start lock.
  for (int i = 0; i < kRequestedPidCount; ++i) pids[i] = requestedPids_[i].load();
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::SetTuning(const AvTuningRecord* tuning) {
  if (tuning == nullptr) return E_POINTER;
  if (adapterHandle_.load() == -1) return E_FAIL;
  OnRetuneBegin();
  const HRESULT hr = SendAvTuning(tuning);
  // Runs whether or not the tuning succeeded, so that the retune begun above is ended on failure
  // too.
  OnRetuneEnd();
  return hr;
}

HRESULT CAVSrcFilter::SendAvTuning(const AvTuningRecord* tuning) {
  const LONG handle = adapterHandle_.load();
  if (handle == -1) return E_FAIL;
  TunerRecord record{};
  // The current record is read first, so fields that are not set below go back to the driver with
  // the values it reported.
  if (NuboAdapterTunerGet(handle, &record, sizeof record) != 0) return RecordedError(AVSRC_E_TUNER_STATE_READ);
  // The tuning record counts in MHz and the driver's in kHz: 11778 becomes 11778000, and GetTuning
  // divides by 1000 again.
  record.dwFrequency = static_cast<DWORD>(tuning->frequencyMHz) * 1000;
  record.dwSymbolRate = static_cast<DWORD>(tuning->symbolRate);
  record.dwLnbTone = static_cast<DWORD>(tuning->lnbTone);
  record.dwPolarity = static_cast<DWORD>(tuning->polarity);
  record.dwFec = static_cast<DWORD>(tuning->fec);
  // A DiSEqC selection (1 to 6), as GetTuning reports it, is coded the way the
  // tuner control codes it; anything else is a switch control word already.
  const DWORD diseqc = static_cast<DWORD>(tuning->diseqc);
  record.dwSwitchControlWord =
      diseqc >= 1 && diseqc <= 6 ? BuildSwitchControlWord(diseqc, record.dwLnbTone, record.dwPolarity) : diseqc;
  record.dwLnbFrequency = static_cast<DWORD>(tuning->lnbFrequencyMHz) * 1000;
  // The request is sent marked as pending, and the first loop below waits for the driver to clear
  // the mark. Only then is the lock status taken as that of the new tuning.
  record.dwPending = 1;
  if (NuboAdapterTunerSet(handle, &record, sizeof record) != 0) return RecordedError(AVSRC_E_TUNE_NOT_SENT);

  bool taken = false;
  // Up to 100 polls 50 ms apart give the driver about 5 seconds to take the request, and the lock
  // loop has as long again, so a call can block for some 10 seconds.
  for (int i = 0; i < kTunerPolls && !taken; ++i) {
    Sleep(kTunerPollMs);
    if (NuboAdapterTunerGet(handle, &record, sizeof record) != 0) return RecordedError(AVSRC_E_TUNE_NO_LOCK);
    taken = record.dwPending == 0;
  }
  if (!taken) return RecordedError(AVSRC_E_TUNE_NO_LOCK);
  for (int i = 0; i < kTunerPolls; ++i) {
    if (NuboAdapterTunerGet(handle, &record, sizeof record) != 0) return RecordedError(AVSRC_E_TUNE_NO_LOCK);
    // Checked before the sleep, so a tuner that is locked already returns at once. All bits of the
    // mask must be set.
    if ((record.dwStatus & kNuboTunerStatusLocked) == kNuboTunerStatusLocked) return S_OK;
    Sleep(kTunerPollMs);
  }
  return RecordedError(AVSRC_E_TUNE_NO_LOCK);
}

STDMETHODIMP CAVSrcFilter::GetTuning(AvTuningRecord* tuning) {
  if (tuning == nullptr) return E_POINTER;
  const LONG handle = adapterHandle_.load();
  if (handle == -1) return E_FAIL;
  TunerRecord record{};
  if (NuboAdapterTunerGet(handle, &record, sizeof record) != 0) return RecordedError(AVSRC_E_TUNER_STATE_READ);
  const DWORD word = record.dwSwitchControlWord;
  // Bits 16 to 19 tell how the word is coded. Coding 1 keeps a choice of two in bit 2 and coding 2
  // a choice of four in bits 2 and 3; both keep the LNB tone in bit 0.
  const DWORD coding = (word >> 16) & 0xF;
  tuning->frequencyMHz = static_cast<LONG>(record.dwFrequency / 1000);
  tuning->symbolRate = static_cast<LONG>(record.dwSymbolRate);
  tuning->lnbTone = static_cast<LONG>(coding == 1 || coding == 2 ? (word & 1) : record.dwLnbTone);
  // The driver's four polarity values fold into two: 1 and 3 give 1, anything else gives 0.
  tuning->polarity = record.dwPolarity == 1 || record.dwPolarity == 3 ? 1 : 0;
  tuning->fec = static_cast<LONG>(record.dwFec);
  // The word 0x10005 gives selection 2 with tone 1, and 0x2000C gives selection 6 with tone 0. Any
  // other coding is reported as 0, no selection.
  tuning->diseqc = coding == 1 ? ((word & 0x4) != 0 ? 2 : 1) : coding == 2 ? static_cast<LONG>(3 + ((word >> 2) & 3)) : 0;
  tuning->lnbFrequencyMHz = static_cast<LONG>(record.dwLnbFrequency / 1000);
  return S_OK;
}

STDMETHODIMP CAVSrcFilter::SetClosedCaption(LONG enable) {
  StoreClosedCaptionEnable(enable);
  return S_OK;
}
