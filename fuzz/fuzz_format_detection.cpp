// The audio and video header analysis and the stream format detection: the
// input is the start of an A/V queue (whole PES packets, committed) and also
// the bytes each header decoder is given directly. The fuzzer's buffer is an
// exact allocation, so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "avpath/AvQueue.h"
#include "formats/AudioHeaderAnalysis.h"
#include "formats/SequenceHeaderAnalysis.h"
#include "formats/StreamFormatDetection.h"
#include "platform/media/MediaType.h"

namespace {

// One queue of each kind, allocated once; each input is written at a start
// position taken from the input so that it also wraps the ring.
struct Queues {
  AvQueue video;
  AvQueue audio;
  Queues() {
    if (video.Reset(AvQueue::kVideoBufLen) != S_OK || audio.Reset(AvQueue::kAudioBufLen) != S_OK) std::abort();
  }
};

void Load(AvQueue& queue, LONG start, const uint8_t* data, size_t size) {
  queue.Reset(queue.nBufLen);
  queue.nHead = start;
  queue.nTail = start;
  queue.nCommitted = start;
  const LONG count = static_cast<LONG>(size);
  if (AvCopyMemoryToQueue(1, start, count, data, queue.pBuf + start, &queue) != kAvCopyOk) std::abort();
  queue.Publish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Queues* queues = new Queues;
  if (size > AvQueue::kAudioBufLen) return 0;

  AudioHeaderInfo audio{};
  ParseMpegAudioHeader(data, size, audio);
  ParseAc3Header(data, size, audio);
  if (size > 0) FindAudioSync(data, static_cast<DWORD>(data[0] % size), static_cast<LONG>(size), static_cast<DWORD>(size));
  bool largeFrame = false;
  const DWORD offset = FindSequenceHeader(data, size, largeFrame);
  if (offset != kSequenceHeaderSearchLimit && offset + 4 > size) std::abort();
  if (offset < size) {
    SequenceHeaderLength(data + offset, size - offset);
    FindSequenceExtension(data + offset, size - offset);
    VideoHeaderInfo video{};
    VideoInfo videoInfo{};
    ParseSequenceHeader(data + offset, size - offset, video, videoInfo);
  }

  // Near the end of the ring when the first byte is odd, so the bytes wrap.
  const bool wrap = size > 0 && (data[0] & 1) != 0;
  for (AvQueue* queue : {&queues->video, &queues->audio}) {
    const LONG start = wrap ? queue->nBufLen - static_cast<LONG>(size / 2) : 0;
    Load(*queue, start, data, size);
  }
  CMediaType videoType;
  VideoInfo videoInfo{};
  DetectVideoFormat(queues->video, videoType, largeFrame, videoInfo);
  CMediaType audioType;
  DetectAudioFormat(queues->audio, audioType);
  return 0;
}
