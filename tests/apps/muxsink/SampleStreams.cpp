/*
 * Turns the PES packets of one video and one audio PID into timed samples. The first packet of
 * each PID supplies the media type, then each usable packet becomes one sample, with its PTS at
 * the same index. Both streams count from one base, which keeps them in sync. A failed load can
 * return partly filled streams, so loaded must be checked first.
 */
#include "tests/apps/muxsink/SampleStreams.h"

#include "formats/AudioHeaderAnalysis.h"
#include "formats/AudioMediaTypeBuilder.h"
#include "formats/SequenceHeaderAnalysis.h"
#include "formats/VideoMediaTypeBuilder.h"
#include "tests/apps/muxsink/TsPesReader.h"

namespace {

constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

bool BuildVideoType(const PesPacket& first, CMediaType& type) {
  bool largeFrame = false;
  const DWORD offset = FindSequenceHeader(first.Payload(), first.PayloadSize(), largeFrame);
  // An offset at or past the end means no sequence header; stopping here also keeps the unsigned
  // size below from wrapping.
  if (offset >= first.PayloadSize()) return false;
  VideoHeaderInfo info{};
  VideoInfo videoInfo{};
  if (!ParseSequenceHeader(first.Payload() + offset, first.PayloadSize() - offset, info, videoInfo)) return false;
  return BuildMpeg2VideoMediaType(type, info) == S_OK;
}

bool BuildAudioType(const PesPacket& first, CMediaType& type) {
  AudioHeaderInfo info{};
  // Stream id 0xBD (private stream 1) is taken as AC-3, whose parser gets the whole packet, while
  // the MPEG audio parser gets only the payload.
  if (first.pes[3] == 0xBD) {
    if (ParseAc3Header(first.pes.data(), first.pes.size(), info) != S_OK) return false;
    type.SetType(&MEDIATYPE_Audio);
    type.SetSubtype(&MEDIASUBTYPE_DOLBY_AC3);
    return BuildAc3MediaFormat(type, info) == S_OK;
  }
  if (ParseMpegAudioHeader(first.Payload(), first.PayloadSize(), info) != S_OK) return false;
  return BuildMpegAudioMediaType(type, info) == S_OK;
}

void AddSamples(const std::vector<PesPacket>& packets, int64_t base, SampleStream& stream) {
  for (const PesPacket& packet : packets) {
    if (!packet.hasPts || packet.pts < base || packet.PayloadSize() == 0) continue;
    SourceSample sample;
    sample.bytes.assign(packet.Payload(), packet.Payload() + packet.PayloadSize());
    sample.hasTime = true;
    // 90 kHz ticks become 100 ns units, multiplying first to keep precision: 3600 ticks give
    // 400000, or 40 ms.
    sample.start = (packet.pts - base) * 1000 / 9;
    stream.samples.push_back(std::move(sample));
    stream.pts.push_back(packet.pts);
  }
}

}  // namespace

SampleStreams LoadSampleStreams(const std::string& name) {
  SampleStreams streams;
  const std::string path = std::string(AVSRC_STREAMS_DIR) + "/" + name;
  std::vector<PesPacket> video = ReadPesPackets(path, kVideoPid);
  std::vector<PesPacket> audio = ReadPesPackets(path, kAudioPid);
  if (video.empty() || audio.empty()) return streams;
  if (!BuildVideoType(video.front(), streams.video.type) || !BuildAudioType(audio.front(), streams.audio.type)) {
    return streams;
  }
  const int64_t base = video.front().hasDts ? video.front().dts : video.front().pts;
  AddSamples(video, base, streams.video);
  AddSamples(audio, base, streams.audio);
  streams.loaded = !streams.video.samples.empty() && !streams.audio.samples.empty();
  return streams;
}
