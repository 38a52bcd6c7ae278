// Builds the audio pin's media type from a decoded audio header: the MPEG
// audio type with its MPEG1WAVEFORMAT block, or the AC-3 WAVEFORMATEX block;
// the AAC and E-AC-3 types (include/AVSrcMediaTypes.h) from their decoded start.
// The caller owns the media type and its locking.
#pragma once

#include "formats/AudioHeaderInfo.h"
#include "formats/CompressedAudioHeaderInfo.h"
#include "platform/media/MediaType.h"

// Major type, subtype, format type and the 40-byte MPEG1WAVEFORMAT block.
// E_OUTOFMEMORY when the block cannot be allocated: the type then keeps the
// new identifiers but has no format block.
HRESULT BuildMpegAudioMediaType(CMediaType& mediaType, const AudioHeaderInfo& info);

// Format type and the 18-byte AC-3 WAVEFORMATEX block; the major type and
// subtype are the caller's. E_OUTOFMEMORY as above.
HRESULT BuildAc3MediaFormat(CMediaType& mediaType, const AudioHeaderInfo& info);

// The whole AAC or E-AC-3 type; E-AC-3's block is 18 bytes, AAC's 30 and its
// AudioSpecificConfig. E_OUTOFMEMORY as above.
HRESULT BuildCompressedAudioMediaType(CMediaType& mediaType, const CompressedAudioHeaderInfo& info);
