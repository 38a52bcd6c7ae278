// What the container needs to know of one elementary stream, read from the
// media type an input pin is given: the codec and its parameters. A plain
// record and stateless readers; callers hold whatever lock guards the type.
#pragma once

#include <string>
#include <vector>

#include "platform/media/MediaType.h"

enum class MuxCodec { None, Mpeg2Video, Mp1, Mp2, Mp3, Ac3, H264, Hevc, Aac, AacLatm, Eac3 };

struct MuxStreamFormat {
  MuxCodec codec = MuxCodec::None;
  // Video.
  int width = 0;
  int height = 0;
  int aspectX = 0;  // display aspect ratio; 0 when not given
  int aspectY = 0;
  int profile = 0;  // as the MPEG2VIDEOINFO block: 0 none, 1 Simple .. 5 High
  int level = 0;    // 0 none, 1 Low .. 4 High
  std::vector<BYTE> sequenceHeader;
  // Exact frames per second, from the sequence header (and, once a picture
  // has come, its sequence extension); 0/0 when the stream gives none.
  int frameRateNum = 0;
  int frameRateDen = 0;
  // Audio.
  int sampleRate = 0;
  int channels = 0;  // 0: not in the type (AC-3); read from the first frame
  std::vector<BYTE> audioConfig;  // AAC: the AudioSpecificConfig
  // Both.
  REFERENCE_TIME frameDuration = 0;  // 100-ns units: a picture, or one audio frame
  LONGLONG bitRate = 0;              // bit/s; 0 when not known

  bool IsVideo() const { return codec == MuxCodec::Mpeg2Video || codec == MuxCodec::H264 || codec == MuxCodec::Hevc; }
  // The exact frame rate, else the one the frame duration gives; false when
  // there is neither.
  bool FrameRate(int& num, int& den) const;
  // Same codec, picture size and frame duration, or same codec, sample rate
  // and channel count (an unknown count matches any): the parameters that a
  // container's header fixes. Bit rate and header bytes may change freely.
  bool SameCodecParameters(const MuxStreamFormat& other) const;
  // "MPEG-2 video 720x576 at 25 fps", "AC-3 48000 Hz 2 channels", for messages.
  std::string Describe() const;
  // Payload duration in 100-ns units: from the bit rate for audio when it is
  // known, else one frame.
  REFERENCE_TIME PayloadDuration(LONG bytes) const;
};

// Reads a video type (MEDIATYPE_Video / MEDIASUBTYPE_MPEG2_VIDEO with an
// MPEG2VIDEOINFO block) or an audio type (MPEG audio with an MPEG1WAVEFORMAT
// block, AC-3 with a WAVEFORMATEX block). False, with the reason in `why`,
// for a type that cannot be muxed; `format` is then untouched. The H.264,
// HEVC, AAC and E-AC-3 types are read by MuxModernFormat.h.
bool ReadVideoStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why);
bool ReadAudioStreamFormat(const CMediaType& mt, MuxStreamFormat& format, std::string* why);

// The parts of those readers that every codec shares: the picture fields
// and sequence header (or parameter sets) of an MPEG2VIDEOINFO block, the
// sample rate, channels and bit rate of a wave format block. The codec and
// its own fields are the caller's.
bool ReadMpeg2VideoInfoBlock(const CMediaType& mt, MuxStreamFormat& read, std::string* why);
bool ReadWaveFormatBlock(const CMediaType& mt, MuxStreamFormat& read, std::string* why);

// "MPEG-2 video", "MPEG audio layer II", "AC-3" and so on, for messages.
const char* MuxCodecName(MuxCodec codec);
