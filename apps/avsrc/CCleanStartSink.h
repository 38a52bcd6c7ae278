// The file writer of a programme recording, which starts the file where a
// player can start: the PAT and PMT from their first section, the video at
// its first sequence header (H.264, HEVC: at its first access unit that
// begins with its parameter sets), every other PID at its first packet that
// starts a PES packet or section after that. Packets before are dropped by
// choice, not lost. The stream's PAT, which lists every programme of the
// transponder, is replaced by one of this programme alone, with its own
// continuity counter and CRC. Runs on the pin's streaming thread under the receive
// lock; the gate's state belongs to that thread.
#pragma once

#include <set>
#include <string>

#include "platform/media/CFileWriterSink.h"

namespace avsrc {

class CCleanStartSink : public CFileWriterSink {
 public:
  // What the video start waits for.
  enum class VideoStart { kAnyPes, kSequenceHeader, kH264ParameterSets, kHevcParameterSets };
  // The start for a PMT stream type: MPEG-1/2 video waits for a sequence
  // header, H.264 (0x1B) and HEVC (0x24) for their parameter sets.
  static VideoStart StartForStreamType(BYTE streamType);

  // videoPid: 0x1FFF for a programme without video, which then starts at once.
  CCleanStartSink(WORD programme, WORD pmtPid, WORD videoPid, bool mpegVideo, HRESULT* phr);
  CCleanStartSink(WORD programme, WORD pmtPid, WORD videoPid, VideoStart videoStart, HRESULT* phr);

  // Decides for one packet, moving the gate; a kept PAT packet is rewritten
  // in place. Exposed for tests.
  bool Keep(BYTE* packet);

 protected:
  HRESULT OnSample(IMediaSample* sample) REQUIRES(receiveLock_) override;

 private:
  // The programme's own PAT in place of the PAT packet p; false to drop p.
  bool RewritePat(BYTE* p);
  bool VideoCanStart(const BYTE* packet) const;

  const WORD programme_;
  const WORD pmtPid_;
  BYTE patContinuity_ = 0;
  const WORD videoPid_;
  const VideoStart videoStart_;
  bool open_ = false;
  std::set<WORD> started_;
};

}  // namespace avsrc
