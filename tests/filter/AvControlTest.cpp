// The A/V control on the simulated card. Unless a test says otherwise the
// card plays its default transponder: mpeg2-mp2.ts in real time (video
// 0x100, MPEG-1 Layer II audio 0x101, PMT 0x1000; nothing on 0x200).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "include/AVSrcMediaTypes.h"
#include "include/AVSrcResultCodes.h"
#include "platform/com/ComRef.h"
#include "platform/media/AudioDecoderControl.h"
#include "tests/support/CRecordingSink.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "platform/win32/DebugOutput.h"
#include "settings/FilterSettings.h"
#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "tests/support/FilterTestSupport.h"

namespace {

using filter_test::FilterOnCard;

// The largest 13-bit PID, which MPEG-2 reserves for null packets. The filter reports it for a
// stream that is not requested, and the tests pass it to leave one stream out.
constexpr WORD kNone = 0x1FFF;

// The callback is a plain function pointer with no context argument, so its results have to go
// into globals. A test that counts calls must zero the counter first.
VideoInfo gCallbackInfo{};
int gCallbackCalls = 0;
LONG RecordVideoInfo(const VideoInfo* info) {
  // Copied by value, so the checks do not depend on the pointer outliving the call.
  gCallbackInfo = *info;
  ++gCallbackCalls;
  return 0;
}

using filter_test::MaskHas;

std::vector<WORD> RequestedPids(CAVSrcFilter* filter) {
  // The filler 0xEEEE makes a slot that GetAvPids leaves unwritten fail the comparison. The call
  // gets room for six words: video first, audio second, and four that these tests expect to be 0.
  std::vector<WORD> pids(6, 0xEEEE);
  EXPECT_EQ(filter->GetAvPids(pids.data()), S_OK);
  return pids;
}

TEST(AvControl, PidsNeedAnAdapterAndAStream) {
  FilterOnCard filter;
  EXPECT_EQ(RequestedPids(filter.filter), (std::vector<WORD>{kNone, kNone, 0, 0, 0, 0}));
  EXPECT_EQ(filter->SetAudioVideoPids(0, 0), E_FAIL);
  const WORD pids[2] = {0x100, 0x101};
  EXPECT_EQ(filter->SetAvPids(pids, 1), E_FAIL) << "no adapter open";
  // The null check comes before the adapter check: with no adapter open, a null array gives
  // E_POINTER while a valid one gives E_FAIL.
  EXPECT_EQ(filter->SetAvPids(nullptr, 1), E_POINTER);
  EXPECT_EQ(filter->GetAvPids(nullptr), E_POINTER);
  EXPECT_EQ(filter->DeleteAudioVideoPids(0, 0), E_FAIL);
  // The refused calls above must not have stored their PIDs, so the request still reads as empty.
  EXPECT_EQ(RequestedPids(filter.filter), (std::vector<WORD>{kNone, kNone, 0, 0, 0, 0}));
  AvTuningRecord tuning{};
  EXPECT_EQ(filter->GetTuning(&tuning), E_FAIL);
  EXPECT_EQ(filter->SetTuning(nullptr), E_POINTER);
}

TEST(AvControl, ApplyingTheSamplePidsTypesBothPinsAndCallsBack) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  // A global keeps its value when the test is repeated in one process, so it is cleared before the
  // callback can run.
  gCallbackCalls = 0;
  ASSERT_EQ(filter->SetVideoInfoCallback(&RecordVideoInfo), S_OK);
  const WORD pids[2] = {0x100, 0x101};
  // With 1 as the second argument the call looks for data before it returns, so both pin types can
  // be read straight after it. With 0 it returns S_OK even for a PID that carries nothing, as the
  // waiting test of the pins relies on.
  ASSERT_EQ(filter->SetAvPids(pids, 1), S_OK);
  EXPECT_EQ(RequestedPids(filter.filter), (std::vector<WORD>{0x100, 0x101, 0, 0, 0, 0}));
  EXPECT_TRUE(MaskHas(0x100));
  EXPECT_TRUE(MaskHas(0x101));

  const CMediaType video = filter->VideoPin()->CurrentType();
  EXPECT_EQ(*video.Subtype(), MEDIASUBTYPE_MPEG2_VIDEO);
  // Fatal on purpose: the cast below is valid only for this format type.
  ASSERT_EQ(*video.FormatType(), FORMAT_MPEG2Video);
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(video.Format());
  EXPECT_EQ(info->hdr.bmiHeader.biWidth, 720);
  EXPECT_EQ(info->hdr.bmiHeader.biHeight, 576);
  EXPECT_EQ(gCallbackCalls, 1);
  EXPECT_EQ(gCallbackInfo.width, 720);
  EXPECT_EQ(gCallbackInfo.height, 576);
  EXPECT_EQ(gCallbackInfo.aspectRatioCode, 2) << "4:3";
  EXPECT_EQ(gCallbackInfo.frameRateCode, 3) << "25 fps";

  const CMediaType audio = filter->AudioPin()->CurrentType();
  EXPECT_EQ(*audio.Type(), MEDIATYPE_Audio);
  // The packed WAVEFORMATEX takes 18 bytes and the MPEG fields behind it 22, which makes 40. A
  // shorter block would make the cast below read past its end.
  ASSERT_EQ(audio.FormatLength(), 40u) << "an MPEG audio format block";
  const auto* wave = reinterpret_cast<const MPEG1WAVEFORMAT*>(audio.Format());
  EXPECT_EQ(wave->wfx.nSamplesPerSec, 48000u);
  EXPECT_EQ(wave->wfx.nChannels, 2);
  EXPECT_EQ(wave->dwHeadBitrate, 192000u);
}

TEST(AvControl, AnAc3StreamIsTypedAsAc3) {
  FilterOnCard filter;
  // Done before the adapter is opened, so that the card already plays the AC-3 file when detection
  // starts.
  ASSERT_EQ(NuboControlConfigure({nubo_test::AdapterPlaying("mpeg2-ac3.ts", NuboPacing::kPcr)}), 0);
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  // The argument order is audio, then video, the reverse of the array that SetAvPids takes.
  // Swapped values would look for video on the audio PID.
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  const CMediaType audio = filter->AudioPin()->CurrentType();
  EXPECT_EQ(*audio.Type(), MEDIATYPE_Audio);
  EXPECT_EQ(*audio.Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  // 18 bytes is a bare WAVEFORMATEX, the least that the cast below needs. Extra bytes behind it
  // are allowed.
  ASSERT_GE(audio.FormatLength(), 18u);
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(audio.Format());
  EXPECT_EQ(wave->wFormatTag, 0x0092);
  EXPECT_EQ(wave->nSamplesPerSec, 48000u);
}

// A PID that carries nothing is given up on after the idle-PID rule's 300 ms,
// not after the full 3 s wait; a video PID of 1 means no video, but the
// detection still waits for video and fails the same way.
TEST(AvControl, AStreamWithoutDataFailsSoonAndTakesThePidsBack) {
  const struct {
    const char* name;
    WORD video, audio;
    HRESULT expected;
  } cases[] = {
      {"video PID without packets", 0x200, kNone, AVSRC_E_NO_VIDEO_DATA},
      {"video PID 1", 1, 0x101, AVSRC_E_NO_VIDEO_DATA},
      {"audio PID without packets", kNone, 0x200, AVSRC_E_NO_AUDIO_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new filter for each case, so that the PIDs and the last error of one failure cannot
    // satisfy the checks of the next.
    FilterOnCard filter;
    ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
    const WORD pids[2] = {c.video, c.audio};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(filter->SetAvPids(pids, 1), c.expected);
    const auto took = std::chrono::steady_clock::now() - start;
    // The limit lies between the two waits: well above 300 ms to leave room for a slow machine,
    // but below the full 3 s, so falling back to the long wait fails here.
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the idle-PID rule ends the wait";
    // The failure is reported at two levels: the return value names the stream that had no data,
    // while the last error holds one timeout code for all three cases.
    EXPECT_EQ(filter->LastError(), AVSRC_E_AV_DATA_TIMEOUT);
    EXPECT_EQ(filter->VideoPin()->wPid.load(), kNone);
    EXPECT_EQ(filter->AudioPin()->wPid.load(), kNone);
    EXPECT_FALSE(MaskHas(0x200));
    // In the second case 0x101 does carry audio, yet it has to leave the mask too: one stream's
    // failure takes back both.
    EXPECT_FALSE(MaskHas(0x101));
  }
}

TEST(AvControl, DeletingEitherStreamTakesBothOutOfTheMask) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  // Without this precondition the checks after the delete would also pass if the PIDs had never
  // been set.
  ASSERT_TRUE(MaskHas(0x100) && MaskHas(0x101));
  // Only one of the two flags is set, and still both PIDs are dropped from the mask and from the
  // request.
  EXPECT_EQ(filter->DeleteAudioVideoPids(1, 0), S_OK);
  EXPECT_FALSE(MaskHas(0x100));
  EXPECT_FALSE(MaskHas(0x101));
  EXPECT_EQ(RequestedPids(filter.filter), (std::vector<WORD>{kNone, kNone, 0, 0, 0, 0}));
}

TEST(AvControl, InfraredCodesComeAtMostFourAtATime) {
  FilterOnCard filter;
  WORD codes[8] = {};
  // The count goes in as the room in the array and comes back as the number of codes delivered.
  LONG count = 7;
  EXPECT_EQ(filter->GetIrData(codes, &count), E_FAIL) << "no adapter";
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(NuboControlPushIrCodes(0, {11, 12, 13, 14, 15, 16}), 0);
  count = 0;
  // A count of 0 is refused and takes nothing from the queue: the next read still begins with 11.
  EXPECT_EQ(filter->GetIrData(codes, &count), E_FAIL);
  count = 7;
  ASSERT_EQ(filter->GetIrData(codes, &count), S_OK);
  // Seven were asked for and six are queued, but one call hands out four at most. 15 and 16 stay
  // queued for later calls.
  EXPECT_EQ(count, 4);
  EXPECT_EQ(std::vector<WORD>(codes, codes + 4), (std::vector<WORD>{11, 12, 13, 14}));
  count = 1;
  ASSERT_EQ(filter->GetIrData(codes, &count), S_OK);
  EXPECT_EQ(count, 1);
  // The read continues where the last one ended, and a request below four is kept to: one code,
  // 15.
  EXPECT_EQ(codes[0], 15);
}

TEST(AvControl, CompactTuningRetunesAndReadsBackDecoded) {
  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  // The AC-3 transponder: 11836 MHz, low band (polarity bit 0 set), behind
  // position A / option A (selection 3).
  const AvTuningRecord request{11836, 27500, 0, 1, 0, 3, 10600};
  ASSERT_EQ(filter->SetTuning(&request), S_OK);
  // The last record the card received, which is the one this SetTuning caused.
  const TunerRecord sent = NuboControlTunerRecords(0).back();
  // The request is in MHz and the driver record in thousandths of that: 11836 x 1000 = 11836000.
  EXPECT_EQ(sent.dwFrequency, 11836000u);
  EXPECT_EQ(sent.dwSwitchControlWord >> 16, 2u) << "a committed-switch word";
  AvTuningRecord got{};
  ASSERT_EQ(filter->GetTuning(&got), S_OK);
  EXPECT_EQ(got.frequencyMHz, 11836);
  EXPECT_EQ(got.symbolRate, 27500);
  EXPECT_EQ(got.polarity, 1);
  // The selection number comes back, not the control word that was sent for it, so the filter
  // decodes the word on reading.
  EXPECT_EQ(got.diseqc, 3);
  EXPECT_EQ(got.lnbFrequencyMHz, 10600);

  // A ready switch control word passes as it is and decodes as simple B, tone off.
  const AvTuningRecord simpleB{11778, 27500, 0, 0, 0, 0x10084, 9750};
  ASSERT_EQ(filter->SetTuning(&simpleB), S_OK);
  ASSERT_EQ(filter->GetTuning(&got), S_OK);
  // 0x10084 has 1 in its upper 16 bits, where the word built from selection 3 has 2. The caller
  // gets the decoded selection 2 here, not the word that was passed in.
  EXPECT_EQ(got.diseqc, 2);
  EXPECT_EQ(got.lnbTone, 0);
}

TEST(AvControl, ClosedCaptionStoresTheLowByte) {
  // Declared before the filter and therefore destroyed after it, so the filter never outlives the
  // store its settings go to.
  platform::ScopedRegistryStore store;
  FilterOnCard filter;
  // 0x101 has the low byte 0x01, so 1 is stored. Keeping the whole value would read back as 257.
  EXPECT_EQ(filter->SetClosedCaption(0x101), S_OK);
  EXPECT_EQ(ReadClosedCaptionEnable(), 1);
  EXPECT_EQ(filter->SetClosedCaption(0), S_OK);
  EXPECT_EQ(ReadClosedCaptionEnable(), 0);
}

TEST(AvControl, TheStreamStateOfBothStreamsComesFromTheDriver) {
  FilterOnCard filter;
  // Filled with 7 so that the zeros expected below can only come from the call itself.
  LONG values[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(filter->GetAudioVideoState(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5]),
            E_FAIL);
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(filter->GetAudioVideoState(&values[0], &values[1], &values[2], &values[3], &values[4], &values[5]), S_OK);
  EXPECT_EQ(std::vector<LONG>(values, values + 6), std::vector<LONG>(6, 0)) << "the card opens no A/V streams";
  // The outputs are optional: a call that passes none of them still succeeds.
  EXPECT_EQ(filter->GetAudioVideoState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
}

}  // namespace

namespace {

// A downstream filter that is also an audio decoder: it records the channel
// counts the filter tells it.
class DecoderSink : public CRecordingSink, public IAudioDecoderControl {
 public:
  explicit DecoderSink(HRESULT* phr) : CRecordingSink(nullptr, phr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IAudioDecoderControl) return GetInterface(static_cast<IAudioDecoderControl*>(this), ppv);
    return CRecordingSink::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetOutputDivider(ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetOutputDivider(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetQuality(ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetQuality(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetChannelCount(ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetChannelCount(ULONG channels) override {
    channelCounts.push_back(channels);
    return answer;
  }
  std::vector<ULONG> channelCounts;
  HRESULT answer = S_OK;
};

// The filter on the MP2 transponder with the programme's PIDs, its audio pin
// connected to a decoder in a graph.
struct DecoderOnAudioPin {
  void Connect() {
    ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
    ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
    ASSERT_EQ(graph.graph->AddFilter(decoder.Get(), u"Decoder"), S_OK);
    ASSERT_EQ(graph.graph->ConnectDirect(filter->AudioPin(), decoder->GetPin(0), nullptr), S_OK);
  }
  ~DecoderOnAudioPin() {
    graph.control->Stop();
    graph.graph->RemoveFilter(decoder.Get());
  }

  FilterOnCard filter;
  filter_test::PinGraph graph{filter.filter};
  HRESULT made = S_OK;
  const ComRef<DecoderSink> decoder = ComRef<DecoderSink>::Share(new DecoderSink(&made));
};

// The audio pin is connected to a decoder while the stream changes from
// MPEG audio (mpeg2-mp2.ts at 11778 MHz) to AC-3 (mpeg2-ac3.ts at 11836 MHz):
// the decoder is told the new type's channel count, once.
TEST(AvControl, AChangedAudioFormatIsToldToTheConnectedDecoder) {
  DecoderOnAudioPin on;
  ASSERT_NO_FATAL_FAILURE(on.Connect());
  auto& [filter, graph, made, decoder] = on;
  // The same stream again: no change to tell.
  ASSERT_EQ(graph.control->Pause(), S_OK);
  ASSERT_EQ(graph.control->Stop(), S_OK);
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  EXPECT_TRUE(decoder->channelCounts.empty());

  const AvTuningRecord ac3{11836, 27500, 0, 1, 0, 3, 9750};
  ASSERT_EQ(filter->SetTuning(&ac3), S_OK);
  ASSERT_EQ(graph.control->Pause(), S_OK);
  ASSERT_EQ(graph.control->Stop(), S_OK);  // the queues start over
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  ASSERT_EQ(*filter->AudioPin()->CurrentType().Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  // The AC-3 format block carries no channel count: 0 is what it says.
  EXPECT_EQ(decoder->channelCounts, std::vector<ULONG>{0});
  ASSERT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK);
  EXPECT_EQ(decoder->channelCounts.size(), 1u) << "told once: the previous type is the new one now";
}

// As above, with a decoder that refuses the channel count: the formats are
// still applied, and the refusal is told in the debug output, not lost.
TEST(AvControl, ADecoderRefusingTheChannelCountIsTold) {
  DecoderOnAudioPin on;
  ASSERT_NO_FATAL_FAILURE(on.Connect());
  auto& [filter, graph, made, decoder] = on;
  decoder->answer = E_UNEXPECTED;

  platform::DebugOutputCapture debug;
  const AvTuningRecord ac3{11836, 27500, 0, 1, 0, 3, 9750};
  ASSERT_EQ(filter->SetTuning(&ac3), S_OK);
  ASSERT_EQ(graph.control->Pause(), S_OK);
  ASSERT_EQ(graph.control->Stop(), S_OK);
  EXPECT_EQ(filter->SetAudioVideoPids(0x101, 0x100), S_OK) << "the decoder's answer is no failure of the PIDs";
  EXPECT_EQ(*filter->AudioPin()->CurrentType().Subtype(), MEDIASUBTYPE_DOLBY_AC3);
  EXPECT_EQ(decoder->channelCounts, std::vector<ULONG>{0});
  EXPECT_TRUE(debug.Contains("audio decoder refused the channel count 0 (0x8000FFFF)"));
}

}  // namespace

namespace {

// A stream of one video PID, 0x100, whose PES packets (stream id 0xE0, one
// every 8 TS packets; or the extended stream id 0xFD that VC-1 has) begin
// with a VC-1 sequence start code: video of a kind the filter does not know.
// In a temporary file the card plays unpaced.
std::string WriteUnknownVideoStream(BYTE streamId = 0xE0) {
  // Of this process alone: another run of these tests at the same time removes its own.
  const std::string path = ::testing::TempDir() + "unknown-video-" + std::to_string(getpid()) + "-" +
                           std::to_string(streamId) + ".ts";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int i = 0; i < 4000; ++i) {
    BYTE packet[188];
    std::fill(packet, packet + sizeof packet, BYTE{0x5A});
    packet[0] = 0x47;
    packet[1] = static_cast<BYTE>((i % 8 == 0 ? 0x40 : 0) | 0x01);
    packet[2] = 0x00;
    packet[3] = static_cast<BYTE>(0x10 | (i & 0x0F));
    if (i % 8 == 0) {
      const BYTE start[] = {0, 0, 1, streamId, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1, 0, 0, 1, 0x0F, 0x12};
      std::copy(std::begin(start), std::end(start), packet + 4);
    }
    out.write(reinterpret_cast<const char*>(packet), sizeof packet);
  }
  return path;
}

}  // namespace

// The H.264 sample through the filter: the video pin is typed H.264 from the
// stream itself, and the video-info callback reports it too.
TEST(AvControl, AnH264StreamIsTypedAsH264) {
  FilterOnCard filter;
  ASSERT_EQ(NuboControlConfigure({nubo_test::AdapterPlaying("h264-aac.ts", NuboPacing::kPcr)}), 0);
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  gCallbackCalls = 0;
  ASSERT_EQ(filter->SetVideoInfoCallback(&RecordVideoInfo), S_OK);
  const WORD pids[2] = {0x100, kNone};
  ASSERT_EQ(filter->SetAvPids(pids, 1), S_OK);
  const CMediaType video = filter->VideoPin()->CurrentType();
  EXPECT_EQ(*video.Subtype(), MEDIASUBTYPE_H264);
  ASSERT_EQ(*video.FormatType(), FORMAT_MPEG2Video);
  const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(video.Format());
  EXPECT_EQ(info->hdr.bmiHeader.biWidth, 720);
  EXPECT_EQ(info->dwProfile, 100u);
  EXPECT_EQ(gCallbackCalls, 1);
  EXPECT_EQ(gCallbackInfo.width, 720);
  EXPECT_EQ(gCallbackInfo.height, 576);
  EXPECT_EQ(gCallbackInfo.frameRateCode, 3) << "25 fps";
}

TEST(AvControl, VideoOfAnUnknownKindFailsWithItsOwnCode) {
  const std::string stream = WriteUnknownVideoStream();
  FilterOnCard filter;
  ASSERT_EQ(NuboControlConfigure({nubo_test::AdapterPlaying(stream, NuboPacing::kUnpaced)}), 0);
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  const WORD pids[2] = {0x100, kNone};
  EXPECT_EQ(filter->SetAvPids(pids, 1), AVSRC_E_UNKNOWN_STREAM_KIND);
  EXPECT_EQ(filter->LastError(), AVSRC_E_UNKNOWN_STREAM_KIND);
  EXPECT_EQ(filter->VideoPin()->wPid.load(), kNone) << "the PIDs are taken back";
  filter.Release();
  std::remove(stream.c_str());
}

// The PMT hint: VC-1 on the extended stream id, which the parser never takes
// for a video PES start, waits for data as any PID that shows nothing to start
// from; announced as VC-1 (stream type 0xEA) it fails as a PID of an unknown
// kind, announced as H.264 as one whose video never came. The hint does not
// type a stream: the MPEG-2 sample announced as H.264 is typed MPEG-2.
TEST(AvControl, ThePmtHintNamesAPidOfAnUnknownKindButTypesNothing) {
  const std::string stream = WriteUnknownVideoStream(0xFD);
  const struct {
    const char* name;
    LONG hint;
    HRESULT expected;
  } cases[] = {
      {"no hint", 0, AVSRC_E_NO_VIDEO_DATA},
      {"announced as VC-1", 0xEA, AVSRC_E_UNKNOWN_STREAM_KIND},
      {"announced as H.264", 0x1B, AVSRC_E_NO_VIDEO_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FilterOnCard filter;
    ASSERT_EQ(NuboControlConfigure({nubo_test::AdapterPlaying(stream, NuboPacing::kUnpaced)}), 0);
    ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
    ComRef<IAVSrcStreamTypeHint> hint;
    ASSERT_EQ(filter->QueryInterface(IID_IAVSrcStreamTypeHint, hint.PutVoid()), S_OK);
    EXPECT_EQ(hint->SetPmtStreamTypes(0x100, 0), E_INVALIDARG);
    ASSERT_EQ(hint->SetPmtStreamTypes(c.hint, 0), S_OK);
    hint.Reset();
    const WORD pids[2] = {0x100, kNone};
    EXPECT_EQ(filter->SetAvPids(pids, 1), c.expected);
  }
  std::remove(stream.c_str());

  FilterOnCard filter;
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);
  ASSERT_EQ(filter->SetPmtStreamTypes(0x1B, 0x0F), S_OK);
  const WORD pids[2] = {0x100, 0x101};
  ASSERT_EQ(filter->SetAvPids(pids, 1), S_OK);
  EXPECT_EQ(*filter->VideoPin()->CurrentType().Subtype(), MEDIASUBTYPE_MPEG2_VIDEO);
  EXPECT_EQ(*filter->AudioPin()->CurrentType().Subtype(), MEDIASUBTYPE_MPEG2_AUDIO);
}
