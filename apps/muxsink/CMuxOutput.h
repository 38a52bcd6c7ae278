// One container being written through libavformat: to a file, or to a file
// descriptor such as standard output through an I/O context of our own that
// tells a reader that went away (EPIPE) apart from other failures. Streams
// are added from their formats, then the header, the packets and the
// trailer are written. Every failure keeps a text that says what failed and
// libavformat's or the system's reason. The header, and then each second of
// stream time, is flushed to the output as it is written, and an MPEG-TS
// file takes each frame's packets whole, so that a process killed at any
// moment leaves a file a player opens. Not thread-safe: the muxing sink
// calls it under its mux lock.
#pragma once

#include <string>

#include "apps/muxsink/MuxStreamFormat.h"
#include "apps/muxsink/MuxTimeline.h"

struct AVFormatContext;
struct AVIOContext;

class CMuxOutput {
 public:
  CMuxOutput() = default;
  // Frees the context without a trailer; a file stays as far as it got.
  ~CMuxOutput();
  CMuxOutput(const CMuxOutput&) = delete;
  CMuxOutput& operator=(const CMuxOutput&) = delete;

  // libavformat's and libavcodec's own warnings and errors go to the debug
  // channel, not to standard error, where they would break the one-line
  // messages. Once, before any thread uses the libraries.
  static void RouteLibraryMessages();

  // container: "matroska" or "mpegts". Creates the file, or opens it as it
  // is: it is emptied when the header is written.
  HRESULT OpenFile(const std::string& path, const std::string& container);
  // Writes to fd, which stays open; `name` is what messages call it.
  HRESULT OpenDescriptor(int fd, const std::string& name, const std::string& container);
  bool IsOpen() const { return context_ != nullptr; }
  // OpenDescriptor's descriptor while open; -1 for a file.
  int Descriptor() const { return ownIo_ ? fd_ : -1; }
  const std::string& Name() const { return name_; }

  // The stream's index; -1 when it could not be added (see ErrorText).
  int AddStream(const MuxStreamFormat& format, bool reorders);
  int StreamCount() const;
  // MPEG-TS: the version of the PAT, PMT and SDT (0 to 31), with the PMT and
  // the streams on PIDs of their own past 0, so that a container that
  // follows another on the same output is read anew.
  void SetTablesVersion(int version) { tablesVersion_ = version % 32; }
  HRESULT WriteHeader();
  bool HeaderWritten() const { return headerWritten_; }
  // S_OK; E_FAIL when libavformat refused this packet but the output goes
  // on; when the output is lost, E_FAIL with Failed() or ReaderGone() set.
  HRESULT WritePacket(int index, const BYTE* data, LONG size, const MuxPlacement& placement, bool key);
  // Trailer (when the header was written), then closes the output.
  HRESULT Finish();
  // Closes without writing more: the reader is gone.
  void Abandon();

  bool ReaderGone() const { return readerGone_; }
  bool Failed() const { return failed_; }
  const std::string& ErrorText() const { return errorText_; }

 private:
  HRESULT Create(const std::string& container);
  HRESULT OpenIoForHeader();
  HRESULT Fail(const std::string& what, int error);
  void Close();
  static int WriteToDescriptor(void* opaque, uint8_t* buffer, int size);

  AVFormatContext* context_ = nullptr;
  AVIOContext* io_ = nullptr;
  bool ownIo_ = false;  // our descriptor context, freed by us
  int fd_ = -1;
  int fileFd_ = -1;  // OpenFile's file until the header opens it for writing
  bool readerGone_ = false;
  bool failed_ = false;
  bool headerWritten_ = false;
  bool liveOutput_ = false;  // not seekable: small clusters so a player starts soon
  int tablesVersion_ = 0;
  bool flushed_ = false;
  REFERENCE_TIME lastFlushDts_ = 0;  // of the packet after which the output was last flushed
  std::string name_;
  std::string containerName_;
  std::string errorText_;
};
