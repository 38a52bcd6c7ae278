// The media types the "Video" and "Audio" pins offer beyond the MPEG-2
// family, chosen as the platform's decoders know them:
//
// H.264: major type MEDIATYPE_Video, subtype MEDIASUBTYPE_H264 (FOURCC
//   'H264'), format FORMAT_MPEG2Video. The MPEG2VIDEOINFO block gives the
//   picture size after cropping (rcSource, rcTarget, bmiHeader with
//   biCompression 'H264'), AvgTimePerFrame, the picture aspect ratio
//   (dwPictAspectRatioX/Y), dwProfile = profile_idc, dwLevel = level_idc,
//   dwFlags = 0 (the samples carry start codes, no length prefixes), and in
//   dwSequenceHeader (cbSequenceHeader bytes) the SPS and PPS with their
//   three-byte start codes. Samples are PES payloads: Annex B byte stream.
// HEVC: as H.264 with subtype MEDIASUBTYPE_HEVC (FOURCC 'HEVC'),
//   biCompression 'HEVC', dwProfile = general_profile_idc, dwLevel =
//   general_level_idc (30 x the level), and the VPS, SPS and PPS.
// AAC in ADTS: major type MEDIATYPE_Audio, subtype MEDIASUBTYPE_MPEG_HEAAC,
//   format FORMAT_WaveFormatEx with an HEAACWAVEINFO block: wFormatTag
//   0x1610, nChannels and nSamplesPerSec from the first frame,
//   nAvgBytesPerSec from the mean frame size, wPayloadType 1 (ADTS: the
//   samples keep their ADTS headers), wAudioProfileLevelIndication 0xFE (not
//   given), followed by the AudioSpecificConfig (cbSize = 12 + its length).
// AAC in LATM/LOAS: as AAC in ADTS with wPayloadType 3 (LOAS: the samples
//   keep their LOAS frames, StreamMuxConfig in band); the AudioSpecificConfig
//   is the one the first StreamMuxConfig carries.
// E-AC-3: major type MEDIATYPE_Audio, subtype MEDIASUBTYPE_DOLBY_DDPLUS,
//   format FORMAT_WaveFormatEx with an 18-byte WAVEFORMATEX: wFormatTag
//   0x2000, nChannels, nSamplesPerSec and nAvgBytesPerSec from the first frame.
#pragma once

#include "platform/com/Guid.h"
#include "platform/media/MediaType.h"
#include "platform/win32/WinTypes.h"

DEFINE_GUID(MEDIASUBTYPE_H264, 0x34363248, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_HEVC, 0x43564548, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

constexpr DWORD kFourCcH264 = 0x34363248;  // 'H264'
constexpr DWORD kFourCcHevc = 0x43564548;  // 'HEVC'
DEFINE_GUID(MEDIASUBTYPE_MPEG_HEAAC, 0x00001610, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_DOLBY_DDPLUS, 0xA7FB87AF, 0x2D02, 0x42FB, 0xA4, 0xD4, 0x05, 0xCD, 0x93, 0x84, 0x3B, 0xDD);

constexpr WORD kWaveFormatMpegHeAac = 0x1610;
constexpr WORD kWaveFormatEac3 = 0x2000;
constexpr WORD kHeAacPayloadAdts = 1;
constexpr WORD kHeAacPayloadLoas = 3;

#pragma pack(push, 1)
// The AAC format block's fixed part; the AudioSpecificConfig follows it.
struct HEAACWAVEINFO {
  WAVEFORMATEX wfx;
  WORD wPayloadType;
  WORD wAudioProfileLevelIndication;
  WORD wStructType;
  WORD wReserved1;
  DWORD dwReserved2;
};
#pragma pack(pop)
static_assert(sizeof(HEAACWAVEINFO) == 30);
