// The A/V sources' timeline on stamps that jump: a clock stepped back or
// forward (a splice, a marked loop), with or without the other source
// following, gives media times that keep rising and a mark at the jump.
#include <gtest/gtest.h>

#include <vector>

#include "avpath/SampleTimeline.h"

namespace {

constexpr LONGLONG kSecond = 90000;
constexpr REFERENCE_TIME kMediaSecond = 10000000;
constexpr LONGLONG kFrame = 3600;  // 40 ms

PesTimestamps Stamp(LONGLONG pts, LONGLONG dts = -1) {
  PesTimestamps ts;
  ts.pts = static_cast<ULONGLONG>(pts) & 0xFFFFFFFFull;
  ts.hasPts = 1;
  if (dts >= 0) {
    ts.dts = static_cast<ULONGLONG>(dts) & 0xFFFFFFFFull;
    ts.hasDts = 1;
  }
  return ts;
}

class Timeline : public ::testing::Test {
 protected:
  // A started stream: the base at the first stamp, as the start check sets it.
  void Start(LONGLONG first) {
    CAutoLock lock(&state.lock);
    state.StartBaseLocked(first);
  }
  AvStartState state;
  SampleTimeline video{&state, true};
  SampleTimeline audio{&state, false};
};

// Scenario: 2 s of 25 fps stamps from 10 s, then the clock goes to `jump`
// and on from there; what it gives, frame by frame.
TEST_F(Timeline, AJumpEitherWayIsMarkedAndTimesGoOnRising) {
  const struct {
    const char* name;
    LONGLONG jumpTo;
  } cases[] = {
      {"back 5 s", 10 * kSecond + 2 * kSecond - 5 * kSecond},
      {"back 3 s, a marked loop of a 3 s file", 10 * kSecond},
      {"back 0.4 s, a loop whose last packets a full queue dropped", 10 * kSecond + 2 * kSecond - 2 * kFrame - 9 * kFrame},
      {"forward 3 hours", 10 * kSecond + 3 * 3600 * kSecond},
      {"back 5 hours, across the 32-bit wrap", 0x100000000LL + 10 * kSecond - 5 * 3600 * kSecond},
      {"to just past the 33-bit wrap, from far away", 0x200000000LL + 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AvStartState shared;
    SampleTimeline timeline(&shared, false);
    {
      CAutoLock lock(&shared.lock);
      shared.StartBaseLocked(10 * kSecond);
    }
    REFERENCE_TIME last = -1;
    int marks = 0;
    for (int i = 0; i < 100; ++i) {
      const LONGLONG pts = i < 50 ? 10 * kSecond + i * kFrame : c.jumpTo + (i - 50) * kFrame;
      const SamplePlacement p = timeline.Place(Stamp(pts));
      ASSERT_TRUE(p.deliver) << i;
      EXPECT_GT(p.start, last) << i;
      if (i > 0) {
        EXPECT_LT(p.start - last, kMediaSecond / 10) << i << ": no hole, the new base follows at once";
      }
      marks += p.discontinuity ? 1 : 0;
      EXPECT_EQ(p.discontinuity, i == 50) << i;
      last = p.start;
    }
    EXPECT_EQ(marks, 1);
  }
}

TEST_F(Timeline, SmallStepsAcrossTheWrapsAreNoJump) {
  // The low 32 bits of a 33-bit clock wrap at 2^32 and at 2^33 alike.
  for (LONGLONG first : {0x100000000LL - 10 * kFrame, 0x200000000LL - 10 * kFrame}) {
    AvStartState shared;
    SampleTimeline timeline(&shared, false);
    {
      CAutoLock lock(&shared.lock);
      shared.StartBaseLocked(first & 0xFFFFFFFF);
    }
    for (int i = 0; i < 20; ++i) {
      const SamplePlacement p = timeline.Place(Stamp(first + i * kFrame));
      EXPECT_FALSE(p.discontinuity) << i;
      EXPECT_EQ(p.start, i * kFrame * 1000 / 9) << i;
    }
  }
}

// Scenario: video (DTS, PTS one frame later) and audio run together from
// 10 s; at frame 25 both clocks step back 20 s, video first, audio three
// frames later. Both go on from where they were, on one base again.
TEST_F(Timeline, BothSourcesJoinOneNewBase) {
  Start(10 * kSecond);
  REFERENCE_TIME lastVideo = -1;
  REFERENCE_TIME lastAudio = -1;
  std::vector<REFERENCE_TIME> videoAfter;
  std::vector<REFERENCE_TIME> audioAfter;
  for (int i = 0; i < 50; ++i) {
    const LONGLONG clock = i < 25 ? 10 * kSecond + i * kFrame : -10 * kSecond + 10 * kSecond + i * kFrame;
    const SamplePlacement v = video.Place(Stamp(clock + kFrame, clock));
    EXPECT_EQ(v.discontinuity, i == 25) << i;
    EXPECT_GT(v.start, lastVideo) << i;
    lastVideo = v.start;
    const LONGLONG audioClock = i < 28 ? 10 * kSecond + i * kFrame : -10 * kSecond + 10 * kSecond + i * kFrame;
    const SamplePlacement a = audio.Place(Stamp(audioClock));
    EXPECT_EQ(a.discontinuity, i == 28) << i;
    if (a.deliver) {
      EXPECT_GT(a.start, lastAudio) << i;
      lastAudio = a.start;
    }
    if (i >= 30) {
      videoAfter.push_back(v.start);
      audioAfter.push_back(a.start);
    }
  }
  // Audio joined video's new base: the two stay one frame apart, as before.
  for (size_t i = 0; i < videoAfter.size(); ++i) EXPECT_EQ(videoAfter[i] - audioAfter[i], kFrame * 1000 / 9) << i;
}

TEST_F(Timeline, AudioFromBeforeWhatItPlayedIsDroppedAfterARebase) {
  Start(10 * kSecond);
  // Video jumps forward an hour; audio is still 3 frames behind video's clock when it follows.
  for (int i = 0; i < 10; ++i) {
    video.Place(Stamp(10 * kSecond + i * kFrame));
    audio.Place(Stamp(10 * kSecond + i * kFrame));
  }
  const LONGLONG hour = 3600 * kSecond;
  video.Place(Stamp(hour + 10 * kSecond + 10 * kFrame));
  video.Place(Stamp(hour + 10 * kSecond + 11 * kFrame));
  // Audio's first stamps on the new clock lie before the new base.
  EXPECT_FALSE(audio.Place(Stamp(hour + 10 * kSecond + 8 * kFrame)).deliver);
  EXPECT_FALSE(audio.Place(Stamp(hour + 10 * kSecond + 9 * kFrame)).deliver);
  const SamplePlacement joined = audio.Place(Stamp(hour + 10 * kSecond + 12 * kFrame));
  EXPECT_TRUE(joined.deliver);
  const SamplePlacement next = video.Place(Stamp(hour + 10 * kSecond + 12 * kFrame));
  EXPECT_EQ(joined.start, next.start) << "one base for both";
}

TEST_F(Timeline, AQuietGapAsLongAsTheClockMovedIsNoJump) {
  Start(10 * kSecond);
  audio.Place(Stamp(10 * kSecond));
  // 3 s on: within the allowance even with no wall time passing.
  const SamplePlacement p = audio.Place(Stamp(13 * kSecond));
  EXPECT_FALSE(p.discontinuity);
  EXPECT_EQ(p.start, 3 * kMediaSecond);
}

TEST_F(Timeline, ARestartForgetsTheSourcesOwnHistory) {
  Start(10 * kSecond);
  video.Place(Stamp(10 * kSecond));
  video.Place(Stamp(11 * kSecond));
  video.Restart();
  {
    CAutoLock lock(&state.lock);
    state.ForgetBaseLocked(true);
    state.StartBaseLocked(100 * kSecond);
  }
  EXPECT_FALSE(video.Place(Stamp(11 * kSecond + kFrame)).deliver) << "taken before the restart: the old stream's";
  video.NoteTaken();
  const SamplePlacement p = video.Place(Stamp(100 * kSecond));
  EXPECT_FALSE(p.discontinuity) << "a new stream's first stamp is no jump of its own";
  EXPECT_EQ(p.start, kMediaSecond + AvStartState::kRebaseGap) << "it follows the last time handed out";
}

}  // namespace
