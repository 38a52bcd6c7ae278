// The time line alone: decode times of reordered video, re-bases at
// discontinuities that jump, what is refused, and untimed samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "apps/muxsink/MuxTimeline.h"

namespace {

constexpr REFERENCE_TIME kMs = 10000;
constexpr REFERENCE_TIME kFrame = 40 * kMs;
constexpr REFERENCE_TIME kAudioFrame = 24 * kMs;

struct Step {
  MuxStream stream;
  bool hasTime;
  REFERENCE_TIME time;
  bool discontinuity;
  // Expected.
  MuxPlaceRefusal refusal;
  REFERENCE_TIME pts;
  bool rebased;
};

void Play(CMuxTimeline& timeline, const std::vector<Step>& steps) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const REFERENCE_TIME duration = s.stream == MuxStream::Video ? kFrame : kAudioFrame;
    const MuxPlacement p = timeline.Place(s.stream, s.hasTime, s.time, s.discontinuity, duration);
    ASSERT_EQ(p.refusal, s.refusal) << "step " << i;
    if (p.refusal != MuxPlaceRefusal::None) continue;
    EXPECT_EQ(p.pts, s.pts) << "step " << i;
    EXPECT_EQ(p.rebased, s.rebased) << "step " << i;
    timeline.Commit(s.stream, p);
  }
}

constexpr MuxStream V = MuxStream::Video;
constexpr MuxStream A = MuxStream::Audio;
constexpr MuxPlaceRefusal kOk = MuxPlaceRefusal::None;

TEST(MuxTimeline, ReorderedVideoGetsRisingDecodeTimes) {
  // I P B B P B B in decode order, 40 ms frames, first shown at 40 ms.
  const REFERENCE_TIME pts[] = {1, 4, 2, 3, 7, 5, 6};
  const REFERENCE_TIME dts[] = {0, 1, 2, 3, 4, 5, 6};
  CMuxTimeline timeline;
  timeline.Reset(true);
  for (size_t i = 0; i < std::size(pts); ++i) {
    const MuxPlacement p = timeline.Place(V, true, pts[i] * kFrame, i == 0, kFrame);
    ASSERT_EQ(p.refusal, kOk);
    EXPECT_EQ(p.pts, pts[i] * kFrame);
    EXPECT_EQ(p.dts, dts[i] * kFrame) << "picture " << i;
    timeline.Commit(V, p);
  }
  // Audio is not reordered.
  const MuxPlacement audio = timeline.Place(A, true, 5 * kMs, true, kAudioFrame);
  EXPECT_EQ(audio.dts, audio.pts);
}

// A B pyramid, as H.264 and HEVC encoders make: I P8 B4 b2 b1 b3 b6 b5 b7 in
// decode order (pictures shown at 40 ms steps). At depth 4 every picture
// gets a decode time that rises and comes no later than its showing; at
// MPEG-2's depth 1 the pyramid's lower pictures would not rise.
TEST(MuxTimeline, BPyramidsGetRisingDecodeTimesAtTheirDepth) {
  const REFERENCE_TIME pts[] = {10, 18, 14, 12, 11, 13, 16, 15, 17, 26, 22, 20, 19, 21, 24, 23, 25};
  for (const int depth : {1, MuxPlacement::kMaxReorder}) {
    SCOPED_TRACE(depth);
    CMuxTimeline timeline;
    timeline.Reset(true);
    timeline.SetVideoReorderDepth(depth);
    int refused = 0;
    REFERENCE_TIME last = -1000 * kFrame;
    for (size_t i = 0; i < std::size(pts); ++i) {
      const MuxPlacement p = timeline.Place(V, true, pts[i] * kFrame, i == 0, kFrame);
      if (p.refusal != kOk) {
        ++refused;
        continue;
      }
      EXPECT_GT(p.dts, last) << "picture " << i;
      EXPECT_LE(p.dts, p.pts) << "picture " << i;
      last = p.dts;
      timeline.Commit(V, p);
    }
    if (depth == 1) {
      EXPECT_GT(refused, 0);
    } else {
      EXPECT_EQ(refused, 0);
    }
  }
}

TEST(MuxTimeline, DiscontinuityThatJumpsRebasesBothStreams) {
  CMuxTimeline timeline;
  timeline.Reset(false);
  const REFERENCE_TIME s = 10000 * kMs;
  Play(timeline, {
                     // The first sample of each stream carries the discontinuity of a start: no re-base.
                     {V, true, s, true, kOk, s, false},
                     {A, true, s + 10 * kMs, true, kOk, s + 10 * kMs, false},
                     {V, true, s + kFrame, false, kOk, s + kFrame, false},
                     {A, true, s + 34 * kMs, false, kOk, s + 34 * kMs, false},
                     // A seek 3 s back: video goes on one frame after its last.
                     {V, true, s - 3000 * kMs, true, kOk, s + 2 * kFrame, true},
                     // Audio still in flight from before the jump keeps its place.
                     {A, true, s + 58 * kMs, false, kOk, s + 58 * kMs, false},
                     // Audio's own discontinuity takes video's offset: still in step.
                     {A, true, s - 3000 * kMs + 10 * kMs, true, kOk, s + 2 * kFrame + 10 * kMs, false},
                     {V, true, s - 3000 * kMs + kFrame, false, kOk, s + 3 * kFrame, false},
                 });
  EXPECT_EQ(timeline.Rebases(), 1);
  EXPECT_EQ(timeline.Offset(), s + 2 * kFrame - (s - 3000 * kMs));
}

// Video re-bases before audio's first sample arrives: audio still starts on
// the source's times, and takes the offset at its own jump.
TEST(MuxTimeline, StreamStartingAfterARebaseStartsOnSourceTimes) {
  CMuxTimeline timeline;
  timeline.Reset(false);
  const REFERENCE_TIME s = 1000 * kMs;
  Play(timeline, {
                     {V, true, s, true, kOk, s, false},
                     {V, true, s - 2000 * kMs, true, kOk, s + kFrame, true},
                     {A, true, s + 10 * kMs, true, kOk, s + 10 * kMs, false},
                     {A, true, s - 2000 * kMs + 10 * kMs, true, kOk, s + kFrame + 10 * kMs, false},
                 });
}

TEST(MuxTimeline, OnlyJumpsBackOrFarAheadRebase) {
  struct Case {
    const char* what;
    REFERENCE_TIME next;  // the second sample's time
    bool discontinuity;
    MuxPlaceRefusal refusal;
    REFERENCE_TIME pts;
    bool rebased;
  };
  const REFERENCE_TIME s = 1000 * kMs;
  const Case cases[] = {
      {"a gap of a second", s + 1000 * kMs, true, kOk, s + 1000 * kMs, false},
      {"the same time again", s, true, kOk, s + kAudioFrame, true},
      {"more than 5 s ahead", s + 6000 * kMs, true, kOk, s + kAudioFrame, true},
      {"back without a discontinuity", s - kMs, false, MuxPlaceRefusal::TimeNotRising, 0, false},
      {"far ahead without a discontinuity", s + 6000 * kMs, false, kOk, s + 6000 * kMs, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMuxTimeline timeline;
    timeline.Reset(false);
    Play(timeline,
         {{A, true, s, true, kOk, s, false}, {A, true, c.next, c.discontinuity, c.refusal, c.pts, c.rebased}});
  }
}

// Audio packets of five 24-ms frames, 120 ms apart, as broadcasts carry
// them: after a seek the audio goes on where the last packet's frames end,
// never inside them, whichever stream re-bases; what would sound over them is
// refused until a packet fits.
TEST(MuxTimeline, AudioOfSeveralFramesAPacketOnlyMovesForwardAcrossASeek) {
  constexpr REFERENCE_TIME kPacket = 5 * kAudioFrame;
  const REFERENCE_TIME s = 10000 * kMs;
  const REFERENCE_TIME back = s - 3000 * kMs;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"video re-bases first",
       {
           {V, true, s, true, kOk, s, false},
           {A, true, s, true, kOk, s, false},
           {A, true, s + kPacket, false, kOk, s + kPacket, false},
           {V, true, s + kFrame, false, kOk, s + kFrame, false},
           // Video goes on one frame after its last; audio from 40 ms before
           // that picture would sound inside the last audio packet.
           {V, true, back, true, kOk, s + 2 * kFrame, true},
           {A, true, back - kFrame, true, MuxPlaceRefusal::TimeNotRising, 0, false},
           {A, true, back - kFrame + kPacket, true, MuxPlaceRefusal::TimeNotRising, 0, false},
           // The first that starts after the last audio packet's frames end.
           {A, true, back - kFrame + 2 * kPacket, true, kOk, s + kFrame + 2 * kPacket, false},
       }},
      {"audio re-bases first",
       {
           {V, true, s, true, kOk, s, false},
           {A, true, s, true, kOk, s, false},
           {A, true, s + kPacket, false, kOk, s + kPacket, false},
           {A, true, back, true, kOk, s + 2 * kPacket, true},
           {V, true, back + kMs, true, kOk, s + 2 * kPacket + kMs, false},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CMuxTimeline timeline;
    timeline.Reset(false);
    Play(timeline, c.steps);
  }
}

// A stop cut the B pictures shown before the last P picture, then a seek:
// audio re-bases first, and the shared offset would show video's next
// picture at the time of that P picture, though its decode time rises.
// Video goes on one frame after what it showed instead.
TEST(MuxTimeline, VideoFollowingARebaseNeverShowsAPictureAtATimeItShowed) {
  CMuxTimeline timeline;
  timeline.Reset(true);
  const REFERENCE_TIME s = 10000 * kMs;
  const REFERENCE_TIME back = s - 3000 * kMs;
  // Audio's packets of 120 ms end at s + 240 ms: its re-base puts `back`
  // there, and the picture 40 ms after `back` at s + 280 ms, where the P
  // picture was shown.
  Play(timeline, {
                     {V, true, s + kFrame, true, kOk, s + kFrame, false},
                     {A, true, s, true, kOk, s, false},
                     {V, true, s + 4 * kFrame, false, kOk, s + 4 * kFrame, false},
                     {V, true, s + 2 * kFrame, false, kOk, s + 2 * kFrame, false},
                     {V, true, s + 3 * kFrame, false, kOk, s + 3 * kFrame, false},
                     {V, true, s + 7 * kFrame, false, kOk, s + 7 * kFrame, false},
                     {A, true, s + 120 * kMs, false, kOk, s + 120 * kMs, false},
                     {A, true, back, true, kOk, s + 240 * kMs, true},
                     {V, true, back + 40 * kMs, true, kOk, s + 8 * kFrame, true},
                 });
}

// The times a timeshift session handed the muxer across a seek back, as a
// loaded machine interleaved them: MPEG-2 at 25 fps (I P B B, the last P
// before the seek with its B pictures never sent), audio packets of 120 ms.
// The graph restarts the source's times at the seek; audio came first and
// re-based, and the key picture that followed would have been shown at the
// time of that last P: written twice, it left every later picture with a
// decode time that did not rise. Whatever lands inside what a stream has
// written, the decode times rise by at least a millisecond (the coarsest
// container clock) and no two pictures share a presentation time.
TEST(MuxTimeline, AKeyPictureAfterAudioRebasedIsNotShownOverTheLastPicture) {
  constexpr REFERENCE_TIME kPacket = 120 * kMs;
  struct Sample {
    MuxStream stream;
    REFERENCE_TIME time;
    bool discontinuity;
  };
  const Sample samples[] = {
      {A, 10699777, true}, {V, 10800000, true}, {V, 10000000, false}, {V, 10400000, false},
      {A, 11899777, false}, {V, 12000000, false}, {V, 11200000, false}, {V, 11600000, false},
      {A, 13099777, false}, {V, 13200000, false}, {V, 12400000, false}, {V, 12800000, false},
      {A, 14299777, false}, {V, 14400000, false}, {V, 13600000, false}, {V, 14000000, false},
      {A, 15499777, false}, {V, 15600000, false}, {V, 14800000, false}, {V, 15200000, false},
      {V, 16800000, false},
      // The seek: the source's times start over.
      {A, 1099777, true}, {V, 1200000, true}, {V, 400000, false}, {V, 800000, false},
      {A, 2299777, false}, {V, 2400000, false}, {V, 1600000, false}, {V, 2000000, false},
      {V, 3600000, false}, {V, 2800000, false}, {V, 3200000, false},
      {A, 3499777, false}, {V, 4800000, false}, {V, 4000000, false}, {V, 4400000, false},
      // Back to live: they start over again.
      {V, 1200000, true}, {V, 400000, false}, {V, 800000, false},
      {V, 2400000, false}, {V, 1600000, false}, {V, 2000000, false},
  };
  CMuxTimeline timeline;
  timeline.Reset(true);
  std::vector<REFERENCE_TIME> shown;
  REFERENCE_TIME lastDts = 0;
  int refused = 0;
  for (size_t i = 0; i < std::size(samples); ++i) {
    const Sample& s = samples[i];
    const MuxPlacement p =
        timeline.Place(s.stream, true, s.time, s.discontinuity, s.stream == V ? kFrame : kPacket);
    if (p.refusal != kOk) {
      if (s.stream == V) ++refused;
      continue;
    }
    if (s.stream == V) {
      if (!shown.empty()) {
        EXPECT_GE(p.dts, lastDts + kMs) << "sample " << i;
      }
      for (const REFERENCE_TIME before : shown) EXPECT_GE(std::abs(p.pts - before), kMs) << "sample " << i;
      shown.push_back(p.pts);
      lastDts = p.dts;
    }
    timeline.Commit(s.stream, p);
  }
  // Only the two B pictures shown ahead of each start's key picture.
  EXPECT_EQ(refused, 6);
}

// A picture at the presentation time of one decoded and not yet shown is
// refused: written, it would be shown twice and hold the next decode time
// where it was.
TEST(MuxTimeline, APictureAtTheTimeOfOneNotYetShownIsRefused) {
  CMuxTimeline timeline;
  timeline.Reset(true);
  Play(timeline, {
                     {V, true, 10 * kFrame, true, kOk, 10 * kFrame, false},
                     {V, true, 13 * kFrame, false, kOk, 13 * kFrame, false},
                     {V, true, 13 * kFrame, false, MuxPlaceRefusal::TimeNotRising, 0, false},
                     {V, true, 13 * kFrame + kMs / 2, false, MuxPlaceRefusal::TimeNotRising, 0, false},
                     {V, true, 11 * kFrame, false, kOk, 11 * kFrame, false},
                     {V, true, 16 * kFrame, false, kOk, 16 * kFrame, false},
                 });
}

TEST(MuxTimeline, UntimedSamplesFollowThePreviousOne) {
  CMuxTimeline timeline;
  timeline.Reset(false);
  Play(timeline, {
                     {A, false, 0, true, MuxPlaceRefusal::NoTimeYet, 0, false},
                     {A, true, 500 * kMs, false, kOk, 500 * kMs, false},
                     {A, false, 0, false, kOk, 500 * kMs + kAudioFrame, false},
                     {A, false, 0, false, kOk, 500 * kMs + 2 * kAudioFrame, false},
                     {A, true, 500 * kMs + 3 * kAudioFrame, false, kOk, 500 * kMs + 3 * kAudioFrame, false},
                 });
}

}  // namespace
