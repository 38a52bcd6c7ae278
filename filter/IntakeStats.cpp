// The filter's loss counters, each read from where the loss is counted: the
// reader and the card's ring in the TS source, the data pin buffers, the A/V
// queues, the multicast groups and the timeshift recording.
#include "filter/CAVSrcFilter.h"

STDMETHODIMP CAVSrcFilter::GetIntakeStats(AvSrcIntakeStats* stats) {
  if (stats == nullptr) return E_POINTER;
  *stats = AvSrcIntakeStats{};
  stats->ullPacketsRead = tsSource_.PacketsRead();
  stats->ullRingOverflows = tsSource_.RingOverflows();
  stats->ullRingBadOffsets = tsSource_.RingBadOffsetPasses();
  for (LONG index = 0; index < CDataPinInBuffers::kBufferCount; ++index)
    stats->aullPinBufferDrops[index] = tsSource_.DataPinBuffers().DroppedPackets(index);
  stats->ullVideoQueueDrops = videoSrc_.avQueue.nDroppedPackets.load(std::memory_order_relaxed);
  stats->ullAudioQueueDrops = audioSrc_.avQueue.nDroppedPackets.load(std::memory_order_relaxed);
  stats->ullMulticastDrops = DroppedPackets();
  stats->ullTimeshiftDrops = timeshift_.DroppedPackets();
  return S_OK;
}
