// Places the samples of the video and the audio stream on the container's
// time line: 100-ns sample times become presentation and decode times that
// rise in each stream. A discontinuity whose time jumps back, or far ahead,
// of what the stream last wrote re-bases both streams by one shared offset,
// so that the container's times go on from the last written time plus one
// packet and audio stays in step with video; the other stream takes the new
// offset at its own next discontinuity; an audio sample that the new offset
// would place inside audio already written is refused instead, so that the
// decoded audio only moves forward (a packet may carry several frames: it
// lasts until the next one came, not only its first frame), and a picture it
// would place inside video already shown re-bases again, audio leading by
// that overlap until its own next discontinuity. Each stream's
// first sample (marked as a discontinuity too) is placed on the source's
// times. Not thread-safe: the muxing sink calls it under its mux lock.
#pragma once

#include <array>

#include "platform/win32/WinTypes.h"

enum class MuxStream { Video = 0, Audio = 1 };
constexpr int kMuxStreamCount = 2;

// Why the time line refuses a sample.
enum class MuxPlaceRefusal { None, NoTimeYet, TimeNotRising };

struct MuxPlacement {
  MuxPlaceRefusal refusal = MuxPlaceRefusal::None;
  REFERENCE_TIME pts = 0;  // container times, 100-ns units
  REFERENCE_TIME dts = 0;
  REFERENCE_TIME duration = 0;
  bool rebased = false;  // this sample moves the shared offset
  // What Commit keeps.
  REFERENCE_TIME offset = 0;
  int generation = 0;
  // Video: the presentation times of pictures decoded but not yet shown, in
  // rising order; the next decode time is the earliest of them.
  static constexpr int kMaxReorder = 4;
  std::array<REFERENCE_TIME, kMaxReorder> pending{};
  int pendingCount = 0;
};

class CMuxTimeline {
 public:
  // A jump ahead of more than this, at a discontinuity, is re-based.
  static constexpr REFERENCE_TIME kFarAhead = 5 * REFERENCE_TIME{10000000};
  // An audio packet is taken to last until the next one came, up to this;
  // a longer wait is a gap.
  static constexpr REFERENCE_TIME kLongestPacket = REFERENCE_TIME{10000000} / 2;
  // Decode times rise by at least this, and pictures are shown at least this
  // far apart: the coarsest clock a container keeps them on (Matroska's
  // millisecond), so that rounding to it never makes two the same.
  static constexpr REFERENCE_TIME kMinStep = 10000;

  // Back to an empty time line. reordersVideo: decode order differs from
  // presentation order (MPEG-2 with B pictures), so video decode times
  // are derived from the presentation times.
  void Reset(bool reordersVideo);
  // How many pictures the video may decode ahead of the one it shows: 1 for
  // MPEG-2's B pictures, more for the B pyramids of H.264 and HEVC (up to
  // MuxPlacement::kMaxReorder). Taken at the video's first sample and at
  // each re-base.
  void SetVideoReorderDepth(int depth);

  // Where a sample goes; nothing changes until Commit. A sample without a
  // time is placed one packet after the previous one of its stream.
  MuxPlacement Place(MuxStream stream, bool hasTime, REFERENCE_TIME time, bool discontinuity,
                     REFERENCE_TIME duration) const;
  // The placement was written: it becomes the stream's last.
  void Commit(MuxStream stream, const MuxPlacement& placement);

  REFERENCE_TIME Offset() const { return offset_; }
  int Rebases() const { return rebases_; }

 private:
  struct Track {
    bool started = false;
    REFERENCE_TIME offset = 0;  // the shared offset as this stream last took it
    int generation = 0;
    REFERENCE_TIME lastPts = 0;  // the highest presentation time written
    REFERENCE_TIME prevPts = 0;  // the presentation time of the packet written last
    REFERENCE_TIME lastDts = 0;
    REFERENCE_TIME lastDuration = 0;
    REFERENCE_TIME spacing = 0;  // audio: how far the last timed packet came after the one before
    std::array<REFERENCE_TIME, MuxPlacement::kMaxReorder> pending{};  // video: decoded, not yet shown
    int pendingCount = 0;
  };
  // Where what the stream has written ends.
  static REFERENCE_TIME End(MuxStream stream, const Track& track);
  bool reordersVideo_ = false;
  int reorderDepth_ = 1;
  REFERENCE_TIME offset_ = 0;
  int generation_ = 0;
  int rebases_ = 0;
  std::array<Track, kMuxStreamCount> tracks_{};
};
