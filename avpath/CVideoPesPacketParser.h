// The video pin's parser: a CPesPacketParser for stream type 1 with its
// 655360-byte staging buffer. Same threading as its base.
#pragma once

#include "avpath/CPesPacketParser.h"

class CVideoPesPacketParser : public CPesPacketParser {
 public:
  CVideoPesPacketParser() : CPesPacketParser(kNuboStreamVideo) {}
};
