// Test source: a filter with a "Video" and an "Audio" output pin, each
// pushing a prepared list of elementary-stream samples (payload, time,
// flags, an optional media type change, an optional wait) on its worker
// thread, then end of stream. The lists are set while stopped and only read by the workers.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/CSourceStream.h"

// {6A3C1F50-5B7E-4D21-9E0A-2C4D6B8F1A31}
DEFINE_GUID(CLSID_ElementarySource, 0x6A3C1F50, 0x5B7E, 0x4D21, 0x9E, 0x0A, 0x2C, 0x4D, 0x6B, 0x8F, 0x1A, 0x31);

struct SourceSample {
  std::vector<BYTE> bytes;
  bool hasTime = false;
  REFERENCE_TIME start = 0;
  bool discontinuity = false;
  std::optional<CMediaType> newType;
  // Run on the worker before the sample goes out: holds a stream back until
  // the other has got somewhere.
  std::function<void()> beforeDelivery;
};

class ElementaryStream : public CSourceStream {
 public:
  ElementaryStream(HRESULT* phr, CSource* filter, LPCWSTR name)
      : CSourceStream("ElementaryStream", phr, filter, name) {}
  ~ElementaryStream() override { EndWorker(); }

  HRESULT GetMediaType(CMediaType* mt) override { return mt->Set(type); }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = 4;
    request->cbBuffer = 262144;
    ALLOCATOR_PROPERTIES granted{};
    HRESULT hr = allocator->SetProperties(request, &granted);
    if (FAILED(hr)) return hr;
    return granted.cbBuffer >= request->cbBuffer ? S_OK : E_FAIL;
  }
  HRESULT FillBuffer(IMediaSample* sample) override {
    if (next_ >= samples.size()) return S_FALSE;
    const SourceSample& from = samples[next_++];
    if (from.beforeDelivery) from.beforeDelivery();
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (from.bytes.size() > static_cast<size_t>(sample->GetSize())) return E_FAIL;
    std::copy(from.bytes.begin(), from.bytes.end(), data);
    sample->SetActualDataLength(static_cast<LONG>(from.bytes.size()));
    if (from.hasTime) {
      REFERENCE_TIME start = from.start, stop = from.start + 1;
      sample->SetTime(&start, &stop);
    } else {
      sample->SetTime(nullptr, nullptr);
    }
    sample->SetSyncPoint(from.hasTime ? TRUE : FALSE);
    sample->SetDiscontinuity(from.discontinuity || next_ == 1 ? TRUE : FALSE);
    if (from.newType) {
      CMediaType copy(*from.newType);
      sample->SetMediaType(&copy);
    }
    return S_OK;
  }

  CMediaType type;
  std::vector<SourceSample> samples;

 private:
  size_t next_ = 0;  // the worker's
};

class ElementarySource : public CSource {
 public:
  explicit ElementarySource(HRESULT* phr) : CSource("ElementarySource", nullptr, CLSID_ElementarySource) {
    video = new ElementaryStream(phr, this, u"Video");
    audio = new ElementaryStream(phr, this, u"Audio");
  }
  ElementaryStream* video;
  ElementaryStream* audio;
};
