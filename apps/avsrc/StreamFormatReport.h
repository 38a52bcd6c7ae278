// What the A/V pins' media types say about the streams, in words for the
// person watching: picture size, frame rate, aspect, bit rate, profile and
// level; audio kind, sample rate, channels, bit rate. Stateless.
#pragma once

#include <string>

#include "include/AVSrcTypes.h"
#include "platform/media/MediaType.h"

namespace avsrc {

// "video: MPEG-2 720x576, 25 fps, 4:3, 6.0 Mbit/s, Main profile at Main level",
// "video: H.264 720x576, 25 fps, 4:3, High profile at level 3.0"
std::string DescribeVideoType(const AM_MEDIA_TYPE& type);
// "audio: MPEG-1 Layer II, 48000 Hz, 2 channels, 192 kbit/s", "audio: AC-3, 48000 Hz",
// "audio: AAC, 48000 Hz, 2 channels, 128 kbit/s"
std::string DescribeAudioType(const AM_MEDIA_TYPE& type);
// "sequence header: 720x576, aspect code 2 (4:3), frame rate code 3 (25 fps)"
std::string DescribeVideoInfo(const VideoInfo& info);

}  // namespace avsrc
