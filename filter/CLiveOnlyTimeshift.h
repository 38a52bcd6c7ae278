// What the dispatcher sees of timeshift while the filter has no timeshift
// controller: nothing is recorded and live delivery is never held. Stateless;
// the reader thread calls it.
#pragma once

#include "intake/PacketConsumers.h"

class CLiveOnlyTimeshift final : public ITimeshiftPacketSink {
 public:
  STDMETHODIMP RecordPacket(WORD, const BYTE*) override { return S_FALSE; }
  STDMETHODIMP IsHolding() override { return S_FALSE; }
};
