// Builds the video pin's MPEG-2 video media type, with its MPEG2VIDEOINFO
// block carrying the sequence header, from a decoded sequence header, and
// the H.264 and HEVC types (include/AVSrcMediaTypes.h) from their decoded
// start. The caller owns the media type and its locking.
#pragma once

#include "formats/NalVideoHeaderInfo.h"
#include "formats/VideoHeaderInfo.h"
#include "platform/media/MediaType.h"

// E_OUTOFMEMORY when the format block cannot be allocated: the type then
// has its identifiers and sample flags but no format block.
HRESULT BuildMpeg2VideoMediaType(CMediaType& mediaType, const VideoHeaderInfo& info);

// MEDIASUBTYPE_H264 or MEDIASUBTYPE_HEVC with an MPEG2VIDEOINFO block whose
// sequence header is the parameter sets; E_OUTOFMEMORY as above.
HRESULT BuildNalVideoMediaType(CMediaType& mediaType, const NalVideoHeaderInfo& info);
