// Finding and decoding the first MPEG audio frame header and the AC-3 sample
// rate of a private-stream-1 packet. Stateless; callers on any thread. Every
// read stays inside the bytes given, whatever they contain.
#pragma once

#include <cstddef>

#include "formats/AudioHeaderInfo.h"
#include "platform/com/HResult.h"

// The private-stream-1 PES start code that carries AC-3.
constexpr DWORD kPrivateStream1StartCode = 0x000001BD;

// FindAudioSync's answer when there is no frame sync (a position, not an HRESULT).
constexpr DWORD kNoAudioSync = 0x7FFFFFFF;

// Offset, relative to start, of the first frame sync in the length bytes
// from ring position start; positions wrap at ringSize. A leading MPEG PES
// header is skipped (and, as the callers expect, also shortens the search end).
DWORD FindAudioSync(const BYTE* ring, DWORD start, LONG length, DWORD ringSize);

// Decodes the first frame header within 512 bytes of data (or of the payload
// of a leading MPEG audio PES header). S_OK, AVSRC_E_NO_AUDIO_SYNC,
// AVSRC_E_AUDIO_BITRATE_INDEX or AVSRC_E_AUDIO_LAYER; info is filled on S_OK only.
HRESULT ParseMpegAudioHeader(const BYTE* data, size_t size, AudioHeaderInfo& info);

// data must begin with a private-stream-1 PES header (else E_FAIL). S_FALSE
// when its payload does not begin with the AC-3 sync word; on S_OK only
// info.sampleRate is set.
HRESULT ParseAc3Header(const BYTE* data, size_t size, AudioHeaderInfo& info);
