// A sink for tests that keeps every sample it receives (bytes, times, flags,
// media type changes) and every end of stream, and records breaches of the
// streaming protocol (a sample or a second end of stream after end of
// stream) instead of swallowing them. Streaming threads add records; test
// threads read and wait on them; dataLock_ guards the records.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/CSinkFilter.h"

// {6A3C1F40-5B7E-4D21-9E0A-2C4D6B8F1A31}
DEFINE_GUID(CLSID_RecordingSink, 0x6A3C1F40, 0x5B7E, 0x4D21, 0x9E, 0x0A, 0x2C, 0x4D, 0x6B, 0x8F, 0x1A, 0x31);

struct RecordedSample {
  std::vector<BYTE> bytes;
  bool hasStart = false;
  bool hasStop = false;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool syncPoint = false;
  bool discontinuity = false;
  bool typeChanged = false;
  CMediaType mediaType;  // the new type when typeChanged
};

class CRecordingSink : public CSinkFilter {
 public:
  CRecordingSink(LPUNKNOWN outer, HRESULT* phr);

  std::vector<RecordedSample> Samples();
  size_t SampleCount();
  int EndOfStreamCount();
  std::vector<std::string> ProtocolErrors();
  // Waits until at least `count` samples are recorded; false after the timeout.
  bool WaitForSamples(size_t count, DWORD milliseconds);
  bool WaitForEndOfStream(DWORD milliseconds);
  // What Receive answers after recording a sample (S_OK by default), to
  // play a downstream pin that refuses.
  void SetReceiveResult(HRESULT hr);

 protected:
  HRESULT OnSample(IMediaSample* sample) override;
  HRESULT OnEndOfStream() override;
  void OnRestart() override;

 private:
  std::mutex dataLock_;
  std::condition_variable changed_;
  std::vector<RecordedSample> samples_;
  std::vector<std::string> protocolErrors_;
  int endOfStreams_ = 0;
  bool afterEndOfStream_ = false;
  HRESULT receiveResult_ = S_OK;
};
