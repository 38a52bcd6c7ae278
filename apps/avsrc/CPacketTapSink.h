// A sink that hands every whole 188-byte packet it receives to a function,
// for decoding tables from a data pin. The function runs on the pin's
// streaming thread under the sink's receive lock; a sample that ends inside
// a packet keeps the part until the next sample completes it.
#pragma once

#include <functional>
#include <vector>

#include "platform/media/CSinkFilter.h"

// {3E1B7A52-9C4D-4E6F-8A21-5D0C7B9E2F14}
DEFINE_GUID(CLSID_PacketTapSink, 0x3E1B7A52, 0x9C4D, 0x4E6F, 0x8A, 0x21, 0x5D, 0x0C, 0x7B, 0x9E, 0x2F, 0x14);

namespace avsrc {

class CPacketTapSink : public CSinkFilter {
 public:
  using PacketFunction = std::function<void(const BYTE* packet)>;
  // onPacket: called once per packet, on the streaming thread.
  CPacketTapSink(PacketFunction onPacket, HRESULT* phr);

 protected:
  HRESULT OnSample(IMediaSample* sample) override;
  void OnRestart() override;

 private:
  PacketFunction onPacket_;
  std::vector<BYTE> partial_;  // receive lock
};

}  // namespace avsrc
