/*
 * Cuts a byte stream that arrives in samples of varying size into whole transport packets,
 * counting packet boundaries from the first byte after a restart.
 */
#include "apps/avsrc/CPacketTapSink.h"

#include <utility>

#include "transport/TsPacket.h"

namespace avsrc {

namespace {
}

CPacketTapSink::CPacketTapSink(PacketFunction onPacket, HRESULT* phr)
    : CSinkFilter("CPacketTapSink", nullptr, CLSID_PacketTapSink, phr), onPacket_(std::move(onPacket)) {}

HRESULT CPacketTapSink::OnSample(IMediaSample* sample) {
  BYTE* data = nullptr;
  if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return S_OK;
  size_t at = 0;
  const size_t size = static_cast<size_t>(length);
  if (!partial_.empty()) {
    // With 100 bytes kept and a sample of 400, 88 bytes complete the packet, one more packet
    // follows from offset 88, and the last 124 bytes are kept.
    const size_t take = std::min(kTsPacketSize - partial_.size(), size);
    partial_.insert(partial_.end(), data, data + take);
    at = take;
    if (partial_.size() < kTsPacketSize) return S_OK;
    onPacket_(partial_.data());
    partial_.clear();
  }
  for (; at + kTsPacketSize <= size; at += kTsPacketSize) onPacket_(data + at);
  partial_.assign(data + at, data + size);
  return S_OK;
}

// A part kept from the old stream must not be joined to bytes of the new one, or later packets
// would be cut at the wrong place.
void CPacketTapSink::OnRestart() { partial_.clear(); }

}  // namespace avsrc
