// The A/V data sources on committed queue contents: packet boundaries and
// repairs, time stamps, the start checks on the shared start state, and the
// media-time conversion with its wrap counting.
#include <gtest/gtest.h>

#include "TsFixture.h"
#include "avpath/AudioSrc.h"
#include "avpath/VideoSrc.h"
#include "platform/win32/Event.h"

// The tests set and read the sources' state between calls, on the one thread that runs them.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety"
#endif

namespace {

using namespace avtest;

// Appends bytes at the write position and makes them readable. ASSERT_EQ leaves only this helper
// when the copy is refused, so nothing is published then, but the calling test runs on.
void Commit(AvQueue& q, const Bytes& bytes) {
  // The head is read once because the copy takes it both as an index and as a pointer, and the two
  // must name the same place.
  const LONG head = q.nHead;
  ASSERT_EQ(AvCopyMemoryToQueue(1, head, static_cast<LONG>(bytes.size()), bytes.data(), q.pBuf + head, &q), 0);
  // Without this step the bytes lie in the ring but do not count as committed, and the sources
  // hand out committed bytes only.
  q.Publish();
}

struct Taken {
  HRESULT hr;
  Bytes payload;
  PesTimestamps ts;
};

// The length goes in as the capacity and comes back as the number of bytes copied. Cutting the
// buffer to it lets a test compare the payload directly with the expected bytes.
Taken Take(DataSource& source, LONG capacity = 0x10000) {
  Taken t{};
  t.payload.resize(static_cast<std::size_t>(capacity));
  LONG length = capacity;
  t.hr = source.GetData(t.payload.data(), &length, &t.ts);
  t.payload.resize(static_cast<std::size_t>(length));
  return t;
}

class Sources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(video.FullReset(), S_OK);
    ASSERT_EQ(audio.Reset(), S_OK);
  }
  // Declared before the two sources because both are built with its address. Sharing it is what
  // lets a base set by video decide what happens to audio.
  AvStartState state;
  VideoSrc video{&state};
  AudioSrc audio{&state};
};

// With a PTS and no DTS the header is 14 bytes: 9 fixed ones and a 5-byte stamp. The default
// lengthField of -1 writes the true length.
Bytes Pes(std::uint8_t id, const Bytes& payload, std::uint64_t pts = 9000, long lengthField = -1) {
  return MakePes({.streamId = id, .hasPts = true, .pts = pts, .lengthField = lengthField}, payload);
}

TEST_F(Sources, HandsOutOnePayloadPerCallAndSkipsGarbageBeforeAStart) {
  const Bytes p1 = Filler(50, 1), p2 = Filler(70, 9);
  Bytes queued = {0x12, 0x34, 0x56};
  for (const Bytes& pes : {Pes(0xE0, p1), Pes(0xE0, p2, 12600)}) queued.insert(queued.end(), pes.begin(), pes.end());
  Commit(video.avQueue, queued);

  Taken first = Take(video);
  EXPECT_EQ(first.hr, S_OK);
  EXPECT_EQ(first.payload, p1);
  EXPECT_EQ(first.ts.pts, 9000u);
  // 151 bytes were queued: 3 of garbage, 64 for the first packet and 84 for the second. One call
  // consumes the garbage and the first packet, which leaves 84.
  EXPECT_EQ(video.avQueue.BytesInQueue(), static_cast<LONG>(queued.size()) - 3 - (14 + 50));
  Taken second = Take(video);
  EXPECT_EQ(second.payload, p2);
  EXPECT_EQ(second.ts.pts, 12600u);
  EXPECT_EQ(video.avQueue.BytesInQueue(), 0);
  EXPECT_EQ(Take(video).hr, S_FALSE);
}

// Scenario: packets whose length field is 0, too long, or missing its end.
TEST_F(Sources, TakesAPacketsLengthFromTheNextStartCodeWhenItsFieldIsUnusable) {
  struct Case {
    const char* name;
    long lengthField;
    bool followed;  // another packet is committed behind it
  };
  // The 100-byte payload makes a packet of 114 bytes, whose true length field is 108. A field of
  // 110 therefore claims two bytes more than were committed.
  const Case cases[] = {
      {"length 0", 0, true},
      {"length beyond the committed bytes", 0xF000, true},
      {"length 0 and no next start code", 0, false},
      {"length a few bytes past the committed end", 110, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework runs SetUp once per test, so each case calls it again. The case needs an empty
    // queue, and the length check below expects its packet at the very start of the ring.
    SetUp();
    const Bytes payload = Filler(100, 4);
    Bytes queued = Pes(0xE0, payload, 9000, c.lengthField);
    if (c.followed) {
      const Bytes next = Pes(0xE0, Filler(10), 12600);
      queued.insert(queued.end(), next.begin(), next.end());
    }
    Commit(video.avQueue, queued);
    Taken t = Take(video);
    if (c.followed) {
      EXPECT_EQ(t.payload, payload);
      // The length is repaired in the ring itself, not just used for the copy: 114 bytes less the
      // 6 up to the end of the length field gives 108.
      EXPECT_EQ((video.avQueue.pBuf[4] << 8) | video.avQueue.pBuf[5], 108) << "written back";
    } else {
      EXPECT_EQ(t.hr, S_FALSE);
      EXPECT_EQ(video.avQueue.BytesInQueue(), 0) << "everything committed is discarded";
      EXPECT_EQ(video.avQueue.nTail, video.avQueue.nCommitted) << "never read past the committed end";
    }
  }
}

TEST_F(Sources, GarbageOnlyAndTooShortPacketsAreDiscarded) {
  // Seven bytes without a start code: one call throws them all away instead of keeping them for
  // later.
  Commit(video.avQueue, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
  EXPECT_EQ(Take(video).hr, S_FALSE);
  EXPECT_EQ(video.avQueue.BytesInQueue(), 0);
  // A header that claims more bytes than its packet has.
  Bytes pes = Pes(0xE0, Filler(3), 9000);
  // Byte 8 holds the count of header bytes that follow it. With 40 the payload would begin at
  // offset 49, but the packet is only 17 bytes long.
  pes[8] = 40;
  Commit(video.avQueue, pes);
  Commit(video.avQueue, Pes(0xE0, Filler(20), 12600));
  // The bad packet costs one failed call and is consumed by it, so the next call already returns
  // the packet behind it.
  Taken t = Take(video);
  EXPECT_EQ(t.hr, S_FALSE);
  EXPECT_EQ(Take(video).payload, Filler(20));
}

TEST_F(Sources, MarkedVideoPacketReportsADiscontinuityAndIsUnmarked) {
  // Stream id 0xF0 is the mark that the video parser puts on the first packet after a reset.
  // GetData turns it into the discontinuity flag and restores 0xE0 in the ring.
  Commit(video.avQueue, Pes(0xF0, Filler(30)));
  Taken t = Take(video);
  EXPECT_EQ(t.hr, S_OK);
  EXPECT_EQ(t.ts.discontinuity, 1u);
  EXPECT_EQ(video.avQueue.pBuf[3], 0xE0);
}

TEST_F(Sources, AudioTakesMpegAndPrivateStreamPackets) {
  // A private stream 1 packet of unknown length ends at the next 0xBD start.
  const Bytes p1 = Filler(40, 2), p2 = Filler(40, 3);
  Bytes queued = Pes(0xBD, p1, 9000, 0);
  // This packet keeps its true length, so its end can be found although no start code follows it.
  const Bytes next = Pes(0xBD, p2, 12600);
  queued.insert(queued.end(), next.begin(), next.end());
  Commit(audio.avQueue, queued);
  EXPECT_EQ(Take(audio).payload, p1);
  EXPECT_EQ(Take(audio).payload, p2);
  Commit(audio.avQueue, Pes(0xBE, Filler(10)));  // a padding stream is not audio
  EXPECT_EQ(Take(audio).hr, S_FALSE);
}

TEST_F(Sources, ZeroPtsIsReportedAsOneAndDtsFollowsThePts) {
  Commit(video.avQueue, MakePes({.hasPts = true, .pts = 0}, Filler(5)));
  // Both stamps have bit 32 set, which is lost: 0x1FFFFFFFF is reported as 0xFFFFFFFF and
  // 0x100000005 as 5.
  Commit(video.avQueue,
         MakePes({.hasPts = true, .pts = 0x1FFFFFFFFull, .hasDts = true, .dts = 0x100000005ull}, Filler(5)));
  Taken zero = Take(video);
  EXPECT_EQ(zero.ts.pts, 1u);
  EXPECT_EQ(zero.ts.hasPts, 1u);
  EXPECT_EQ(zero.ts.hasDts, 0u);
  Taken both = Take(video);
  EXPECT_EQ(both.ts.pts, 0xFFFFFFFFu) << "33-bit stamps keep their low 32 bits";
  EXPECT_EQ(both.ts.dts, 5u);
  EXPECT_EQ(both.ts.hasDts, 1u);
}

TEST_F(Sources, VideoFirstPacketSetsTheBaseFromItsDts) {
  Commit(video.avQueue, Pes(0xE0, Filler(5), 0, 0));  // no time stamps at all: dropped
  // Clearing the flags and the header length in the ring removes the PTS and turns its five bytes
  // into payload. The length field is 0, so the packet ends at the start code of the next one.
  video.avQueue.pBuf[7] = 0;
  video.avQueue.pBuf[8] = 0;
  Commit(video.avQueue, MakePes({.hasPts = true, .pts = 4000, .hasDts = true, .dts = 1000}, Filler(5)));
  EXPECT_EQ(Take(video).hr, S_FALSE);
  EXPECT_EQ(video.bFirstPacket, 1);
  EXPECT_EQ(state.basePts, AvStartState::kNotSet);
  EXPECT_EQ(Take(video).hr, S_OK);
  // The base is the DTS of 1000, not the PTS of 4000. The dropped packet before it left the base
  // unset and the start check armed.
  EXPECT_EQ(state.basePts, 1000);
  EXPECT_EQ(state.videoStarted, 1);
  // Stamps tick at 90 kHz and reference time counts 100 ns units, so a tick is 1000/9 units: 3000
  // ticks after the base give 333333, rounded down.
  EXPECT_EQ(video.ToReferenceTime(4000), 333333);
}

TEST_F(Sources, StartChecksAgainstAnExistingBase) {
  struct Case {
    const char* name;
    bool audioSource;
    LONGLONG base;
    std::uint64_t stamp;  // the first packet's PTS (video: its DTS)
    bool handedOut;
    LONGLONG baseAfter;
  };
  // The offsets below are in 90 kHz ticks: 90000 is one second, 450000 five seconds and 3600 is 40
  // ms.
  constexpr LONGLONG kBase = 5000000;
  const Case cases[] = {
      {"video 5 s early moves the base", false, kBase, kBase - 450000, true, kBase - 450000},
      {"video 10 s early keeps the base", false, kBase, kBase - 900000, true, kBase},
      {"video later keeps the base", false, kBase, kBase + 3600, true, kBase},
      {"audio one second early is dropped", true, kBase, kBase - 90000, false, kBase},
      {"audio ten seconds early is accepted", true, kBase, kBase - 900000, true, kBase},
      {"audio without a base sets it", true, AvStartState::kNotSet, 777, true, 777},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    // Set after SetUp, since the reset forgets any base.
    state.basePts = c.base;
    // The cast gives both branches the common base type; the two source classes have no conversion
    // to each other.
    DataSource& source = c.audioSource ? static_cast<DataSource&>(audio) : video;
    // The video packet's PTS lies 3600 ticks above its DTS, so a base taken from the wrong stamp
    // would fail the check.
    const Bytes pes = c.audioSource ? Pes(0xC0, Filler(8), c.stamp)
                                    : MakePes({.hasPts = true, .pts = c.stamp + 3600, .hasDts = true, .dts = c.stamp},
                                              Filler(8));
    Commit(*source.queue, pes);
    Taken t = Take(source);
    EXPECT_EQ(t.hr == S_OK, c.handedOut);
    // A dropped packet leaves the flag at 1, so the next packet has to pass the start check again.
    EXPECT_EQ(source.bFirstPacket, c.handedOut ? 0 : 1);
    EXPECT_EQ(source.queue->BytesInQueue(), 0) << "a dropped packet is consumed too";
    EXPECT_EQ(state.basePts, c.baseAfter);
  }
}

TEST_F(Sources, AudioWaitingForVideoIsDroppedUntilVideoSetsTheBase) {
  // A manual-reset event, initially unset: the waits with zero timeout only look at it and do not
  // clear it.
  state.startEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  audio.bWaitForVideo = 1;
  Commit(audio.avQueue, Pes(0xC0, Filler(8), 100000));
  Commit(audio.avQueue, Pes(0xC0, Filler(8), 103600));
  // This call uses up the first audio packet. Audio counts as started from here on, yet its start
  // check stays armed because there is no base, and the event stays unset until video has started
  // too.
  EXPECT_EQ(Take(audio).hr, S_FALSE);
  EXPECT_EQ(state.audioStarted, 1);
  EXPECT_EQ(audio.bFirstPacket, 1);
  EXPECT_EQ(WaitForSingleObject(state.startEvent, 0), WAIT_TIMEOUT);

  Commit(video.avQueue, MakePes({.hasPts = true, .pts = 103600, .hasDts = true, .dts = 100000}, Filler(8)));
  EXPECT_EQ(Take(video).hr, S_OK);
  EXPECT_EQ(WaitForSingleObject(state.startEvent, 0), WAIT_OBJECT_0) << "both have started";
  // The second audio packet is still queued and now passes: 103600 - 100000 = 3600 ticks, or
  // 400000 units.
  Taken t = Take(audio);
  EXPECT_EQ(t.hr, S_OK);
  EXPECT_EQ(audio.ToReferenceTime(t.ts.pts), 400000);  // 40 ms after the video base
}

TEST_F(Sources, ResetForgetsTheBaseAndReArmsTheStartCheck) {
  Commit(video.avQueue, Pes(0xE0, Filler(8), 9000));
  ASSERT_EQ(Take(video).hr, S_OK);
  // Left unread so that the reset has something to discard.
  Commit(video.avQueue, Pes(0xE0, Filler(8), 12600));
  ASSERT_EQ(video.FullReset(), S_OK);
  EXPECT_EQ(state.basePts, AvStartState::kNotSet);
  EXPECT_EQ(video.bFirstPacket, 1);
  EXPECT_EQ(video.avQueue.BytesInQueue(), 0);
  EXPECT_EQ(Take(video).hr, S_FALSE);
}

// Scenario: the base sits just below the 32-bit wrap of the time stamps; the
// stamps go on in steps of a frame or so, some of them late.
TEST_F(Sources, ToReferenceTimeCountsWrapsByTheSizeOfEachStep) {
  constexpr LONGLONG kBase = 4294967000LL;  // 296 ticks before 2^32
  state.basePts = kBase;
  const struct {
    LONGLONG pts;
    REFERENCE_TIME expected;
  } steps[] = {
      {4294967010, 1111},
      {4294967200, 22222},
      {5, 33444},           // past the wrap: 296 + 5 ticks after the base
      {4294967290, 32222},  // a late stamp from before the wrap stays before it
      {3605, 433444},       // and on after the wrap
  };
  for (const auto& s : steps) EXPECT_EQ(video.ToReferenceTime(s.pts), s.expected) << s.pts;
  // Each source unwraps its own stamps, against the other's latest.
  EXPECT_EQ(audio.ToReferenceTime(3600), 432888);
}

TEST_F(Sources, ZeroCapacityCopiesNothing) {
  Commit(video.avQueue, Pes(0xE0, Filler(8)));
  Commit(audio.avQueue, Pes(0xC0, Filler(8)));
  LONG length = 0;
  PesTimestamps ts;
  BYTE byte = 0;
  // With no room, video reports S_FALSE and audio S_OK, but both leave their packet queued. The
  // two calls share the length variable, so the audio case relies on video leaving it at 0.
  EXPECT_EQ(video.GetData(&byte, &length, &ts), S_FALSE);
  EXPECT_EQ(audio.GetData(&byte, &length, &ts), S_OK);
  EXPECT_EQ(length, 0);
  EXPECT_GT(video.avQueue.BytesInQueue(), 0);
  EXPECT_GT(audio.avQueue.BytesInQueue(), 0);
}

TEST_F(Sources, FillQueryCountsCommittedBytesOnly) {
  Commit(audio.avQueue, Bytes(600, 0));
  const LONG head = audio.avQueue.nHead;
  const Bytes uncommitted(100, 0);
  // Written behind the 600 committed bytes but never published. If these 100 counted, the query
  // for more than 600 below would be true.
  ASSERT_EQ(AvCopyMemoryToQueue(2, head, 100, uncommitted.data(), audio.avQueue.pBuf + head, &audio.avQueue), 0);
  EXPECT_TRUE(audio.HasCommittedMoreThan(599));
  EXPECT_FALSE(audio.HasCommittedMoreThan(600));
}

}  // namespace
