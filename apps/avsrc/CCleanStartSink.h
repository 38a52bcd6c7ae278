// The file writer of a programme recording, which starts the file where a
// player can start: the PAT and PMT from their first section, the video at
// its first sequence header, every other PID at its first packet that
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
  // videoPid: 0x1FFF for a programme without video, which then starts at once.
  CCleanStartSink(WORD programme, WORD pmtPid, WORD videoPid, bool mpegVideo, HRESULT* phr);

  // Decides for one packet, moving the gate; a kept PAT packet is rewritten
  // in place. Exposed for tests.
  bool Keep(BYTE* packet);

 protected:
  HRESULT OnSample(IMediaSample* sample) override;

 private:
  // The programme's own PAT in place of the PAT packet p; false to drop p.
  bool RewritePat(BYTE* p);

  const WORD programme_;
  const WORD pmtPid_;
  BYTE patContinuity_ = 0;
  const WORD videoPid_;
  const bool mpegVideo_;  // the start waits for an MPEG-1/2 sequence header
  bool open_ = false;
  std::set<WORD> started_;
};

}  // namespace avsrc
