// Test filters: a source whose one pin "Out" produces numbered samples (a
// 4-byte counter, start time n x 1000, sync points) and a wrapper that logs a
// filter's state changes, for the media framework tests.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/media/CSourceStream.h"

// {6A3C1F4F-5B7E-4D21-9E0A-2C4D6B8F1A31}
DEFINE_GUID(CLSID_NumberSource, 0x6A3C1F4F, 0x5B7E, 0x4D21, 0x9E, 0x0A, 0x2C, 0x4D, 0x6B, 0x8F, 0x1A, 0x31);

// Shared by the filters of one test to see the order of their state changes.
struct Log {
  std::mutex lock;
  std::vector<std::string> lines;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock);
    return lines;
  }
};

class NumberStream : public CSourceStream {
 public:
  NumberStream(HRESULT* phr, CSource* filter, Log* log, LPCWSTR name = u"Out")
      : CSourceStream("NumberStream", phr, filter, name), log_(log) {}
  ~NumberStream() override { EndWorker(); }

  HRESULT GetMediaType(CMediaType* mt) override {
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Stream);
    mt->SetSubtype(&MEDIASUBTYPE_MPEG2_TRANSPORT);
    mt->SetFormatType(&FORMAT_None);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 4;
    request->cbBuffer = 65536;
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(request, &granted);
    if (FAILED(hr)) return hr;
    return granted.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (limit_ >= 0 && next_ >= limit_) return endResult_;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::memcpy(data, &next_, sizeof next_);
    sample->SetActualDataLength(sizeof next_);
    REFERENCE_TIME start = next_ * 1000, stop = start + 1;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    if (next_ == typeChangeAt_) {
      CMediaType mt;
      GetMediaType(&mt);
      sample->SetMediaType(&mt);
    }
    ++next_;
    return S_OK;
  }
  HRESULT OnThreadCreate() override {
    Note("thread create");
    return createResult_;
  }
  HRESULT OnThreadStartPlay() override {
    Note("start play");
    return S_OK;
  }
  HRESULT OnThreadDestroy() override {
    Note("thread destroy");
    return S_OK;
  }

  // Samples after which FillBuffer answers endResult (-1: never).
  int limit_ = -1;
  HRESULT endResult_ = S_FALSE;
  int typeChangeAt_ = -1;  // the sample that carries the pin's type again
  HRESULT createResult_ = S_OK;  // what OnThreadCreate answers
  int next_ = 0;  // touched by the worker only while the graph runs

 private:
  void Note(const char* what) {
    if (log_ != nullptr) log_->Add(what);
  }
  Log* log_;  // may be null: nothing is logged
};

// Logs "<who> stop", "<who> pause" and "<who> run" before the filter's own change.
template <class Filter>
class Logged : public Filter {
 public:
  template <class... Args>
  Logged(Log* log, const char* who, Args&&... args) : Filter(std::forward<Args>(args)...), log_(log), who_(who) {}
  STDMETHODIMP Stop() override {
    log_->Add(who_ + " stop");
    return Filter::Stop();
  }
  STDMETHODIMP Pause() override {
    log_->Add(who_ + " pause");
    return Filter::Pause();
  }
  STDMETHODIMP Run(REFERENCE_TIME start) override {
    log_->Add(who_ + " run");
    return Filter::Run(start);
  }

 private:
  Log* log_;
  std::string who_;
};

class NumberSource : public CSource {
 public:
  NumberSource(Log* log, HRESULT* phr) : CSource("NumberSource", nullptr, CLSID_NumberSource) {
    stream = new NumberStream(phr, this, log);
  }
  NumberStream* stream;
};

// The counter a numbered sample carries; -1 for anything else.
inline int SampleNumber(const std::vector<BYTE>& bytes) {
  int n = -1;
  if (bytes.size() == sizeof n) std::memcpy(&n, bytes.data(), sizeof n);
  return n;
}
