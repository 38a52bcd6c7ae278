/*
 * Turns two readings of the filter's counters into the losses of one run and puts them into words.
 * Subtracting drops whatever was counted before the first reading. Skipped ring passes are carried
 * apart from the packet total, since they do not count packets.
 */
#include "apps/avsrc/LossReport.h"

namespace avsrc {

namespace {
std::string Count(ULONGLONG n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}
}  // namespace

ULONGLONG LossFigures::Total() const {
  ULONGLONG total = ring + videoQueue + audioQueue + multicast;
  for (ULONGLONG n : pinBuffers) total += n;
  return total;
}

LossFigures LossBetween(const AvSrcIntakeStats& before, const AvSrcIntakeStats& after) {
  // Both readings must come from the same counters, the older one first: the differences are
  // unsigned, and a smaller second value would wrap to a huge loss.
  LossFigures loss;
  loss.known = true;
  loss.packetsRead = after.ullPacketsRead - before.ullPacketsRead;
  loss.ring = after.ullRingOverflows - before.ullRingOverflows;
  loss.ringBadOffsets = after.ullRingBadOffsets - before.ullRingBadOffsets;
  for (int i = 0; i < 4; ++i) loss.pinBuffers[i] = after.aullPinBufferDrops[i] - before.aullPinBufferDrops[i];
  loss.videoQueue = after.ullVideoQueueDrops - before.ullVideoQueueDrops;
  loss.audioQueue = after.ullAudioQueueDrops - before.ullAudioQueueDrops;
  loss.multicast = after.ullMulticastDrops - before.ullMulticastDrops;
  return loss;
}

std::string FormatLoss(const LossFigures& loss) {
  if (!loss.known) return "loss unknown: the filter does not count its drops";
  std::string where;
  auto add = [&where](ULONGLONG n, const std::string& place) {
    // Places without loss are left out; if none remains, the sentence says that no packet was
    // lost.
    if (n != 0) where += (where.empty() ? "" : ", ") + std::to_string(n) + " " + place;
  };
  add(loss.ring, "in the card's ring");
  for (int i = 0; i < 4; ++i) add(loss.pinBuffers[i], "in the \"Data " + std::to_string(i) + "\" pin buffer");
  add(loss.videoQueue, "in the video queue");
  add(loss.audioQueue, "in the audio queue");
  add(loss.multicast, "in the multicast groups");
  std::string text = where.empty() ? "no packet lost" : "lost " + Count(loss.Total(), "packet", "packets") + ": " + where;
  // Appended even without a lost packet, as in "no packet lost; the ring was skipped 1 time for a
  // bad offset".
  if (loss.ringBadOffsets != 0)
    text += "; the ring was skipped " + Count(loss.ringBadOffsets, "time", "times") + " for a bad offset";
  return text;
}

}  // namespace avsrc
