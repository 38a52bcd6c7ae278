/*
 * Learns the sample rate, channels, bit rate and AAC configuration of a compressed audio stream
 * from a sample of its bytes. One libavcodec context serves the parser, which counts the frames
 * and keeps a copy of the first; a second context then decodes that copy. The frame and byte
 * totals of the cut give the AAC bit rate, so both steps must succeed before info is filled.
 */
#include "formats/CompressedAudioAnalysis.h"

#include "formats/LibavcodecSupport.h"

bool AnalyseCompressedAudio(CompressedAudioCodec codec, const BYTE* es, size_t length,
                            CompressedAudioHeaderInfo& info) {
  const bool aac = codec != CompressedAudioCodec::kEac3;
  const AVCodecID id = codec == CompressedAudioCodec::kAacAdts   ? AV_CODEC_ID_AAC
                       : codec == CompressedAudioCodec::kAacLatm ? AV_CODEC_ID_AAC_LATM
                                                                 : AV_CODEC_ID_EAC3;
  const AVCodec* decoder = avcodec_find_decoder(id);
  if (decoder == nullptr) return false;
  libav::Context context(avcodec_alloc_context3(decoder));
  libav::Parser parser(av_parser_init(id));
  libav::Packet first(av_packet_alloc());
  libav::Frame frame(av_frame_alloc());
  if (!context || !parser || !first || !frame) return false;
  libav::CutUnits cut;
  // The whole sample is cut, not just its first frame, because the mean bit rate below needs the
  // totals.
  if (!libav::CutIntoUnits(parser.get(), context.get(), es, length, false, first.get(), &cut)) return false;

  // The first frame's header, decoded on a context of its own.
  libav::Context reader(avcodec_alloc_context3(decoder));
  if (!reader || avcodec_open2(reader.get(), decoder, nullptr) < 0) return false;
  // The decoder gets a single frame, so one that yields no output from it counts as a failure.
  if (avcodec_send_packet(reader.get(), first.get()) < 0 || avcodec_receive_frame(reader.get(), frame.get()) < 0) {
    return false;
  }
  if (reader->sample_rate <= 0 || reader->ch_layout.nb_channels <= 0) return false;
  info.codec = codec;
  info.sampleRate = static_cast<DWORD>(reader->sample_rate);
  info.channels = static_cast<DWORD>(reader->ch_layout.nb_channels);
  if (aac) {
    // Every AAC frame holds as many samples as the first; their sizes vary.
    const int64_t samples = int64_t{frame->nb_samples} * static_cast<int64_t>(cut.count);
    // Bits times sample rate over samples: 10 frames of 1024 samples in 4000 bytes at 48000 Hz
    // give 32000 * 48000 / 10240 = 150000 bit/s. The product is formed in 64 bits, as it would
    // overflow 32.
    info.bitRate =
        samples > 0 ? static_cast<DWORD>(int64_t{8} * static_cast<int64_t>(cut.bytes) * reader->sample_rate / samples)
                    : 0;
    if (codec == CompressedAudioCodec::kAacAdts) {
      info.audioSpecificConfig = libav::ExtradataFromFilter("aac_adtstoasc", id, first.get());
    } else if (reader->extradata != nullptr && reader->extradata_size > 0) {
      // Copied because the buffer belongs to reader, which is freed on return.
      info.audioSpecificConfig.assign(reader->extradata, reader->extradata + reader->extradata_size);
    }
  } else {
    info.bitRate = reader->bit_rate > 0 ? static_cast<DWORD>(reader->bit_rate) : 0;
  }
  return true;
}
