// The muxing sink's reading of the H.264, HEVC, AAC and E-AC-3 media types
// (include/AVSrcMediaTypes.h) and of their samples' key frames. Stateless;
// callers hold whatever lock guards the type.
#pragma once

#include <cstddef>
#include <string>

#include "apps/muxsink/MuxStreamFormat.h"

// Whether the type is one of the H.264/HEVC video or AAC/E-AC-3 audio types.
bool IsModernVideoType(const CMediaType& mt);
bool IsModernAudioType(const CMediaType& mt);

// As ReadVideoStreamFormat and ReadAudioStreamFormat, for those types: the
// parameter sets become the sequence header, the AudioSpecificConfig the
// audio configuration.
bool ReadModernVideoStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why);
bool ReadModernAudioStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why);

// Whether a video sample of codec begins a picture a decoder can start from:
// an MPEG-2 I picture, an H.264/HEVC access unit with its parameter sets and
// an IDR/IRAP picture or a recovery point.
bool IsVideoKeyFrame(MuxCodec codec, const BYTE* data, size_t size);
