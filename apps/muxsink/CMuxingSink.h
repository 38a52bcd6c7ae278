// A sink filter with a "Video" and an "Audio" input pin that muxes the two
// elementary streams into a Matroska (default) or MPEG-TS container through
// libavformat, written to a file or to standard output. A sink with only
// one pin connected writes that stream alone.
//
// Threads and locks: the application's thread sets the output and changes
// the state under the state lock (stateLock_). Each input pin's Receive and
// EndOfStream run on its upstream pin's worker thread, so two threads call
// in at once: muxLock_ serialises them, and guards the output, the
// per-stream state, the time line, the counters and the error text. The
// state lock is taken before muxLock_, never after it.
//
// The container's header is written once every connected pin has brought
// its first sample (or ended; the AC-3 type carries no channel count, the
// first frame does); packets until then wait, at most kPendingPackets of
// them. The trailer is written at Stop, or once every connected pin has
// ended. One output serves one run: set it again before the next.
//
// Media type changes: a new type whose codec parameters (codec, picture
// size and frame rate; codec, sample rate and channels) are those of the
// stream is taken and counted as ignored. A real change of codec before the
// header replaces the stream's format, and its packets still waiting are
// dropped as CodecChanged; after it, a container's header cannot change:
// with a next output set (SetNextOutput) this container is finished and the
// next one begins with the sample that changed, both streams starting again
// (video at a picture that can be decoded); without one, the sample and
// those following it are dropped and counted as CodecChanged until a type
// with the stream's parameters returns. Samples
// without a time are placed one packet after the one before them (see
// CMuxTimeline); before the stream's first timed sample they are dropped.
//
// Standard output: the process must ignore SIGPIPE (avsrc does). A reader
// that goes away (EPIPE) ends writing quietly: OutputClosed() turns true,
// the graph gets EC_COMPLETE, and the pins' samples are refused with
// S_FALSE. Any other write failure is kept in LastError() with the reason
// and sent to the graph as EC_ERRORABORT.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apps/muxsink/CMuxInputPin.h"
#include "apps/muxsink/CMuxOutput.h"
#include "apps/muxsink/CSamplePacer.h"
#include "apps/muxsink/MuxCounters.h"
#include "apps/muxsink/MuxStreamFormat.h"
#include "apps/muxsink/MuxTimeline.h"
#include "platform/media/CBaseFilter.h"

// {6A3C1F43-5B7E-4D21-9E0A-2C4D6B8F1A31}
DEFINE_GUID(CLSID_MuxingSink, 0x6A3C1F43, 0x5B7E, 0x4D21, 0x9E, 0x0A, 0x2C, 0x4D, 0x6B, 0x8F, 0x1A, 0x31);

class CMuxingSink : public CBaseFilter {
 public:
  // Packets kept back until the header can be written; past this many it is
  // written with what is known.
  static constexpr size_t kPendingPackets = 500;

  CMuxingSink(LPUNKNOWN outer, HRESULT* phr);
  ~CMuxingSink() override;

  int GetPinCount() override { return kMuxStreamCount; }
  CBasePin* GetPin(int index) override;
  CMuxInputPin* Pin(MuxStream stream) { return stream == MuxStream::Video ? &videoPin_ : &audioPin_; }

  // Pause from Stopped needs an output that has not been finished yet.
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  // Writes the trailer.
  STDMETHODIMP Stop() override;

  // While stopped. target: a file path (created or truncated), or "-" for
  // standard output. container: "matroska" or "mpegts". A failure is also
  // kept in LastError().
  HRESULT SetOutput(const std::string& target, const std::string& container = "matroska");
  // Writes to an open descriptor, which stays open; `name` is for messages.
  HRESULT SetOutputDescriptor(int fd, const std::string& name, const std::string& container = "matroska");

  // The reader of the output went away; writing has ended.
  bool OutputClosed() const;
  // While stopped: hold each timed sample until its time is due on the wall
  // clock, from the first sample of each run and of each discontinuity on,
  // as a renderer does. Off by default: what arrives is written at once.
  void SetRealTimePacing(bool on) { pacing_.store(on); }
  // While stopped: a Stop leaves the container open and the next run goes
  // on in it, its times going on from where they were (the graph restarts
  // that timeshift seeks make); FinishOutput then ends it. Off by default:
  // each Stop writes the trailer.
  void SetKeepOutputAcrossStops(bool on) { keepAcrossStops_ = on; }
  // Writes the trailer of an output kept across stops; LastResult() after.
  HRESULT FinishOutput();
  // Where the writing goes on when a stream's codec parameters change after
  // the header: given what changed ("the audio stream changed from ... to
  // ..."), it names the next target (a path, or "-" for the descriptor
  // written so far, standard output after a file), or returns false, which ends the writing as a failed write would. It
  // runs on a pin's streaming thread under the mux lock. Set while stopped;
  // an empty function drops the changed stream's samples instead.
  using NextOutputFunction = std::function<bool(const std::string& change, std::string* target)>;
  void SetNextOutput(NextOutputFunction next);
  MuxCounters Counters() const;
  // What failed last and why, empty when nothing did; a warning (a run that
  // wrote no packet) has LastResult() S_FALSE.
  std::string LastError() const;
  HRESULT LastResult() const;

  // Called by the pins on their upstream worker threads.
  HRESULT ReceiveSample(MuxStream stream, IMediaSample* sample);
  HRESULT ReceiveEndOfStream(MuxStream stream);
  void ReceiveFlush(MuxStream stream);

 private:
  struct StreamState {
    bool connected = false;
    MuxStreamFormat format;  // the format the header holds, or will hold
    bool arrived = false;    // a first sample, or end of stream, has come
    bool endOfStream = false;
    bool keyFrameSeen = false;
    bool codecMismatch = false;
    bool discontinuityPending = false;  // marked, and not yet placed
    REFERENCE_TIME startPts = 0;  // video: the picture it started (or started again) at
    int index = -1;  // the container's stream
  };
  struct PendingPacket {
    MuxStream stream;
    std::vector<BYTE> bytes;
    MuxPlacement placement;
    bool key;
  };

  HRESULT ChangeOutput(const std::function<HRESULT(CMuxOutput&)>& open, const std::string& container);
  HRESULT BeginRunLocked();
  void HandleTypeChangeLocked(MuxStream stream, const CMediaType& mt);
  // Finishes this container and opens the next for a stream's new format.
  void NextOutputLocked(MuxStream stream, MuxStreamFormat next, const std::string& change);
  HRESULT StartOutputLocked();
  HRESULT WriteLocked(MuxStream stream, const BYTE* data, LONG length, const MuxPlacement& placement, bool key);
  void FinishLocked();
  HRESULT DropLocked(MuxStream stream, MuxDropReason reason, HRESULT result);
  void RecordErrorLocked(HRESULT hr, const std::string& text);
  void ReportCompletionLocked();
  bool AllArrivedLocked() const;
  bool AllEndedLocked() const;
  void OnReaderGoneLocked();
  StreamState& StreamOf(MuxStream stream) { return streams_[static_cast<int>(stream)]; }

  std::atomic<bool> pacing_{false};
  CSamplePacer pacer_;  // waited on outside muxLock_
  CCritSec stateLock_;
  CMuxInputPin videoPin_;
  CMuxInputPin audioPin_;

  mutable std::mutex muxLock_;
  std::unique_ptr<CMuxOutput> output_;
  std::string container_;          // of the output set
  NextOutputFunction nextOutput_;  // set while stopped
  bool finished_ = true;  // no output, or its trailer is written
  bool outputClosed_ = false;
  bool outputFailed_ = false;
  bool anyWritten_ = false;
  bool ran_ = false;  // the output has been through a Pause from Stopped
  bool keepAcrossStops_ = false;  // state lock
  bool completionPending_ = false;
  bool completionSent_ = false;
  StreamState streams_[kMuxStreamCount];
  std::deque<PendingPacket> pending_;
  CMuxTimeline timeline_;
  MuxCounters counters_;
  std::string lastError_;
  HRESULT lastResult_ = S_OK;
};
