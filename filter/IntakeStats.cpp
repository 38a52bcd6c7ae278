#include "filter/CAVSrcFilter.h"

STDMETHODIMP CAVSrcFilter::GetIntakeStats(AvSrcIntakeStats* stats) {
  if (stats == nullptr) return E_POINTER;
  *stats = AvSrcIntakeStats{};
  stats->ullVideoQueueDrops = videoSrc_.avQueue.nDroppedPackets.load(std::memory_order_relaxed);
  stats->ullAudioQueueDrops = audioSrc_.avQueue.nDroppedPackets.load(std::memory_order_relaxed);
  return S_OK;
}
