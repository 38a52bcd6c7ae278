// The audio pin's parser: a CPesPacketParser for stream type 2 whose staging
// buffer is two 131072-byte halves (packet being built, bytes awaiting a frame
// sync). Same threading as its base.
#pragma once

#include "avpath/CPesPacketParser.h"

class CAudioPesPacketParser : public CPesPacketParser {
 public:
  CAudioPesPacketParser() : CPesPacketParser(kNuboStreamAudio) {}
};
