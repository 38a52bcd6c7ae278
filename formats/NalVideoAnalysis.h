// Reads an H.264 or HEVC stream's start with libavcodec: its parser for the
// picture size, profile, level and frame rate, the extract_extradata filter for
// the parameter sets, and its decoder, once, for the first picture's aspect.
// Stateless; for the format detection on an application thread, never on the
// per-packet path.
#pragma once

#include <cstddef>

#include "formats/NalVideoHeaderInfo.h"

// es holds elementary stream bytes (PES payloads) beginning with an access
// unit that a decoder can start from. False when libavcodec finds no picture
// size in them or cannot be set up; info then is unspecified.
bool AnalyseNalVideo(VideoCodec codec, const BYTE* es, size_t length, NalVideoHeaderInfo& info);
