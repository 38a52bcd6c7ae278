// A sink that appends each sample's payload, byte for byte, to a file or to
// standard output, in one unbuffered write per sample, so that the output
// ends with a whole sample whenever the process ends. The output is chosen while
// stopped (state lock); samples are written on the streaming thread under
// the receive lock. A failed write fails the sample and is kept for LastError.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/media/CSinkFilter.h"

// {6A3C1F41-5B7E-4D21-9E0A-2C4D6B8F1A31}
DEFINE_GUID(CLSID_FileWriterSink, 0x6A3C1F41, 0x5B7E, 0x4D21, 0x9E, 0x0A, 0x2C, 0x4D, 0x6B, 0x8F, 0x1A, 0x31);

class CFileWriterSink : public CSinkFilter {
 public:
  CFileWriterSink(LPUNKNOWN outer, HRESULT* phr);
  ~CFileWriterSink() override;

  // Creates the file, or opens it as it is and empties it before the first
  // bytes are written; E_FAIL when it cannot be opened.
  HRESULT SetFileName(const std::string& path);
  HRESULT SetStandardOutput();
  // The first write or flush failure, with the system's reason
  // (HRESULT_FROM_WIN32 of the mapped errno); S_OK while there was none.
  HRESULT LastError();
  ULONGLONG BytesWritten();

 protected:
  HRESULT OnSample(IMediaSample* sample) REQUIRES(receiveLock_) override;
  HRESULT OnEndOfStream() REQUIRES(receiveLock_) override;

 private:
  [[nodiscard]] HRESULT ChangeOutput(const std::function<std::FILE*()>& open, bool owns);
  void CloseOutputLocked() REQUIRES(receiveLock_);

  std::FILE* out_ GUARDED_BY(receiveLock_) = nullptr;
  bool ownsOut_ GUARDED_BY(receiveLock_) = false;
  HRESULT lastError_ GUARDED_BY(receiveLock_) = S_OK;
  ULONGLONG written_ GUARDED_BY(receiveLock_) = 0;
  bool emptyPending_ GUARDED_BY(receiveLock_) = false;  // a file of SetFileName's, not emptied yet
};
