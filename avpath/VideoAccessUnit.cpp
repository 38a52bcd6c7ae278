#include "avpath/VideoAccessUnit.h"

namespace {

constexpr BYTE kH264Slice = 1, kH264Idr = 5, kH264Sei = 6, kH264Sps = 7, kH264Aud = 9;
constexpr BYTE kHevcIrapFirst = 16, kHevcIrapLast = 21, kHevcVps = 32, kHevcSps = 33,
               kHevcAud = 35, kHevcPrefixSei = 39;
constexpr BYTE kRecoveryPointSei = 6;

// Offset of the NAL header after the next 00 00 01 at or after from; length if none.
DWORD NextNal(const BYTE* data, DWORD from, DWORD length) {
  for (DWORD i = from; i + 3 < length; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
  }
  return length;
}

bool IsH264Start(BYTE b0, BYTE b1) {
  if ((b0 & 0x80) != 0) return false;
  switch (b0 & 0x1F) {
    case kH264Aud: return b0 == 0x09 && (b1 & 0x1F) == 0x10;  // primary_pic_type, then the stop bit
    case kH264Sei: return b0 == 0x06;
    case kH264Sps: return (b0 & 0x60) != 0 && b1 >= 44;  // profile_idc 44 (CAVLC 4:4:4) is the lowest
    case kH264Idr: return (b0 & 0x60) != 0;
    default: return false;
  }
}

bool IsHevcStart(BYTE b0, BYTE b1) {
  // Layer 0 and a temporal id of 0: what every access unit of a base layer begins with.
  if ((b0 & 0x81) != 0 || b1 != 0x01) return false;
  const BYTE type = static_cast<BYTE>(b0 >> 1);
  return (type >= kHevcVps && type <= kHevcAud) || type == kHevcPrefixSei ||
         (type >= kHevcIrapFirst && type <= kHevcIrapLast);
}

bool IsSlice(VideoCodec codec, BYTE type) {
  return codec == VideoCodec::kHevc ? type <= kHevcIrapLast : type >= kH264Slice && type <= kH264Idr;
}

bool IsSps(VideoCodec codec, BYTE type) { return type == (codec == VideoCodec::kHevc ? kHevcSps : kH264Sps); }

bool IsRandomAccessSlice(VideoCodec codec, BYTE type) {
  return codec == VideoCodec::kHevc ? type >= kHevcIrapFirst && type <= kHevcIrapLast : type == kH264Idr;
}

// Whether the SEI NAL unit whose payload starts at data[from] carries a
// recovery point as one of its messages (sizes read as coded; a message
// whose bytes hold emulation prevention is the last one looked at).
bool SeiHasRecoveryPoint(const BYTE* data, DWORD from, DWORD length) {
  DWORD i = from;
  while (i < length && data[i] != 0x80) {
    DWORD type = 0, size = 0;
    while (i < length && data[i] == 0xFF) type += data[i++];
    if (i >= length) return false;
    type += data[i++];
    while (i < length && data[i] == 0xFF) size += data[i++];
    if (i >= length) return false;
    size += data[i++];
    if (type == kRecoveryPointSei) return true;
    i += size;
  }
  return false;
}

}  // namespace

VideoCodec ClassifyVideoPayload(const BYTE* payload, DWORD length) {
  DWORD i = 0;
  while (i < length && payload[i] == 0) ++i;
  if (i < 2 || i >= length) return VideoCodec::kNone;
  if (payload[i] != 1) return VideoCodec::kUnknown;
  if (i + 2 >= length) return VideoCodec::kNone;
  const BYTE b0 = payload[i + 1];
  const BYTE b1 = payload[i + 2];
  if (b0 == 0xB3 || b0 == 0xB8 || b0 == 0x00) return VideoCodec::kMpeg2;
  if (IsHevcStart(b0, b1)) return VideoCodec::kHevc;
  if (IsH264Start(b0, b1)) return VideoCodec::kH264;
  return VideoCodec::kUnknown;
}

bool HasParameterSetsFirst(VideoCodec codec, const BYTE* data, DWORD length) {
  if (codec != VideoCodec::kH264 && codec != VideoCodec::kHevc) return false;
  for (DWORD nal = NextNal(data, 0, length); nal < length; nal = NextNal(data, nal, length)) {
    const BYTE type = NalUnitType(codec, data + nal);
    if (IsSps(codec, type) || (codec == VideoCodec::kHevc && type == kHevcVps)) return true;
    if (IsSlice(codec, type)) return false;
  }
  return false;
}

bool IsRandomAccessUnit(VideoCodec codec, const BYTE* data, DWORD length) {
  if (codec != VideoCodec::kH264 && codec != VideoCodec::kHevc) return false;
  const DWORD headerLength = codec == VideoCodec::kHevc ? 2 : 1;
  const BYTE sei = codec == VideoCodec::kHevc ? kHevcPrefixSei : kH264Sei;
  bool sps = false;
  bool recoveryPoint = false;
  for (DWORD nal = NextNal(data, 0, length); nal < length; nal = NextNal(data, nal, length)) {
    const BYTE type = NalUnitType(codec, data + nal);
    if (IsSps(codec, type)) sps = true;
    if (type == sei && SeiHasRecoveryPoint(data, nal + headerLength, length)) recoveryPoint = true;
    if (IsSlice(codec, type)) return sps && (recoveryPoint || IsRandomAccessSlice(codec, type));
  }
  return false;
}
