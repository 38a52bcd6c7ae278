#include "apps/muxsink/MuxTimeline.h"

#include <algorithm>

void CMuxTimeline::SetVideoReorderDepth(int depth) {
  reorderDepth_ = std::clamp(depth, 1, MuxPlacement::kMaxReorder);
}

void CMuxTimeline::Reset(bool reordersVideo) {
  reordersVideo_ = reordersVideo;
  offset_ = 0;
  generation_ = 0;
  rebases_ = 0;
  tracks_ = {};
}

MuxPlacement CMuxTimeline::Place(MuxStream stream, bool hasTime, REFERENCE_TIME time, bool discontinuity,
                                 REFERENCE_TIME duration) const {
  const Track& track = tracks_[static_cast<int>(stream)];
  MuxPlacement p;
  p.duration = std::max<REFERENCE_TIME>(duration, 1);
  p.offset = track.offset;
  p.generation = track.generation;
  // A stream starts on the source's own times, as the other one did, even
  // when that one has re-based since. Later, once another stream has
  // re-based, this one follows at its own discontinuity, so that its
  // samples still in flight keep their place.
  bool followsRebase = false;
  if (track.started && discontinuity && track.generation != generation_) {
    p.offset = offset_;
    p.generation = generation_;
    followsRebase = true;
  }

  if (!hasTime) {
    if (!track.started) {
      p.refusal = MuxPlaceRefusal::NoTimeYet;
      return p;
    }
    p.pts = track.prevPts + track.lastDuration;
  } else {
    p.pts = time + p.offset;
    if (track.started && discontinuity) {
      const REFERENCE_TIME next = End(stream, track);
      // Following another stream's re-base, a small difference is the
      // interleaving skew between the two: only a jump re-bases again. But
      // a picture must not show inside what the video has shown: it would
      // take a presentation time that is there already, and the pictures
      // after it decode times that do not rise.
      const bool video = stream == MuxStream::Video;
      const bool back = video ? p.pts < next
                              : (followsRebase ? p.pts < next - kFarAhead : p.pts <= track.lastPts);
      const bool ahead = p.pts > next + kFarAhead;
      if (back || ahead) {
        p.offset = next - time;
        p.generation = generation_ + 1;
        p.pts = next;
        p.rebased = true;
      } else if (followsRebase && !video && p.pts < next) {
        // Audio from before where the other stream went on: it would sound
        // over what is written. Its next packet tries again.
        p.refusal = MuxPlaceRefusal::TimeNotRising;
        return p;
      }
    }
  }

  if (stream == MuxStream::Video && reordersVideo_) {
    // A reference picture is decoded before the pictures shown ahead of
    // it: up to the reorder depth of pictures are decoded and not yet
    // shown, and each decode takes the time of the earliest of them.
    p.pending = track.pending;
    p.pendingCount = track.pendingCount;
    if (!track.started || p.rebased) {
      p.pendingCount = reorderDepth_;
      for (int k = 0; k < reorderDepth_; ++k) {
        const REFERENCE_TIME before = p.pts - (reorderDepth_ - k) * p.duration;
        p.pending[k] = p.rebased ? std::max(before, track.lastDts + (1 + k) * kMinStep) : before;
      }
    } else {
      for (int k = 0; k < p.pendingCount; ++k) {
        // The presentation time of a picture decoded already.
        if (p.pts > p.pending[k] - kMinStep && p.pts < p.pending[k] + kMinStep) {
          p.refusal = MuxPlaceRefusal::TimeNotRising;
          return p;
        }
      }
    }
    if (p.pendingCount == 0) {
      p.dts = p.pts;
    } else {
      // The earliest of the pending times and this one is decoded now; the
      // rest stay, in order.
      if (p.pts < p.pending[0]) {
        p.dts = p.pts;
      } else {
        p.dts = p.pending[0];
        int at = 0;
        for (; at + 1 < p.pendingCount && p.pending[at + 1] < p.pts; ++at) p.pending[at] = p.pending[at + 1];
        p.pending[at] = p.pts;
      }
    }
  } else {
    p.dts = p.pts;
  }
  if (track.started && p.dts < track.lastDts + kMinStep) p.refusal = MuxPlaceRefusal::TimeNotRising;
  return p;
}

void CMuxTimeline::Commit(MuxStream stream, const MuxPlacement& placement) {
  Track& track = tracks_[static_cast<int>(stream)];
  if (placement.rebased) {
    offset_ = placement.offset;
    generation_ = placement.generation;
    ++rebases_;
  }
  const REFERENCE_TIME step = placement.pts - track.prevPts;
  track.spacing = track.started && !placement.rebased && step > 0 && step <= kLongestPacket ? step : 0;
  track.lastPts = track.started ? std::max(track.lastPts, placement.pts) : placement.pts;
  track.started = true;
  track.offset = placement.offset;
  track.generation = placement.generation;
  track.prevPts = placement.pts;
  track.lastDts = placement.dts;
  track.lastDuration = placement.duration;
  track.pending = placement.pending;
  track.pendingCount = placement.pendingCount;
}

REFERENCE_TIME CMuxTimeline::End(MuxStream stream, const Track& track) {
  const REFERENCE_TIME last = stream == MuxStream::Audio ? std::max(track.lastDuration, track.spacing) : track.lastDuration;
  return track.lastPts + last;
}
