// es-extract IN.ts VIDEO_OUT AUDIO_OUT [--video-pid PID] [--audio-pid PID]
// es-extract --copy IN.ts OUT
//
// Reads a transport stream file and pushes every packet through the filter's
// own packet path, as the live filter does: a thread plays the card, reading
// the file into a card ring (whole packets at the write offset); the main
// thread is the filter's reader, running CTSDataSrc's passes (the copy out of
// the ring, CPacketDispatcher, the video and audio PES parsers, their
// AvQueues), without the live reader's sleep between passes; VideoSrc and
// AudioSrc are emptied by one consumer thread each, taking packets with
// GetData as a pin's worker does, which write the payloads to the two files:
// the video and audio elementary streams. Prints the bytes, the time and the
// throughput on standard error.
//
// Three things differ from a live filter, all so that the outputs can be
// compared with ffmpeg's byte for byte: the card waits for room in its ring
// and the reader for room in a queue instead of dropping (a live card cannot
// wait; a file can), and each source has a start state of its own, so that
// neither drops the packets that come before the other's first time stamp. At
// the end of the file a PES start is sent on each PID, which makes the
// parsers commit the last packet they hold, as the next packet of a live
// stream would.
//
// --copy is the baseline: reads of the file on one thread, a memcpy of every
// byte into the same output buffer and the same writes, with no packet path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avpath/AudioSrc.h"
#include "avpath/CAudioPesPacketParser.h"
#include "avpath/CVideoPesPacketParser.h"
#include "avpath/VideoSrc.h"
#include "driver/NuboStreamRecords.h"
#include "intake/CTSDataSrc.h"
#include "transport/TsPacket.h"

namespace {
// The copy baseline's reads: as many packets as the filter's reader takes out
// of the card's ring at once.
constexpr size_t kReadBytes = kTsPacketSize * 512;
// Room a parser may need in its queue for one TS packet: a whole staged PES
// (video staging is cut at 65536 bytes, audio's holds up to 128 KiB).
constexpr LONG kVideoRoom = 0x20000;
constexpr LONG kAudioRoom = 0x20000 + 0x1000;
// Each output's buffer: small enough that the write's copy into the page
// cache still finds the bytes GetData just put there in the core's cache
// (8 MiB took up to twice the CPU to write the same bytes).
constexpr size_t kOutputBuffer = 1u << 20;
// A packet handed out is never larger than this (a video piece, an audio packet).
constexpr LONG kLargestSample = 0x20000;

// A pin's parser entry, as the filter's A/V pins implement it, that waits for
// room instead of overflowing and remembers what the end-of-file marker needs.
template <class Parser>
class WaitingPinParser : public IPacketParser {
 public:
  WaitingPinParser(WORD pid, AvQueue* queue, LONG room, BYTE streamId)
      : queue_(queue), room_(room), streamId_(streamId) {
    parser.wPid = pid;
  }

  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override {
    if (pid != parser.wPid.load(std::memory_order_relaxed)) return S_FALSE;
    // A packet adds at most its own size to what the parser will write, so
    // the queue's fill is looked at (a cache line the consumer keeps
    // changing) only once the room last seen may be used up.
    if (budget_ == 0) {
      for (unsigned tries = 0;; ++tries) {
        const LONG free = queue_->nBufLen - room_ - queue_->BytesInQueue();
        if (free >= static_cast<LONG>(kTsPacketSize)) {
          budget_ = static_cast<unsigned>(free / static_cast<LONG>(kTsPacketSize));
          break;
        }
        ++waits;
        // A worker that writes to a slow file takes a while: past a few
        // looks, wait without spinning.
        if (tries < 16) {
          std::this_thread::yield();
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      }
    }
    --budget_;
    lastCc_ = TsPacketContinuity(packet);
    const size_t at = TsPayloadOffset(packet);
    if (TsPacketUnitStart(packet) && at + 4 <= kTsPacketSize) {
      const BYTE* pes = packet + at;
      if (pes[0] == 0 && pes[1] == 0 && pes[2] == 1) streamId_ = pes[3];
    }
    parser.ParseTsPacket(packet, queue_);
    return S_OK;
  }

  // A PES start with the PID's next continuity counter and its stream id.
  void EndOfStreamPacket(BYTE* packet) const {
    std::memset(packet, 0xFF, kTsPacketSize);
    const WORD pid = parser.wPid.load();
    packet[0] = kTsSyncByte;
    packet[1] = static_cast<BYTE>(0x40 | (pid >> 8));
    packet[2] = static_cast<BYTE>(pid);
    packet[3] = static_cast<BYTE>(0x10 | ((lastCc_ + 1) & 0x0F));
    const BYTE header[9] = {0, 0, 1, streamId_, 0, 0, 0x80, 0, 0};
    std::memcpy(packet + 4, header, sizeof header);
  }

  Parser parser;
  unsigned long long waits = 0;

 private:
  AvQueue* queue_;
  LONG room_;
  BYTE streamId_;
  unsigned lastCc_ = 15;
  unsigned budget_ = 0;  // packets that fit in the room last seen
};

struct Output {
  int fd = -1;
  std::unique_ptr<BYTE[]> buffer{new BYTE[kOutputBuffer]};
  size_t fill = 0;
  unsigned long long bytes = 0;
  bool failed = false;

  void Flush() {
    size_t done = 0;
    while (done < fill && !failed) {
      const ssize_t n = write(fd, buffer.get() + done, fill - done);
      if (n <= 0) {
        std::perror("es-extract: write");
        failed = true;
        return;
      }
      done += static_cast<size_t>(n);
    }
    bytes += fill;
    fill = 0;
  }
};

// The pin worker's loop: GetData into the output buffer until the reader is
// done and nothing committed is left.
void Consume(DataSource& source, Output& out, const std::atomic<bool>& readerDone) {
  PesTimestamps timestamps;
  unsigned idle = 0;
  for (;;) {
    if (kOutputBuffer - out.fill < static_cast<size_t>(kLargestSample)) out.Flush();
    const bool done = readerDone.load(std::memory_order_acquire);
    LONG length = static_cast<LONG>(kOutputBuffer - out.fill);
    const HRESULT hr = source.GetData(out.buffer.get() + out.fill, &length, &timestamps);
    if (hr == S_OK) {
      out.fill += static_cast<size_t>(length);
      idle = 0;
      continue;
    }
    if (done && source.queue->CommittedBytes() == 0) break;
    // The reader is the slower side: an idle worker sleeps rather than spins,
    // leaving the core (and its sibling) to the reader.
    if (++idle < 4) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  out.Flush();
}

WORD ParsePid(const char* text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || value > 0x1FFE) {
    std::fprintf(stderr, "es-extract: %s is no PID (0 to 0x1FFE)\n", text);
    std::exit(2);
  }
  return static_cast<WORD>(value);
}

int Usage() {
  std::fprintf(stderr,
               "usage: es-extract IN.ts VIDEO_OUT AUDIO_OUT [--video-pid PID] [--audio-pid PID]\n"
               "       es-extract --copy IN.ts OUT\n");
  return 2;
}

int CopyBaseline(const char* inName, const char* outName) {
  const int in = open(inName, O_RDONLY);
  Output out;
  out.fd = open(outName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out.fd < 0) {
    std::fprintf(stderr, "es-extract: cannot open %s: %s\n", in < 0 ? inName : outName, std::strerror(errno));
    return 1;
  }
  std::unique_ptr<BYTE[]> chunk(new BYTE[kReadBytes]);
  const auto start = std::chrono::steady_clock::now();
  unsigned long long inputBytes = 0;
  for (;;) {
    const ssize_t n = read(in, chunk.get(), kReadBytes);
    if (n < 0) {
      std::fprintf(stderr, "es-extract: cannot read %s: %s\n", inName, std::strerror(errno));
      return 1;
    }
    if (n == 0) break;
    inputBytes += static_cast<unsigned long long>(n);
    if (kOutputBuffer - out.fill < static_cast<size_t>(n)) out.Flush();
    std::memcpy(out.buffer.get() + out.fill, chunk.get(), static_cast<size_t>(n));
    out.fill += static_cast<size_t>(n);
  }
  out.Flush();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(in);
  close(out.fd);
  std::fprintf(stderr, "es-extract: copied %llu bytes, %.3f s, %.1f MB/s\n", inputBytes, seconds,
               inputBytes / seconds / 1e6);
  return out.failed ? 1 : 0;
}

}  // namespace

// The card's ring: a header and a data area of whole packets. The card and
// the reader wait for each other on `moved` (room, data, the end) rather
// than spinning: what either thread does while it waits is not the packet
// path's. movedMutex_ orders each change with the waits on it.
struct RingBuffer {
  static constexpr DWORD kBytes = static_cast<DWORD>(kTsPacketSize) * 16384;
  RingQueueHeader header{};
  BYTE data[kBytes];

  // After a change of the offsets (or the end): wakes the other side.
  void Moved() {
    { std::lock_guard<std::mutex> guard(movedMutex_); }
    moved_.notify_all();
  }
  template <class Ready>
  void WaitUntil(Ready ready) {
    std::unique_lock<std::mutex> guard(movedMutex_);
    moved_.wait(guard, ready);
  }

  RingBuffer() {
    header.dwSize = kBytes;
    header.dwDataOffset = sizeof header;
  }
  DWORD Used() {
    const DWORD w = std::atomic_ref<DWORD>(header.dwWriteOffset).load(std::memory_order_acquire);
    const DWORD r = std::atomic_ref<DWORD>(header.dwReadOffset).load(std::memory_order_acquire);
    return w >= r ? w - r : kBytes - r + w;
  }

 private:
  std::mutex movedMutex_;
  std::condition_variable moved_;
};

// Plays the card: reads the file into the ring at its write offset, whole
// packets at a time, waiting for room where a card would overflow.
struct CardPlayer {
  static constexpr DWORD kChunkBytes = static_cast<DWORD>(kTsPacketSize) * 2048;
  CardPlayer(int file, RingBuffer* ringBuffer) : fd(file), ring(ringBuffer) {}

  void Play() {
    DWORD w = 0;
    for (;;) {
      // Never full to the last packet: equal offsets mean empty.
      const DWORD room = RingBuffer::kBytes - ring->Used() - static_cast<DWORD>(kTsPacketSize);
      DWORD want = RingBuffer::kBytes - w;
      if (want > kChunkBytes) want = kChunkBytes;
      if (room < want) {
        ring->WaitUntil([&] { return RingBuffer::kBytes - ring->Used() - static_cast<DWORD>(kTsPacketSize) >= want; });
        continue;
      }
      // `want` is whole packets: only the file's end can leave a cut one.
      DWORD have = 0;
      while (have < want) {
        const ssize_t n = read(fd, ring->data + w + have, want - have);
        if (n < 0) {
          if (errno == EINTR) continue;
          std::perror("es-extract: read");
          failed = true;
          break;
        }
        if (n == 0) break;
        have += static_cast<DWORD>(n);
        bytes += static_cast<unsigned long long>(n);
      }
      const DWORD whole = have - have % static_cast<DWORD>(kTsPacketSize);
      carried = have - whole;
      if (whole != 0) {
        w = (w + whole) % RingBuffer::kBytes;
        std::atomic_ref<DWORD>(ring->header.dwWriteOffset).store(w, std::memory_order_release);
        ring->Moved();
      }
      if (have < want) break;  // the end of the file (or a failed read)
    }
    ended.store(true, std::memory_order_release);
    ring->Moved();
  }

  int fd;
  RingBuffer* ring;
  unsigned long long bytes = 0;
  size_t carried = 0;
  bool failed = false;
  std::atomic<bool> ended{false};
};

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--copy") return argc == 4 ? CopyBaseline(argv[2], argv[3]) : Usage();
  std::vector<const char*> files;
  WORD videoPid = 0x100;
  WORD audioPid = 0x101;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--video-pid" || arg == "--audio-pid") && i + 1 < argc) {
      (arg == "--video-pid" ? videoPid : audioPid) = ParsePid(argv[++i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 3) return Usage();

  const int in = open(files[0], O_RDONLY);
  if (in < 0) {
    std::fprintf(stderr, "es-extract: cannot read %s: %s\n", files[0], std::strerror(errno));
    return 1;
  }
  Output video;
  Output audio;
  video.fd = open(files[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  audio.fd = open(files[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (video.fd < 0 || audio.fd < 0) {
    std::fprintf(stderr, "es-extract: cannot write %s: %s\n", video.fd < 0 ? files[1] : files[2],
                 std::strerror(errno));
    return 1;
  }

  AvStartState videoStart;
  AvStartState audioStart;
  VideoSrc videoSource(&videoStart);
  AudioSrc audioSource(&audioStart);
  if (videoSource.FullReset() != S_OK || audioSource.Reset() != S_OK) {
    std::fprintf(stderr, "es-extract: the frame queues cannot be allocated\n");
    return 1;
  }
  videoSource.bActive = 1;
  audioSource.bActive = 1;
  // The filter's transport-stream source reads a ring as a card fills it;
  // here a thread of ours plays the card, reading the file into the ring.
  CTSDataSrc tsSource;
  WaitingPinParser<CVideoPesPacketParser> videoParser(videoPid, &videoSource.avQueue, kVideoRoom, 0xE0);
  WaitingPinParser<CAudioPesPacketParser> audioParser(audioPid, &audioSource.avQueue, kAudioRoom, 0xC0);
  tsSource.SetVideoPin(&videoParser);
  tsSource.SetAudioPin(&audioParser);
  tsSource.SetFedSources(&videoSource, &audioSource);
  auto ring = std::make_unique<RingBuffer>();
  tsSource.SetQueue(&ring->header, ring->data);
  tsSource.bActive = 1;

  std::atomic<bool> readerDone{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread videoWorker([&] { Consume(videoSource, video, readerDone); });
  std::thread audioWorker([&] { Consume(audioSource, audio, readerDone); });
  CardPlayer card(in, ring.get());
  std::thread cardThread([&] { card.Play(); });
  // The reader's passes, without the filter's sleep between them: each once
  // the ring holds a quarter of its size, or whatever is left at the end.
  for (;;) {
    const bool ended = card.ended.load(std::memory_order_acquire);
    const DWORD used = ring->Used();
    if (used == 0 && ended) break;
    if (used >= RingBuffer::kBytes / 4 || ended) {
      tsSource.DrainQueue();
      ring->Moved();
    } else {
      ring->WaitUntil([&] { return ring->Used() >= RingBuffer::kBytes / 4 || card.ended.load(std::memory_order_acquire); });
    }
  }
  cardThread.join();
  const unsigned long long inputBytes = card.bytes;
  const size_t carried = card.carried;
  const bool readFailed = card.failed;
  BYTE end[kTsPacketSize];
  videoParser.EndOfStreamPacket(end);
  tsSource.Dispatch(end, kTsPacketSize);
  audioParser.EndOfStreamPacket(end);
  tsSource.Dispatch(end, kTsPacketSize);
  readerDone.store(true, std::memory_order_release);
  videoWorker.join();
  audioWorker.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(in);
  close(video.fd);
  close(audio.fd);

  const unsigned long long dropped =
      videoSource.avQueue.nDroppedPackets.load() + audioSource.avQueue.nDroppedPackets.load();
  std::fprintf(stderr,
               "es-extract: %llu bytes in, video %llu bytes, audio %llu bytes, %.3f s, %.1f MB/s; "
               "reader waited for room %llu times; %llu packets dropped\n",
               inputBytes, video.bytes, audio.bytes, seconds, inputBytes / seconds / 1e6,
               videoParser.waits + audioParser.waits, dropped);
  if (readFailed || video.failed || audio.failed) return 1;
  if (carried != 0) std::fprintf(stderr, "es-extract: warning: the file ends in %zu bytes of a cut packet\n", carried);
  if (dropped != 0) {
    std::fprintf(stderr, "es-extract: the queues dropped %llu packets: the outputs are not whole\n", dropped);
    return 1;
  }
  if (video.bytes == 0 && audio.bytes == 0) {
    std::fprintf(stderr, "es-extract: no elementary stream on PIDs 0x%X and 0x%X in %s\n", videoPid, audioPid,
                 files[0]);
    return 1;
  }
  return 0;
}
