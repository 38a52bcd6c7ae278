// Builds the video pin's MPEG-2 video media type, with its MPEG2VIDEOINFO
// block carrying the sequence header, from a decoded sequence header. The
// caller owns the media type and its locking.
#pragma once

#include "formats/VideoHeaderInfo.h"
#include "platform/media/MediaType.h"

// E_OUTOFMEMORY when the format block cannot be allocated: the type then
// has its identifiers and sample flags but no format block.
HRESULT BuildMpeg2VideoMediaType(CMediaType& mediaType, const VideoHeaderInfo& info);
