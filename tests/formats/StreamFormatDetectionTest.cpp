// The detection halves over a real queue: result codes and the lastError to
// record, what they leave in the media type and the video source's fields,
// and that only committed bytes of the queue are read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "formats/StreamFormatDetection.h"
#include "include/AVSrcResultCodes.h"
#include "platform/com/TaskMem.h"
#include "tests/formats/StreamFixtures.h"

namespace {

using fixtures::Bytes;

// Copies the bytes in at the head without publishing them, which is how the tests imitate a writer
// caught halfway. The assertion returns from this helper only, so the calling test goes on after a
// failed copy.
void Write(AvQueue& queue, const Bytes& bytes) {
  const LONG head = queue.nHead.load();
  ASSERT_EQ(AvCopyMemoryToQueue(1, head, static_cast<LONG>(bytes.size()), bytes.data(), queue.pBuf + head, &queue),
            kAvCopyOk);
}

// Publishing is what makes the written bytes visible to the detection, so it has to follow the
// copy.
void Commit(AvQueue& queue, const Bytes& bytes) {
  Write(queue, bytes);
  queue.Publish();
}

// A media type the detection must leave alone when it fails.
CMediaType Previous() {
  CMediaType mt(&MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_None);
  mt.SetFormatType(&FORMAT_None);
  const BYTE old[] = {9, 9, 9, 9};
  // These 4 bytes under FORMAT_None are the mark that later tests look for when a format must
  // survive. The check does not abort, because a fatal assertion cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(mt.SetFormat(old, sizeof old));
  return mt;
}

// The header is 9 bytes long, so the payload starts at offset 9, and tests subtract 9 to place
// something at an exact queue position. With the default length 0 the packet counts as 6 bytes,
// which clears the large-frame flag.
Bytes VideoPes(const Bytes& payload, BYTE lengthHigh = 0x00, BYTE lengthLow = 0x00) {
  Bytes b = {0x00, 0x00, 0x01, 0xE0, lengthHigh, lengthLow, 0x80, 0x00, 0x00};
  fixtures::Append(b, payload);
  return b;
}

// The result is 22 bytes, a 12-byte header and a 10-byte extension. Passing 0 for either code
// yields a header that is found but refused.
Bytes MainAtMainHeader(unsigned aspect = 2, unsigned frameRate = 3) {
  Bytes s = fixtures::SequenceHeader(720, 576, aspect, frameRate, 15000);
  fixtures::Append(s, fixtures::SequenceExtension(0x48));
  return s;
}

// Each test gets a fresh queue and the outputs that Detect fills. They start at values the test
// streams do not produce, largeFrame true and videoInfo all 1, so both a missing write and an
// unwanted one show up.
class VideoDetection : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(queue.Reset(AvQueue::kVideoBufLen), S_OK); }
  FormatDetectionResult Detect() { return DetectVideoFormat(queue, mt, largeFrame, videoInfo); }

  AvQueue queue;
  CMediaType mt = Previous();
  bool largeFrame = true;
  VideoInfo videoInfo{1, 1, 1, 1};
};

TEST_F(VideoDetection, TypesTheStreamFromItsFirstSequenceHeader) {
  Commit(queue, VideoPes(MainAtMainHeader()));
  const FormatDetectionResult r = Detect();
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.lastError, S_OK);
  EXPECT_FALSE(largeFrame);
  EXPECT_EQ(int{videoInfo.width}, 720);
  EXPECT_EQ(int{videoInfo.height}, 576);
  EXPECT_EQ(int{videoInfo.aspectRatioCode}, 2);
  EXPECT_EQ(int{videoInfo.frameRateCode}, 3);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_MPEG2_VIDEO);
  // Checked with a fatal assertion because the cast below reads the block as MPEG2VIDEOINFO, which
  // is only valid if it is long enough.
  ASSERT_EQ(mt.FormatLength(), 152u);
  const auto* format = reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format());
  EXPECT_EQ(format->hdr.dwBitRate, 6000000u);
  EXPECT_EQ(format->dwProfile, 2u);
  EXPECT_EQ(format->dwLevel, 2u);
  EXPECT_EQ(format->hdr.bmiHeader.biYPelsPerMeter, 53031);
}

TEST_F(VideoDetection, FailuresLeaveTheMediaTypeAndAreToBeRecorded) {
  const struct {
    const char* name;
    Bytes data;
    HRESULT hr;
  } cases[] = {
      {"no sequence header", VideoPes(Bytes(20000, 0x00)), AVSRC_E_NO_SEQUENCE_HEADER},
      {"header at 16384", VideoPes([] {
         // Together with the 9-byte PES header these zeros put the sequence header at 16384, one
         // past the last offset searched.
         Bytes b(16384 - 9, 0x00);
         fixtures::Append(b, MainAtMainHeader());
         return b;
       }()),
       AVSRC_E_NO_SEQUENCE_HEADER},
      {"aspect code 0", VideoPes(MainAtMainHeader(0, 3)), AVSRC_E_VIDEO_HEADER},
      {"frame rate code 0", VideoPes(MainAtMainHeader(2, 0)), AVSRC_E_VIDEO_HEADER},
  };
  for (const auto& c : cases) {
    // Drops the bytes of the previous case, whose packet would otherwise still be first in the
    // queue.
    ASSERT_EQ(queue.Reset(AvQueue::kVideoBufLen), S_OK);
    Commit(queue, c.data);
    const CMediaType before = mt;
    const FormatDetectionResult r = Detect();
    EXPECT_EQ(r.hr, c.hr) << c.name;
    // For video the code to record is the same as the result, unlike the audio header errors
    // further down.
    EXPECT_EQ(r.lastError, c.hr) << c.name;
    EXPECT_TRUE(mt == before) << c.name;
    EXPECT_EQ(int{videoInfo.width}, 1) << c.name;
  }
}

TEST_F(VideoDetection, HeaderAt16383IsFoundAndSetsTheFlagFromTheFirstPacket) {
  // First packet: PES_packet_length 65531, 65537 bytes in all.
  Bytes payload(16383 - 9, 0x00);
  fixtures::Append(payload, MainAtMainHeader());
  // The packet claims 65537 bytes while only 16405 are in the queue. The flag follows the length
  // field, not the amount of data present.
  Commit(queue, VideoPes(payload, 0xFF, 0xFB));
  largeFrame = false;
  EXPECT_EQ(Detect().hr, S_OK);
  EXPECT_TRUE(largeFrame);
}

TEST_F(VideoDetection, ReadsOnlyCommittedBytes) {
  // Nothing committed yet: the header being written is not looked at.
  Write(queue, VideoPes(MainAtMainHeader()));
  EXPECT_EQ(Detect().hr, AVSRC_E_NO_SEQUENCE_HEADER);

  // Header committed, extension still being written: decoded without it.
  ASSERT_EQ(queue.Reset(AvQueue::kVideoBufLen), S_OK);
  Commit(queue, VideoPes(fixtures::SequenceHeader(720, 576, 2, 3, 15000)));
  Write(queue, fixtures::SequenceExtension(0x48));
  ASSERT_EQ(Detect().hr, S_OK);
  // Profile 0 is what a header without extension gives, so the extension bytes already in the ring
  // but not yet published were ignored.
  EXPECT_EQ(reinterpret_cast<const MPEG2VIDEOINFO*>(mt.Format())->dwProfile, 0u);
}

// PIDs applied while the pins run: the queue's tail has moved on, and where
// the data wait counts bytes, the detection reads them — across the ring's end.
TEST_F(VideoDetection, ReadsFromTheTailAcrossTheRingsEnd) {
  const Bytes filler = VideoPes(Bytes(AvQueue::kVideoBufLen - 100 - 9, 0x00));
  Commit(queue, filler);
  // Moves the tail past the filler to 100 bytes before the end of the ring. The filler holds no
  // sequence header, so success depends on starting from the tail.
  queue.Consume(static_cast<LONG>(filler.size()));
  ASSERT_EQ(queue.nTail.load(), AvQueue::kVideoBufLen - 100);
  Commit(queue, VideoPes(MainAtMainHeader()));
  EXPECT_EQ(Detect().hr, S_OK);
  EXPECT_EQ(int{videoInfo.width}, 720);
}

TEST_F(VideoDetection, RunsWhileTheWriterGoesOnAppending) {
  // A header without extension is committed; the writer then appends and
  // publishes 200 packets of 1000 bytes, where the extension search looks,
  // while the detection runs over and over.
  Commit(queue, VideoPes(fixtures::SequenceHeader(720, 576, 2, 3, 15000)));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const Bytes packet = VideoPes(Bytes(991, 0x00));
    for (int i = 0; i < 200; ++i) {
      // This thread is the only writer, so the head cannot move between this load and the copy.
      const LONG head = queue.nHead.load();
      AvCopyMemoryToQueue(1, head, static_cast<LONG>(packet.size()), packet.data(), queue.pBuf + head, &queue);
      queue.Publish();
    }
    done = true;
  });
  int runs = 0;
  do {
    // Nothing is consumed, so each run starts at the same header and must succeed. The check is
    // non-fatal because leaving the test here would destroy a thread that is not joined, which
    // terminates the program.
    EXPECT_EQ(Detect().hr, S_OK);
    ++runs;
  } while (!done && runs < 100000);
  writer.join();
  EXPECT_EQ(int{videoInfo.width}, 720);
}

TEST_F(VideoDetection, AFailedBlockAllocationIsReportedAsOutOfMemory) {
  Commit(queue, VideoPes(MainAtMainHeader()));
  platform::FailNextTaskMemAllocs(1);
  const FormatDetectionResult r = Detect();
  // Disarms the failure before anything is checked, so that an unused one cannot hit a later test.
  platform::FailNextTaskMemAllocs(0);
  EXPECT_EQ(r.hr, E_OUTOFMEMORY);
  // Running out of memory is returned but not handed on for recording. Unlike the other failures
  // it does alter the media type: the new format type is already set and the old block is gone.
  EXPECT_EQ(r.lastError, S_OK);
  EXPECT_EQ(*mt.FormatType(), FORMAT_MPEG2Video);
  EXPECT_EQ(mt.FormatLength(), 0u);
}

// Reset was never called here, so there is no buffer. Both detections must treat that as having no
// data and answer with their usual not-found code.
TEST(StreamFormatDetection, AQueueWithoutARingFindsNothing) {
  AvQueue queue;
  CMediaType mt = Previous();
  bool largeFrame = false;
  VideoInfo videoInfo{};
  EXPECT_EQ(DetectVideoFormat(queue, mt, largeFrame, videoInfo).hr, AVSRC_E_NO_SEQUENCE_HEADER);
  EXPECT_EQ(DetectAudioFormat(queue, mt).hr, AVSRC_E_NO_AUDIO_SYNC);
}

// The header is 9 bytes plus 5 of stuffing, so the payload starts at offset 14, the position the
// failure cases below write their headers to.
Bytes AudioPes(const Bytes& payload, BYTE streamId = 0xC0) {
  Bytes b = fixtures::PesHeader(streamId, 5);
  fixtures::Append(b, payload);
  return b;
}

class AudioDetection : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(queue.Reset(AvQueue::kAudioBufLen), S_OK); }

  AvQueue queue;
  CMediaType mt = Previous();
};

TEST_F(AudioDetection, TypesAnMpegAudioStream) {
  // In 0xA4 the high nibble 10 selects 192 kbit/s for Layer II and the next two bits, 01, select
  // 48000 Hz. The top bits 11 of 0xC0 mean a single channel.
  Bytes payload = {0xFF, 0xFD, 0xA4, 0xC0};
  payload.resize(600, 0x00);
  Commit(queue, AudioPes(payload));
  const FormatDetectionResult r = DetectAudioFormat(queue, mt);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.lastError, S_OK);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_MPEG2_AUDIO);
  ASSERT_EQ(mt.FormatLength(), 40u);
  const auto* format = reinterpret_cast<const MPEG1WAVEFORMAT*>(mt.Format());
  EXPECT_EQ(format->wfx.nChannels, 1);
  EXPECT_EQ(format->wfx.nSamplesPerSec, 48000u);
  EXPECT_EQ(format->dwHeadBitrate, 192000u);
}

TEST_F(AudioDetection, FailuresLeaveTheMediaTypeAndNameTheCodeToRecord) {
  using fixtures::WithBytesAt;
  // Writes nothing at offset 0 and only uses the helper to pad the 14-byte header with zeros to
  // 600 bytes.
  const Bytes packet = WithBytesAt(AudioPes({}), 0, {}, 600);
  const struct {
    const char* name;
    Bytes data;
    HRESULT hr;
    // Header errors return a precise code but record the general AVSRC_E_AUDIO_HEADER. Both such
    // rows have layer bits 00 in 0xF9, so the first also shows that bit-rate index 15 is reported
    // ahead of the layer.
    HRESULT lastError;
  } cases[] = {
      {"no sync", packet, AVSRC_E_NO_AUDIO_SYNC, AVSRC_E_NO_AUDIO_SYNC},
      // 494 is one past the last position the 512-byte search examines.
      {"sync past the search end", WithBytesAt(packet, 494, {0xFF, 0xFD, 0xA4, 0x04}), AVSRC_E_NO_AUDIO_SYNC,
       AVSRC_E_NO_AUDIO_SYNC},
      {"bit-rate index 15", WithBytesAt(packet, 14, {0xFF, 0xF9, 0xF4, 0x00}), AVSRC_E_AUDIO_BITRATE_INDEX,
       AVSRC_E_AUDIO_HEADER},
      {"layer 00", WithBytesAt(packet, 14, {0xFF, 0xF9, 0xA4, 0x00}), AVSRC_E_AUDIO_LAYER, AVSRC_E_AUDIO_HEADER},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(queue.Reset(AvQueue::kAudioBufLen), S_OK);
    Commit(queue, c.data);
    const CMediaType before = mt;
    const FormatDetectionResult r = DetectAudioFormat(queue, mt);
    EXPECT_EQ(r.hr, c.hr) << c.name;
    EXPECT_EQ(r.lastError, c.lastError) << c.name;
    EXPECT_TRUE(mt == before) << c.name;
  }
}

TEST_F(AudioDetection, SearchesOnlyCommittedBytes) {
  Commit(queue, AudioPes(Bytes(20, 0x00)));
  // The sync bytes directly follow the 34 committed ones, well within the search range, so only
  // the missing publish keeps them from being found.
  Write(queue, {0xFF, 0xFD, 0xA4, 0x04});
  EXPECT_EQ(DetectAudioFormat(queue, mt).hr, AVSRC_E_NO_AUDIO_SYNC);
}

TEST_F(AudioDetection, ReadsFromTheTail) {
  // The 3000 zeros are longer than the 512-byte search, so a search from the start of the ring
  // would not reach the packet.
  Commit(queue, Bytes(3000, 0x00));
  queue.Consume(3000);
  Bytes payload = {0xFF, 0xFD, 0xA4, 0xC0};
  payload.resize(600, 0x00);
  Commit(queue, AudioPes(payload));
  EXPECT_EQ(DetectAudioFormat(queue, mt).hr, S_OK);
}

TEST_F(AudioDetection, TypesAnAc3Stream) {
  // Stream id 0xBD leads to the AC-3 path, where 0x0B 0x77 is the sync word. The top two bits of
  // 0x5C are 01, which stands for 44100 Hz.
  Commit(queue, AudioPes({0x0B, 0x77, 0x12, 0x34, 0x5C, 0x00}, 0xBD));
  EXPECT_EQ(DetectAudioFormat(queue, mt).hr, S_OK);
  EXPECT_EQ(*mt.Type(), MEDIATYPE_Audio);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  EXPECT_EQ(*mt.FormatType(), FORMAT_WaveFormatEx);
  ASSERT_EQ(mt.FormatLength(), 18u);
  EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(mt.Format())->nSamplesPerSec, 44100u);
}

TEST_F(AudioDetection, AnAc3PacketWithoutTheSyncWordKeepsTheFormat) {
  Commit(queue, AudioPes({0x0B, 0x78, 0x12, 0x34, 0x5C, 0x00}, 0xBD));
  const FormatDetectionResult r = DetectAudioFormat(queue, mt);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.lastError, S_OK);
  EXPECT_EQ(*mt.Type(), MEDIATYPE_Audio);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  // Type and subtype follow from the stream id alone, but without the sync word no format is
  // built. FORMAT_None and the 4 bytes from Previous are still there, and the result is a success
  // all the same.
  EXPECT_EQ(*mt.FormatType(), FORMAT_None);
  EXPECT_EQ(mt.FormatLength(), 4u);
}

TEST_F(AudioDetection, AFailedBlockAllocationIsReportedAsOutOfMemory) {
  for (BYTE streamId : {BYTE{0xC0}, BYTE{0xBD}}) {
    ASSERT_EQ(queue.Reset(AvQueue::kAudioBufLen), S_OK);
    // Each payload must be valid for its path, since the allocation is reached only once the
    // header has been accepted.
    const Bytes payload = streamId == 0xBD ? Bytes{0x0B, 0x77, 0, 0, 0, 0} : Bytes{0xFF, 0xFD, 0xA4, 0x04};
    Commit(queue, fixtures::WithBytesAt(AudioPes(payload, streamId), 0, {}, 600));
    platform::FailNextTaskMemAllocs(1);
    const FormatDetectionResult r = DetectAudioFormat(queue, mt);
    platform::FailNextTaskMemAllocs(0);
    EXPECT_EQ(r.hr, E_OUTOFMEMORY) << int{streamId};
    EXPECT_EQ(r.lastError, S_OK) << int{streamId};
    EXPECT_EQ(mt.FormatLength(), 0u) << int{streamId};
  }
}

}  // namespace
