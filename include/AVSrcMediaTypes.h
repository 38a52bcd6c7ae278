// The media types the "Video" pin offers beyond the MPEG-2 family, chosen as
// the platform's decoders know them:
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
#pragma once

#include "platform/com/Guid.h"
#include "platform/win32/WinTypes.h"

DEFINE_GUID(MEDIASUBTYPE_H264, 0x34363248, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_HEVC, 0x43564548, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);

constexpr DWORD kFourCcH264 = 0x34363248;  // 'H264'
constexpr DWORD kFourCcHevc = 0x43564548;  // 'HEVC'
