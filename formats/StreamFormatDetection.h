// The video and audio halves of the stream format detection: each reads the
// start of its data source's queue and, when the header there is usable,
// fills the pin's current media type. Called on the application thread that
// applies the A/V PIDs, with no lock of its own: the intake thread may go on
// appending, so only bytes already committed to the queue are read.
#pragma once

#include "avpath/AvQueue.h"
#include "include/AVSrcTypes.h"
#include "platform/media/MediaType.h"

// What a half reports, and the code the filter is to keep as its lastError
// (S_OK: nothing to record).
struct FormatDetectionResult {
  HRESULT hr;
  HRESULT lastError;
};

// H.264 and HEVC when the queue's first PES payload begins one of their
// access units (read with libavcodec), else MPEG-2.
// AVSRC_E_NO_SEQUENCE_HEADER, AVSRC_E_VIDEO_HEADER (both to be recorded) or
// the media type builder's result. largeFrame and videoInfo are the video
// data source's; the media type is untouched unless a header was decoded.
FormatDetectionResult DetectVideoFormat(const AvQueue& queue, CMediaType& mediaType, bool& largeFrame,
                                        VideoInfo& videoInfo);

// E-AC-3 or AC-3 when the queue begins with a private-stream-1 packet; AAC
// in LATM when its first payload begins with the LOAS sync and libavcodec
// reads it so; else the first frame sync of the first 512 bytes: AAC in ADTS
// (layer bits 00, when libavcodec reads it so) or MPEG audio.
// AVSRC_E_NO_AUDIO_SYNC (recorded as such), a header decoder's failure
// (recorded as AVSRC_E_AUDIO_HEADER) or the builder's result; a failed
// analysis leaves the media type untouched.
FormatDetectionResult DetectAudioFormat(const AvQueue& queue, CMediaType& mediaType);
