/*
 * Takes samples from two pins, places them on one shared time line and writes them into a
 * CMuxOutput. Early samples wait in pending_ until the connected streams have arrived or the queue
 * is full; StartOutputLocked then writes the header and the queue, and later samples go straight
 * to WriteLocked. Control calls take stateLock_ and then muxLock_, in that order, while the
 * receiving methods take muxLock_ alone; methods ending in Locked expect muxLock_ to be held.
 * outputClosed_, outputFailed_ and finished_ decide what becomes of samples after the output has
 * ended.
 */
#include "apps/muxsink/CMuxingSink.h"

#include <algorithm>

#include "apps/muxsink/MuxModernFormat.h"
#include "apps/muxsink/PayloadInspection.h"

namespace {

const char* StreamName(MuxStream stream) { return stream == MuxStream::Video ? "video" : "audio"; }

}  // namespace

CMuxingSink::CMuxingSink(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter("CMuxingSink", outer, &stateLock_, CLSID_MuxingSink),
      videoPin_(this, MuxStream::Video, &stateLock_, phr, u"Video"),
      audioPin_(this, MuxStream::Audio, &stateLock_, phr, u"Audio") {}

// An output still open gets its trailer here, along with any packets still waiting for the header.
CMuxingSink::~CMuxingSink() {
  std::lock_guard<std::mutex> guard(muxLock_);
  FinishLocked();
}

CBasePin* CMuxingSink::GetPin(int index) {
  if (index == 0) return &videoPin_;
  if (index == 1) return &audioPin_;
  return nullptr;
}

HRESULT CMuxingSink::SetOutput(const std::string& target, const std::string& container) {
  if (target == "-") return SetOutputDescriptor(1, "standard output", container);
  return ChangeOutput([&](CMuxOutput& output) { return output.OpenFile(target, container); }, container);
}

HRESULT CMuxingSink::SetOutputDescriptor(int fd, const std::string& name, const std::string& container) {
  return ChangeOutput([&](CMuxOutput& output) { return output.OpenDescriptor(fd, name, container); }, container);
}

void CMuxingSink::SetNextOutput(NextOutputFunction next) {
  CAutoLock state(&stateLock_);
  std::lock_guard<std::mutex> guard(muxLock_);
  nextOutput_ = std::move(next);
}

// The shared path of the SetOutput calls; `open` decides between file and descriptor. The old
// output is finished before the new one opens, so the same path can be used again. The resets come
// after that, because FinishLocked still reads the old run's counters and flags.
HRESULT CMuxingSink::ChangeOutput(const std::function<HRESULT(CMuxOutput&)>& open, const std::string& container) {
  CAutoLock state(&stateLock_);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  std::lock_guard<std::mutex> guard(muxLock_);
  FinishLocked();
  auto output = std::make_unique<CMuxOutput>();
  HRESULT hr = open(*output);
  counters_ = MuxCounters{};
  outputClosed_ = outputFailed_ = anyWritten_ = false;
  lastError_.clear();
  lastResult_ = S_OK;
  if (FAILED(hr)) {
    RecordErrorLocked(hr, output->ErrorText());
    output_.reset();
    // Together with the empty output_ this makes the next Pause fail in BeginRunLocked until an
    // output is set.
    finished_ = true;
    return hr;
  }
  output_ = std::move(output);
  container_ = container;
  finished_ = false;
  ran_ = false;
  return S_OK;
}

STDMETHODIMP CMuxingSink::Pause() {
  // A pin's worker waiting for a sample's time must not hold a pause up.
  if (State() == State_Running) pacer_.Cancel();
  CAutoLock state(&stateLock_);
  // Preparation is needed only when leaving the stopped state; a pause of a running sink keeps its
  // streams and time line. It comes before the base class changes state, so a failed preparation
  // leaves the sink stopped.
  if (IsStopped()) {
    std::lock_guard<std::mutex> guard(muxLock_);
    HRESULT hr = BeginRunLocked();
    if (FAILED(hr)) return hr;
  }
  return CBaseFilter::Pause();
}

STDMETHODIMP CMuxingSink::Run(REFERENCE_TIME start) {
  CAutoLock state(&stateLock_);
  // The clock starts again where the samples are, as after a pause.
  pacer_.Reanchor();
  HRESULT hr = CBaseFilter::Run(start);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(muxLock_);
  // The streams may have ended, or the reader gone away, while the sink was paused. The completion
  // was held then and is sent now.
  if (completionPending_) ReportCompletionLocked();
  return S_OK;
}

STDMETHODIMP CMuxingSink::Stop() {
  // Cancelled before the lock is taken, so that a worker sleeping in the pacer returns and does
  // not hold the stop up.
  pacer_.Cancel();
  CAutoLock state(&stateLock_);
  HRESULT hr = CBaseFilter::Stop();
  std::lock_guard<std::mutex> guard(muxLock_);
  // With keepAcrossStops_ the container stays open and BeginRunLocked carries on with it;
  // FinishOutput, a new output or the destructor then writes the trailer.
  if (!keepAcrossStops_) FinishLocked();
  completionPending_ = completionSent_ = false;
  return hr;
}

// May be called more than once: FinishLocked does its work for an output once, and later calls
// just return the last recorded result.
HRESULT CMuxingSink::FinishOutput() {
  CAutoLock state(&stateLock_);
  std::lock_guard<std::mutex> guard(muxLock_);
  FinishLocked();
  return lastResult_;
}

// Either continues the open container or prepares a fresh run, reading each connected pin's format
// anew. A failure records its text and leaves the sink unable to start.
HRESULT CMuxingSink::BeginRunLocked() {
  if (keepAcrossStops_ && ran_ && output_ != nullptr && !finished_) {
    // The same container goes on: its streams stay, the time line re-bases
    // at the run's first (discontinuous) samples, video waits for a picture
    // that can be decoded.
    for (MuxStream stream : {MuxStream::Video, MuxStream::Audio}) {
      StreamState& state = StreamOf(stream);
      state.endOfStream = false;
      state.keyFrameSeen = false;
    }
    completionPending_ = completionSent_ = false;
    return S_OK;
  }
  if (output_ == nullptr || finished_) {
    RecordErrorLocked(VFW_E_WRONG_STATE, output_ == nullptr ? "no output is set for the muxer"
                                                            : "the output " + output_->Name() +
                                                                  " is finished: set an output for a new run");
    return VFW_E_WRONG_STATE;
  }
  bool any = false;
  for (MuxStream stream : {MuxStream::Video, MuxStream::Audio}) {
    StreamState& state = StreamOf(stream);
    // Clears what a former run left: end of stream, key frame, codec mismatch and stream index.
    state = StreamState{};
    CMuxInputPin* pin = Pin(stream);
    state.connected = pin->IsConnected() != FALSE;
    counters_.Stream(stream).connected = state.connected;
    if (!state.connected) continue;
    any = true;
    std::string why;
    const bool usable = stream == MuxStream::Video ? ReadVideoStreamFormat(pin->CurrentMediaType(), state.format, &why)
                                                   : ReadAudioStreamFormat(pin->CurrentMediaType(), state.format, &why);
    if (!usable) {
      RecordErrorLocked(VFW_E_TYPE_NOT_ACCEPTED, std::string("the ") + StreamName(stream) + " pin's type: " + why);
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
  }
  if (!any) {
    RecordErrorLocked(VFW_E_NOT_CONNECTED, "neither the Video nor the Audio pin of the muxer is connected");
    return VFW_E_NOT_CONNECTED;
  }
  pending_.clear();
  timeline_.Reset(true);
  ran_ = true;
  completionPending_ = completionSent_ = false;
  return S_OK;
}

// Takes a sample through pacing, state checks, type change, key frame test and placement, then
// queues or writes it. A refused sample is counted under one reason. Its return value steers the
// upstream pin: S_OK goes on, S_FALSE ends the stream quietly, and a failure code reports an
// error.
HRESULT CMuxingSink::ReceiveSample(MuxStream stream, IMediaSample* sample) {
  // Waits before taking muxLock_, since a wait under the lock would hold up the other stream, the
  // counters and Stop. A discontinuity re-anchors the pacer first, so a jump in time is not slept
  // through. A sample without a time is not paced.
  if (pacing_.load()) {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    if (sample->IsDiscontinuity() == S_OK) pacer_.Reanchor();
    if (SUCCEEDED(sample->GetTime(&start, &stop))) pacer_.Wait(start);
  }
  std::lock_guard<std::mutex> guard(muxLock_);
  StreamState& state = StreamOf(stream);
  // These two come before the general test because a closed output is also finished_, and would
  // otherwise be answered with an error instead of a quiet S_FALSE.
  if (outputClosed_) return DropLocked(stream, MuxDropReason::OutputClosed, S_FALSE);
  if (outputFailed_) return DropLocked(stream, MuxDropReason::WriteRefused, E_FAIL);
  if (IsStopped() || finished_ || output_ == nullptr || state.endOfStream) {
    return DropLocked(stream, MuxDropReason::NotStreaming, VFW_E_WRONG_STATE);
  }

  // A discontinuity holds until a sample of the stream is placed: the one
  // that carries it may be dropped (empty, before a picture that can be
  // decoded), and the re-base must not be lost with it.
  if (sample->IsDiscontinuity() == S_OK) state.discontinuityPending = true;
  BYTE* data = nullptr;
  const LONG length = sample->GetActualDataLength();
  if (FAILED(sample->GetPointer(&data)) || data == nullptr || length <= 0) {
    return DropLocked(stream, MuxDropReason::Empty, S_OK);
  }
  AM_MEDIA_TYPE* changed = nullptr;
  // GetMediaType hands over a type only when it changes with this sample, and the caller has to
  // free it; mt is a copy of its own. This runs before the mismatch test below, so that the return
  // of the first format lets this very sample through.
  if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    HRESULT hr = S_OK;
    CMediaType mt(*changed, &hr);
    DeleteMediaType(changed);
    if (SUCCEEDED(hr)) HandleTypeChangeLocked(stream, mt);
  }
  if (state.codecMismatch) return DropLocked(stream, MuxDropReason::CodecChanged, S_OK);

  const bool isVideo = stream == MuxStream::Video;
  // Audio samples all count as key frames, so only video waits for a picture to start decoding at.
  const bool key = !isVideo || IsVideoKeyFrame(state.format.codec, data, static_cast<size_t>(length));
  if (isVideo && !state.keyFrameSeen && !key) return DropLocked(stream, MuxDropReason::BeforeKeyFrame, S_OK);
  if (state.format.codec == MuxCodec::Ac3 && (state.format.channels == 0 || state.format.bitRate == 0)) {
    Ac3FrameInfo frame;
    if (ReadAc3FrameInfo(data, static_cast<size_t>(length), frame)) {
      // AddStream reads the channel count once, so a value found after the header would no longer
      // reach the container.
      if (state.format.channels == 0 && !output_->HeaderWritten()) state.format.channels = frame.channels;
      if (state.format.bitRate == 0) state.format.bitRate = frame.bitRate;
    }
  }

  if (isVideo && key && !output_->HeaderWritten()) {
    // The type holds the sequence header alone; its extension, in the
    // picture's bytes, may scale the rate.
    int num = 0, den = 0;
    if (ReadMpeg2FrameRate(data, static_cast<size_t>(length), num, den)) {
      state.format.frameRateNum = num;
      state.format.frameRateDen = den;
    }
  }

  REFERENCE_TIME start = 0, stop = 0;
  const bool hasTime = SUCCEEDED(sample->GetTime(&start, &stop));
  // H.264 and HEVC decode pyramids of B pictures ahead of what they show; MPEG-2 one picture.
  if (isVideo) {
    const bool pyramids = state.format.codec == MuxCodec::H264 || state.format.codec == MuxCodec::Hevc;
    timeline_.SetVideoReorderDepth(pyramids ? MuxPlacement::kMaxReorder : 1);
  }
  // Place only proposes a position and Commit makes it final. A sample refused in between leaves
  // the pending discontinuity in force for the next one.
  const MuxPlacement placement =
      timeline_.Place(stream, hasTime, start, state.discontinuityPending, state.format.PayloadDuration(length));
  if (placement.refusal == MuxPlaceRefusal::NoTimeYet) return DropLocked(stream, MuxDropReason::NoTimeYet, S_OK);
  if (placement.refusal == MuxPlaceRefusal::TimeNotRising) {
    // Pictures shown before the one the video started at lead an open group
    // of pictures whose reference came before the start: no decodable ones.
    const bool leading = isVideo && placement.pts < state.startPts;
    return DropLocked(stream, leading ? MuxDropReason::BeforeKeyFrame : MuxDropReason::TimeNotRising, S_OK);
  }
  if (isVideo && (!state.keyFrameSeen || state.discontinuityPending)) state.startPts = placement.pts;
  timeline_.Commit(stream, placement);
  if (state.discontinuityPending) {
    MuxStreamCounters& counters = counters_.Stream(stream);
    ++counters.restarts;
    counters.lastRestart = std::chrono::steady_clock::now();
  }
  state.discontinuityPending = false;
  counters_.rebases = timeline_.Rebases();
  state.keyFrameSeen = true;
  state.arrived = true;

  if (!output_->HeaderWritten()) {
    // The bytes are copied because the sample's buffer goes back to upstream for reuse after this
    // call.
    pending_.push_back(PendingPacket{stream, std::vector<BYTE>(data, data + length), placement, key});
    // The header has to describe all streams at once, and their first samples may still fill in a
    // channel count or frame rate. The limit on the queue keeps a connected stream that stays
    // silent from holding the output back forever.
    if (!AllArrivedLocked() && pending_.size() < kPendingPackets) return S_OK;
    return StartOutputLocked();
  }
  return WriteLocked(stream, data, length, placement, key);
}

// Chooses one of five outcomes: an unreadable type stops the stream, an equal one is ignored, one
// before the header replaces the format, one after it moves on to the next output, and without a
// next output the samples are dropped.
void CMuxingSink::HandleTypeChangeLocked(MuxStream stream, const CMediaType& mt) {
  StreamState& state = StreamOf(stream);
  MuxStreamFormat next;
  std::string why;
  const bool usable =
      stream == MuxStream::Video ? ReadVideoStreamFormat(mt, next, &why) : ReadAudioStreamFormat(mt, next, &why);
  if (!usable) {
    // The pin has checked the type already; a type it took but we cannot
    // read stops the stream as a change of codec would.
    state.codecMismatch = true;
    RecordErrorLocked(VFW_E_TYPE_NOT_ACCEPTED, std::string("a new ") + StreamName(stream) + " type: " + why);
    return;
  }
  if (next.SameCodecParameters(state.format)) {
    ++counters_.Stream(stream).typeChangesIgnored;
    // The format matches the one in the container again, so a stream that was being dropped
    // resumes.
    state.codecMismatch = false;
    if (next.bitRate > 0) state.format.bitRate = next.bitRate;
    return;
  }
  if (!output_->HeaderWritten()) {
    // The stream starts again with the new codec: what waits of the old one
    // would be written under the new one's header.
    const auto before = pending_.size();
    std::erase_if(pending_, [stream](const PendingPacket& packet) { return packet.stream == stream; });
    // The packets taken out of the queue are counted as dropped, so that the totals still account
    // for the samples received.
    counters_.Stream(stream).dropped[static_cast<int>(MuxDropReason::CodecChanged)] += before - pending_.size();
    state.format = std::move(next);
    return;
  }
  const std::string change =
      std::string("the ") + StreamName(stream) + " stream changed from " + state.format.Describe() + " to " + next.Describe();
  if (nextOutput_) {
    NextOutputLocked(stream, std::move(next), change);
    return;
  }
  // Recorded on the first change only; further changes while the stream is already stopped would
  // just overwrite the text.
  if (!state.codecMismatch) {
    RecordErrorLocked(E_FAIL, change + " after the container's header was written: its samples are dropped until the "
                                       "first format returns");
  }
  state.codecMismatch = true;
}

// Finishes the current container, asks for the next target and opens it, keeping the container
// kind. The header follows later through StartOutputLocked, once the connected streams have
// arrived again.
void CMuxingSink::NextOutputLocked(MuxStream stream, MuxStreamFormat next, const std::string& change) {
  // On failure the old output_ stays in place with its header flag still set, so the sample in
  // hand can reach WriteLocked, which drops it because outputFailed_ is set.
  const auto fail = [this](HRESULT hr, const std::string& text) {
    outputFailed_ = true;
    RecordErrorLocked(hr, text);
    NotifyEvent(EC_ERRORABORT, hr, 0);
  };
  // "-": the next container follows on the descriptor written so far, else on standard output.
  const int fd = output_->Descriptor() >= 0 ? output_->Descriptor() : 1;
  const std::string name = output_->Descriptor() >= 0 ? output_->Name() : "standard output";
  if (FAILED(output_->Finish())) return fail(E_FAIL, output_->ErrorText());
  std::string target;
  // The callback runs with muxLock_ held. It must not call back into methods that take that lock,
  // such as Counters or LastError, because std::mutex is not recursive and the thread would wait
  // for itself.
  if (!nextOutput_(change, &target)) return fail(E_FAIL, change + ": there is no next file to go on in");
  auto output = std::make_unique<CMuxOutput>();
  const HRESULT hr = target == "-" ? output->OpenDescriptor(fd, name, container_) : output->OpenFile(target, container_);
  if (FAILED(hr)) return fail(hr, output->ErrorText());
  // On the same output a reader takes the next container's tables only with a new version.
  output->SetTablesVersion(counters_.outputs);
  output_ = std::move(output);
  // Both streams begin the next container again; the time line goes on.
  for (StreamState& state : streams_) {
    // A stream that has ended sends nothing more, so it counts as arrived; otherwise the next
    // header would wait for it until the queue was full.
    state.arrived = state.endOfStream;
    state.keyFrameSeen = false;
    state.codecMismatch = false;
    state.index = -1;
  }
  // Only the changed stream gets a new format; the other one enters the next container with the
  // format it had.
  StreamOf(stream).format = std::move(next);
}

// Adds the connected streams, writes the header and then the waiting packets in the order they
// came. If the header fails, the whole queue is counted as dropped.
HRESULT CMuxingSink::StartOutputLocked() {
  for (MuxStream stream : {MuxStream::Video, MuxStream::Audio}) {
    StreamState& state = StreamOf(stream);
    if (!state.connected) continue;
    state.index = output_->AddStream(state.format, stream == MuxStream::Video);
    if (state.index < 0) break;
  }
  // Both tests are needed: when the audio fails to be added, the video stream already makes the
  // count positive, and only the error text shows the failure.
  HRESULT hr = output_->StreamCount() > 0 && output_->ErrorText().empty() ? output_->WriteHeader() : E_FAIL;
  // The count doubles as the table version of the following container: 0 for the first, 1 for the
  // second, whose PMT then lies on PID 0x1001.
  if (SUCCEEDED(hr)) ++counters_.outputs;
  if (FAILED(hr)) {
    const bool gone = output_->ReaderGone();
    if (gone) {
      OnReaderGoneLocked();
    } else {
      outputFailed_ = true;
      RecordErrorLocked(hr, output_->ErrorText());
      NotifyEvent(EC_ERRORABORT, hr, 0);
    }
    for (const PendingPacket& packet : pending_) {
      DropLocked(packet.stream, gone ? MuxDropReason::OutputClosed : MuxDropReason::WriteRefused, S_OK);
    }
    pending_.clear();
    return gone ? S_FALSE : E_FAIL;
  }
  std::deque<PendingPacket> waiting;
  waiting.swap(pending_);
  // Once the output is lost, WriteLocked counts each of the rest as dropped.
  hr = S_OK;
  for (const PendingPacket& packet : waiting) {
    HRESULT written = WriteLocked(packet.stream, packet.bytes.data(), static_cast<LONG>(packet.bytes.size()),
                                  packet.placement, packet.key);
    // Keeps the first result that is not S_OK, while the loop goes on so that the remaining
    // packets are written or counted.
    if (hr == S_OK) hr = written;
  }
  return hr;
}

// Sorts a failed write three ways: a reader that left ends the output quietly, a lost output
// aborts with an event, and a single refused packet is dropped while the stream goes on.
HRESULT CMuxingSink::WriteLocked(MuxStream stream, const BYTE* data, LONG length, const MuxPlacement& placement,
                                 bool key) {
  if (outputClosed_) return DropLocked(stream, MuxDropReason::OutputClosed, S_FALSE);
  if (outputFailed_) return DropLocked(stream, MuxDropReason::WriteRefused, E_FAIL);
  HRESULT hr = output_->WritePacket(StreamOf(stream).index, data, length, placement, key);
  if (hr == S_OK) {
    MuxStreamCounters& counters = counters_.Stream(stream);
    ++counters.samples;
    counters.bytes += static_cast<ULONGLONG>(length);
    // Pictures arrive in decoding order, so pts may step back: after 1200000 a B picture at 400000
    // leaves lastTime at 1200000.
    counters.lastTime = counters.hasTime ? std::max(counters.lastTime, placement.pts) : placement.pts;
    counters.hasTime = true;
    anyWritten_ = true;
    return S_OK;
  }
  if (output_->ReaderGone()) {
    OnReaderGoneLocked();
    return DropLocked(stream, MuxDropReason::OutputClosed, S_FALSE);
  }
  RecordErrorLocked(hr, output_->ErrorText());
  if (output_->Failed()) {
    outputFailed_ = true;
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return DropLocked(stream, MuxDropReason::WriteRefused, E_FAIL);
  }
  // Returns S_OK because the output still works, and an error would make the upstream pin stop.
  return DropLocked(stream, MuxDropReason::WriteRefused, S_OK);
}

void CMuxingSink::OnReaderGoneLocked() {
  // Quietly: nobody is left to read an error, nor what a trailer would say.
  outputClosed_ = true;
  // Closes the output at once, and finished_ keeps FinishLocked from trying it again. The run then
  // completes as if the streams had ended, without an error event.
  output_->Abandon();
  finished_ = true;
  completionPending_ = true;
  if (State() == State_Running) ReportCompletionLocked();
}

// Marks the stream as ended and, after the last connected one, finishes the container and reports
// completion.
HRESULT CMuxingSink::ReceiveEndOfStream(MuxStream stream) {
  std::lock_guard<std::mutex> guard(muxLock_);
  if (IsStopped()) return VFW_E_WRONG_STATE;
  StreamState& state = StreamOf(stream);
  state.endOfStream = true;
  // A stream that ends without a sample must not keep the other one's packets waiting for the
  // header.
  state.arrived = true;
  if (!finished_ && output_ != nullptr && !output_->HeaderWritten() && !outputFailed_ && !pending_.empty() &&
      AllArrivedLocked()) {
    StartOutputLocked();
  }
  if (!AllEndedLocked()) return S_OK;
  // The trailer is written before completion is reported, so whoever acts on the event finds the
  // container complete.
  FinishLocked();
  completionPending_ = true;
  if (State() == State_Running) ReportCompletionLocked();
  return S_OK;
}

void CMuxingSink::ReceiveFlush(MuxStream stream) {
  std::lock_guard<std::mutex> guard(muxLock_);
  // End of stream may come again; what was written stays written.
  StreamOf(stream).endOfStream = false;
}

// Finishes an output once, however many callers reach it. Packets still queued, as when a
// connected stream never sent anything, get their header and are written first.
void CMuxingSink::FinishLocked() {
  if (finished_ || output_ == nullptr) return;
  // Set before the work starts, so that a later call returns at once whether or not the trailer
  // succeeds.
  finished_ = true;
  if (outputClosed_) return;
  if (!ran_) {
    // Replaced or destroyed before any run: nothing was asked of it.
    output_->Finish();
    return;
  }
  // Without a packet there is no header either: an earlier file stays as it was.
  if (!output_->HeaderWritten() && !outputFailed_ && !pending_.empty()) StartOutputLocked();
  HRESULT hr = output_->Finish();
  if (FAILED(hr)) {
    if (output_->ReaderGone()) {
      OnReaderGoneLocked();
      return;
    }
    // After a failed write, closing fails too: the first failure says more.
    if (!outputFailed_) RecordErrorLocked(hr, output_->ErrorText());
    return;
  }
  // S_FALSE is still a success code: an empty output is reported with a text but is no failure,
  // and it does not replace an error recorded earlier.
  if (!anyWritten_ && SUCCEEDED(lastResult_)) {
    const ULONGLONG dropped =
        counters_.Stream(MuxStream::Video).DroppedTotal() + counters_.Stream(MuxStream::Audio).DroppedTotal();
    RecordErrorLocked(S_FALSE, "no packet was written to " + output_->Name() +
                                   (dropped == 0 ? ": no sample arrived" : ": every sample was dropped"));
  }
}

// Passes the result through, so that a caller can count and return in one statement.
HRESULT CMuxingSink::DropLocked(MuxStream stream, MuxDropReason reason, HRESULT result) {
  ++counters_.Stream(stream).dropped[static_cast<int>(reason)];
  return result;
}

// Holds a single error, so a later one replaces it; callers that want to keep the first test for
// it before calling.
void CMuxingSink::RecordErrorLocked(HRESULT hr, const std::string& text) {
  lastResult_ = hr;
  lastError_ = text;
}

void CMuxingSink::ReportCompletionLocked() {
  // EC_COMPLETE goes out at most once per run; Stop and BeginRunLocked clear the flag for the
  // next.
  if (completionSent_) return;
  completionSent_ = true;
  NotifyEvent(EC_COMPLETE, S_OK, 0);
}

bool CMuxingSink::AllArrivedLocked() const {
  for (const StreamState& state : streams_) {
    // A pin that is not connected is skipped, so a sink with video alone does not wait for audio.
    if (state.connected && !state.arrived) return false;
  }
  return true;
}

bool CMuxingSink::AllEndedLocked() const {
  for (const StreamState& state : streams_) {
    if (state.connected && !state.endOfStream) return false;
  }
  return true;
}

bool CMuxingSink::OutputClosed() const {
  std::lock_guard<std::mutex> guard(muxLock_);
  return outputClosed_;
}

// Returns a copy made under the lock, as a reference would be read while the workers go on
// changing the counters.
MuxCounters CMuxingSink::Counters() const {
  std::lock_guard<std::mutex> guard(muxLock_);
  return counters_;
}

std::string CMuxingSink::LastError() const {
  std::lock_guard<std::mutex> guard(muxLock_);
  return lastError_;
}

HRESULT CMuxingSink::LastResult() const {
  std::lock_guard<std::mutex> guard(muxLock_);
  return lastResult_;
}
