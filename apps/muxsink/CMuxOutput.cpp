/*
 * Turns placed packets into a Matroska or MPEG-TS container through libavformat. OpenFile or
 * OpenDescriptor makes the muxer context, then come AddStream, WriteHeader, WritePacket and
 * Finish, in that order: AddStream refuses work after the header, WritePacket before it. A path is
 * opened early but gets its I/O context in WriteHeader, while a descriptor gets one at once, with
 * WriteToDescriptor behind it. The readerGone_ and failed_ flags, set when the output is lost,
 * stop further packets and the trailer. Close releases whatever is held and serves both the normal
 * end and the failure paths.
 */
#include "apps/muxsink/CMuxOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "platform/win32/DebugOutput.h"

namespace {

// Times arrive in units of 100 ns, so 10000000 of them make one second; kFlushInterval counts in
// the same unit.
constexpr AVRational kReferenceTimeBase{1, 10000000};
// A process killed at any moment loses at most about this much stream time.
constexpr REFERENCE_TIME kFlushInterval = 10000000;
constexpr int kIoBufferSize = 65536;

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(error, text, sizeof text) < 0) return "error " + std::to_string(error);
  return text;
}

// The switch has no default label, so a compiler can warn when a new MuxCodec value is not mapped
// here.
AVCodecID CodecId(MuxCodec codec) {
  switch (codec) {
    case MuxCodec::Mpeg2Video:
      return AV_CODEC_ID_MPEG2VIDEO;
    case MuxCodec::Mp1:
      return AV_CODEC_ID_MP1;
    case MuxCodec::Mp2:
      return AV_CODEC_ID_MP2;
    case MuxCodec::Mp3:
      return AV_CODEC_ID_MP3;
    case MuxCodec::Ac3:
      return AV_CODEC_ID_AC3;
    case MuxCodec::H264:
      return AV_CODEC_ID_H264;
    case MuxCodec::Hevc:
      return AV_CODEC_ID_HEVC;
    case MuxCodec::Aac:
      return AV_CODEC_ID_AAC;
    case MuxCodec::AacLatm:
      return AV_CODEC_ID_AAC_LATM;
    case MuxCodec::Eac3:
      return AV_CODEC_ID_EAC3;
    case MuxCodec::None:
      break;
  }
  return AV_CODEC_ID_NONE;
}

// A descriptor's own path (as a locked output is handed over) is shown as the file it names.
std::string ShownName(const std::string& path) {
  if (path.rfind("/proc/self/fd/", 0) != 0) return path;
  char target[4096];
  // readlink adds no terminating zero, hence the string is built from n. A pipe or socket reads as
  // something like "pipe:[123]", without a leading slash, and keeps the path it was given.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  return n > 0 && target[0] == '/' ? std::string(target, static_cast<size_t>(n)) : path;
}

}  // namespace

CMuxOutput::~CMuxOutput() { Close(); }

// Starts from a closed object with a cleared error text. StartOutputLocked in the sink takes a
// non-empty text after AddStream as a failure, so an old message must not survive into a new
// container.
HRESULT CMuxOutput::Create(const std::string& container) {
  Close();
  readerGone_ = failed_ = headerWritten_ = false;
  errorText_.clear();
  if (container != "matroska" && container != "mpegts") {
    errorText_ = "unknown container \"" + container + "\": matroska or mpegts";
    return E_INVALIDARG;
  }
  int ret = avformat_alloc_output_context2(&context_, nullptr, container.c_str(), nullptr);
  if (ret < 0 || context_ == nullptr) {
    context_ = nullptr;
    return Fail("making a " + container + " muxer", ret < 0 ? ret : AVERROR(ENOMEM));
  }
  // Later steps compare containerName_ to choose options as well as showing it in messages, so a
  // change of wording here must be made in those comparisons too.
  containerName_ = container == "matroska" ? "Matroska" : "MPEG-TS";
  return S_OK;
}

void CMuxOutput::RouteLibraryMessages() {
  // The lambda captures nothing, which lets it convert to the plain C function pointer the library
  // wants. Larger levels are less severe in libav, so the test lets warnings and errors through.
  // The prefix flag is set afresh for each call, as no state is kept between partial lines.
  av_log_set_callback([](void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line(object, level, format, arguments, line, sizeof line, &prefix);
    OutputDebugStringA((std::string("avsrc: libav: ") + line).c_str());
  });
}

HRESULT CMuxOutput::OpenFile(const std::string& path, const std::string& container) {
  HRESULT hr = Create(container);
  if (FAILED(hr)) return hr;
  name_ = ShownName(path);
  // Opened now, so that a bad path fails here; emptied only with the header,
  // so that a run that writes nothing leaves an earlier file as it was.
  fileFd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fileFd_ < 0) {
    hr = Fail("cannot open " + path + " for writing", AVERROR(errno));
    Close();
    return hr;
  }
  return S_OK;
}

HRESULT CMuxOutput::OpenIoForHeader() {
  // Does nothing for a descriptor output, whose I/O context exists already, or when a header is
  // tried again after the file was opened.
  if (io_ != nullptr || fileFd_ < 0) return S_OK;
  // The "file:" prefix keeps a name with a colon from being taken for a protocol.
  const std::string file = "file:/proc/self/fd/" + std::to_string(fileFd_);
  // Opening for writing truncates the file, and this is the moment the old content goes. Going
  // through the descriptor reaches the very file OpenFile opened, even if its path has been
  // renamed since.
  int ret = avio_open(&io_, file.c_str(), AVIO_FLAG_WRITE);
  if (ret < 0) {
    io_ = nullptr;
    return Fail("cannot open " + name_ + " for writing", ret);
  }
  ownIo_ = false;
  context_->pb = io_;
  // Each frame goes out as the whole TS packets it makes, never cut where the I/O buffer fills.
  if (containerName_ == "MPEG-TS") {
    context_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    context_->flush_packets = 1;
  }
  return S_OK;
}

HRESULT CMuxOutput::OpenDescriptor(int fd, const std::string& name, const std::string& container) {
  HRESULT hr = Create(container);
  if (FAILED(hr)) return hr;
  name_ = name;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  // The context has a write callback but neither read nor seek. If its allocation fails the buffer
  // is still ours, which is why the error path frees it; av_free accepts null.
  if (buffer != nullptr) io_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &WriteToDescriptor, nullptr);
  if (io_ == nullptr) {
    av_free(buffer);
    hr = Fail("cannot write to " + name, AVERROR(ENOMEM));
    Close();
    return hr;
  }
  // Tells the muxer it cannot go back to patch sizes or durations it has already written.
  io_->seekable = 0;
  ownIo_ = true;
  fd_ = fd;
  liveOutput_ = true;
  context_->pb = io_;
  context_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  context_->flush_packets = 1;
  return S_OK;
}

int CMuxOutput::WriteToDescriptor(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<CMuxOutput*>(opaque);
  int done = 0;
  // A pipe may take less than it is offered: of 65536 bytes it may accept 4096, and the loop then
  // offers the other 61440. A signal that interrupts the write only repeats it. EPIPE is seen here
  // only when SIGPIPE does not end the process first.
  while (done < size) {
    ssize_t n = ::write(self->fd_, buffer + done, static_cast<size_t>(size - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) self->readerGone_ = true;
      return AVERROR(errno);
    }
    done += static_cast<int>(n);
  }
  return size;
}

// Describes one stream to the muxer; the returned index is what WritePacket expects. A failure
// after avformat_new_stream leaves the half-filled stream in the context, so callers must look at
// the result or the error text and not just at StreamCount.
int CMuxOutput::AddStream(const MuxStreamFormat& format, bool reorders) {
  if (context_ == nullptr || headerWritten_) return -1;
  AVStream* stream = avformat_new_stream(context_, nullptr);
  if (stream == nullptr) {
    Fail("adding a stream to " + name_, AVERROR(ENOMEM));
    return -1;
  }
  AVCodecParameters* par = stream->codecpar;
  par->codec_id = CodecId(format.codec);
  par->bit_rate = format.bitRate;
  // This is a request: libavformat may put its own time base here while writing the header, so
  // WritePacket reads it back.
  stream->time_base = AVRational{1, 90000};
  if (format.IsVideo()) {
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->width = format.width;
    par->height = format.height;
    if (format.aspectX > 0 && format.aspectY > 0) {
      // Turns the display aspect into the shape of one pixel. For 16:9 at 720x576 that is (16 *
      // 576) / (9 * 720) = 9216/6480, reduced to 64/45. The casts keep the products in 64 bits.
      av_reduce(&par->sample_aspect_ratio.num, &par->sample_aspect_ratio.den,
                static_cast<int64_t>(format.aspectX) * format.height,
                static_cast<int64_t>(format.aspectY) * format.width, INT_MAX);
      stream->sample_aspect_ratio = par->sample_aspect_ratio;
    }
    if (format.codec == MuxCodec::Mpeg2Video) {
      // The format block counts profiles up from Simple and levels up from Low;
      // the MPEG-2 profile_and_level codes count down.
      if (format.profile >= 1 && format.profile <= 5) par->profile = 6 - format.profile;
      if (format.level >= 1 && format.level <= 4) par->level = 12 - 2 * format.level;
    } else {
      // H.264 and HEVC: profile_idc and level_idc as libavcodec counts them.
      if (format.profile > 0) par->profile = format.profile;
      if (format.level > 0) par->level = format.level;
    }
    // Announces that decoding runs ahead of display, so that dts may lie before pts.
    par->video_delay = reorders ? 1 : 0;
    // The exact rate, which Matroska's default duration and a reader's
    // guess of the rate are made from.
    int num = 0, den = 0;
    if (format.FrameRate(num, den)) {
      stream->avg_frame_rate = AVRational{num, den};
      stream->r_frame_rate = stream->avg_frame_rate;
    }
    if (!format.sequenceHeader.empty()) {
      const size_t length = format.sequenceHeader.size();
      // libavcodec's parsers may read past the end of extradata, so it needs the zeroed padding,
      // which extradata_size does not count. The memory belongs to the codec parameters and is
      // freed with the context.
      par->extradata = static_cast<uint8_t*>(av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE));
      if (par->extradata == nullptr) {
        Fail("adding the video stream to " + name_, AVERROR(ENOMEM));
        return -1;
      }
      std::memcpy(par->extradata, format.sequenceHeader.data(), length);
      par->extradata_size = static_cast<int>(length);
    }
  } else {
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->sample_rate = format.sampleRate;
    if (format.channels > 0) av_channel_layout_default(&par->ch_layout, format.channels);
    // ADTS samples: the container's own filter takes their headers off and
    // gives it the configuration, which a configuration given here would clash with.
    if (!format.audioConfig.empty() && format.codec != MuxCodec::Aac) {
      const size_t length = format.audioConfig.size();
      par->extradata = static_cast<uint8_t*>(av_mallocz(length + AV_INPUT_BUFFER_PADDING_SIZE));
      if (par->extradata == nullptr) {
        Fail("adding the audio stream to " + name_, AVERROR(ENOMEM));
        return -1;
      }
      std::memcpy(par->extradata, format.audioConfig.data(), length);
      par->extradata_size = static_cast<int>(length);
    }
  }
  return stream->index;
}

int CMuxOutput::StreamCount() const { return context_ != nullptr ? static_cast<int>(context_->nb_streams) : 0; }

HRESULT CMuxOutput::WriteHeader() {
  if (context_ == nullptr) return E_UNEXPECTED;
  if (headerWritten_) return S_OK;
  if (HRESULT hr = OpenIoForHeader(); FAILED(hr)) return hr;
  AVDictionary* options = nullptr;
  if (liveOutput_ && containerName_ == "Matroska") av_dict_set(&options, "cluster_time_limit", "1000", 0);
  // Version 2, for example, puts the PMT on PID 0x1002 and the streams from 0x120 up. Even version
  // 31 starts its streams at 0x2F0, well below the PMT range, so the two never meet.
  if (containerName_ == "MPEG-TS" && tablesVersion_ > 0) {
    // New tables on new PIDs: a demuxer keeps a PID's first codec.
    av_dict_set_int(&options, "tables_version", tablesVersion_, 0);
    av_dict_set_int(&options, "mpegts_pmt_start_pid", 0x1000 + tablesVersion_, 0);
    av_dict_set_int(&options, "mpegts_start_pid", 0x100 + 0x10 * tablesVersion_, 0);
  }
  int ret = avformat_write_header(context_, &options);
  av_dict_free(&options);
  if (ret < 0) return Fail("writing the " + containerName_ + " header to " + name_, ret);
  headerWritten_ = true;
  avio_flush(context_->pb);
  return S_OK;
}

HRESULT CMuxOutput::WritePacket(int index, const BYTE* data, LONG size, const MuxPlacement& placement, bool key) {
  if (!headerWritten_ || failed_ || readerGone_ || index < 0 || index >= StreamCount() || size <= 0) {
    return E_UNEXPECTED;
  }
  AVPacket* packet = av_packet_alloc();
  // av_new_packet gives the packet a padded buffer of its own, so the caller's bytes need to live
  // only until the copy below is done.
  if (packet == nullptr || av_new_packet(packet, size) < 0) {
    av_packet_free(&packet);
    errorText_ = "out of memory for a packet to " + name_;
    return E_OUTOFMEMORY;
  }
  std::memcpy(packet->data, data, static_cast<size_t>(size));
  const AVRational timeBase = context_->streams[index]->time_base;
  packet->stream_index = index;
  // With a time base of 1/90000 a time of 400000 (40 ms) becomes 3600; with 1/1000 it becomes 40.
  packet->pts = av_rescale_q(placement.pts, kReferenceTimeBase, timeBase);
  packet->dts = av_rescale_q(placement.dts, kReferenceTimeBase, timeBase);
  packet->duration = av_rescale_q(placement.duration, kReferenceTimeBase, timeBase);
  if (key) packet->flags |= AV_PKT_FLAG_KEY;
  int ret = av_interleaved_write_frame(context_, packet);
  av_packet_free(&packet);
  // Once a second of stream time: what the muxer holds goes out, and the I/O buffer to the file.
  if (ret >= 0 && (!flushed_ || placement.dts - lastFlushDts_ >= kFlushInterval || placement.dts < lastFlushDts_)) {
    // A null packet asks the muxer to write out what it buffers itself. avio_flush returns
    // nothing, so its outcome is read from the I/O context's error field.
    ret = av_write_frame(context_, nullptr);
    avio_flush(context_->pb);
    if (ret >= 0 && context_->pb->error < 0) ret = context_->pb->error;
    flushed_ = true;
    lastFlushDts_ = placement.dts;
  }
  if (ret >= 0) return S_OK;
  const char* kind = context_->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? "a video" : "an audio";
  Fail(std::string("writing ") + kind + " packet to " + name_, ret);
  // The I/O error stays set in the context, so a broken pipe is noticed even when the muxer
  // returns some other code. With no I/O error, neither flag is set: the packet alone was refused
  // and the next may go through.
  if (ret == AVERROR(EPIPE) || (io_ != nullptr && io_->error == AVERROR(EPIPE))) readerGone_ = true;
  if (!readerGone_ && io_ != nullptr && io_->error < 0) failed_ = true;
  return E_FAIL;
}

HRESULT CMuxOutput::Finish() {
  if (context_ == nullptr) return S_FALSE;
  HRESULT hr = S_OK;
  if (headerWritten_ && !failed_ && !readerGone_) {
    int ret = av_write_trailer(context_);
    if (ret < 0) {
      if (ret == AVERROR(EPIPE)) readerGone_ = true;
      hr = Fail("writing the " + containerName_ + " trailer to " + name_, ret);
    }
  }
  // A file is closed here rather than in Close, which ignores the result, so that an error on the
  // last flush is reported. avio_closep clears io_, and Close then skips it.
  if (io_ != nullptr && !ownIo_) {
    int ret = avio_closep(&io_);
    if (ret < 0 && SUCCEEDED(hr)) hr = Fail("closing " + name_, ret);
  }
  Close();
  return hr;
}

void CMuxOutput::Abandon() { Close(); }

HRESULT CMuxOutput::Fail(const std::string& what, int error) {
  errorText_ = what + ": " + AvErrorText(error);
  return error == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_FAIL;
}

void CMuxOutput::Close() {
  if (io_ != nullptr) {
    if (ownIo_) {
      // libavformat may have replaced the buffer given at allocation, so the one the context holds
      // now is freed, and before the context itself.
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    } else {
      avio_closep(&io_);
    }
  }
  io_ = nullptr;
  if (context_ != nullptr) {
    // The I/O context is gone by now, so the muxer context must not keep a pointer to it.
    context_->pb = nullptr;
    avformat_free_context(context_);
    context_ = nullptr;
  }
  ownIo_ = false;
  fd_ = -1;
  // Only the descriptor OpenFile opened is closed; fd_ belongs to the caller of OpenDescriptor and
  // is merely forgotten.
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = -1;
  liveOutput_ = false;
}
