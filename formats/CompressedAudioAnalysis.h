// Reads an AAC (ADTS, LATM) or E-AC-3 stream's start with libavcodec: its
// parser cuts the frames, its decoder reads the first one's header for the
// sample rate and channels (which the parsers leave unset); the
// AudioSpecificConfig comes from the aac_adtstoasc filter for ADTS and from
// the decoder, which reads it in band, for LATM. Stateless; for the
// format detection on an application thread, never on the per-packet path.
#pragma once

#include <cstddef>

#include "formats/CompressedAudioHeaderInfo.h"

// es holds elementary stream bytes (PES payloads) beginning with a frame.
// False when libavcodec decodes no first frame from them; info then is unspecified.
bool AnalyseCompressedAudio(CompressedAudioCodec codec, const BYTE* es, size_t length,
                            CompressedAudioHeaderInfo& info);
