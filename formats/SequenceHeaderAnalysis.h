// Finding and decoding the first MPEG video sequence header in the video
// queue's data. Stateless; the video data source keeps what it learns (the
// large-frame flag, VideoInfo). Every read stays inside the bytes given.
#pragma once

#include <cstddef>
#include <optional>

#include "formats/VideoHeaderInfo.h"
#include "include/AVSrcTypes.h"

// The reach of the sequence header search, and FindSequenceHeader's answer
// when there is no header within it.
constexpr DWORD kSequenceHeaderSearchLimit = 16384;

// Sets largeFrame from the size of a leading video PES packet (left alone
// when the data does not begin with one) and returns the offset of the
// first sequence header start code below the search limit.
DWORD FindSequenceHeader(const BYTE* buf, size_t size, bool& largeFrame);

// 12, 76 or 140, from the quantiser matrix flags. When the bytes end before
// the flags could be read, the shortest length the header could have.
DWORD SequenceHeaderLength(const BYTE* s, size_t size);

// Offset of a sequence extension start code within the first 512 positions
// of from, counting only extensions whose first 8 bytes lie in the data.
std::optional<size_t> FindSequenceExtension(const BYTE* from, size_t size);

// s points at 00 00 01 B3. False for a forbidden aspect ratio or frame rate
// code, or a header that does not fit in size; info and videoInfo are then
// left alone.
bool ParseSequenceHeader(const BYTE* s, size_t size, VideoHeaderInfo& info, VideoInfo& videoInfo);
