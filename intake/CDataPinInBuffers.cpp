#include "intake/CDataPinInBuffers.h"

bool CDataPinInBuffers::IsEnabled(LONG index) const {
  return IsBufferIndex(index) && buffers_[index].IsEnabled();
}

bool CDataPinInBuffers::StoreMappedPacket(WORD pid, const BYTE* packet) {
  const LONG index = map_.BufferFor(pid);
  if (!IsBufferIndex(index) || packet == nullptr) return false;
  buffers_[index].Store(packet);
  return true;
}

bool CDataPinInBuffers::StoreMappedPacket(WORD pid, const BYTE* packet, Piece* piece) {
  const LONG index = map_.BufferFor(pid);
  if (!IsBufferIndex(index) || packet == nullptr) return false;
  if (buffers_[index].StoreInPiece(packet, &piece->held[index])) buffers_[index].Signal().Signal();
  return true;
}

void CDataPinInBuffers::EndPiece(Piece* piece) {
  for (LONG i = 0; i < kBufferCount; ++i) buffers_[i].EndPiece(&piece->held[i]);
}

void CDataPinInBuffers::SignalNews() {
  for (CPinBuffer& buffer : buffers_) {
    if (buffer.TakeNews()) buffer.Signal().Signal();
  }
}

CPinBuffer* CDataPinInBuffers::Buffer(LONG index) { return IsBufferIndex(index) ? &buffers_[index] : nullptr; }

HRESULT CDataPinInBuffers::EnsureStorage(LONG index) {
  if (!IsBufferIndex(index)) return E_INVALIDARG;
  CPinBuffer& buffer = buffers_[index];
  if (buffer.HasStorage()) return S_OK;
  return buffer.Allocate(CPinBuffer::kStorageSize) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CDataPinInBuffers::AddPinPids(const DWORD* pids, LONG* count, LONG bufferIndex) {
  if (!IsBufferIndex(bufferIndex)) return E_INVALIDARG;
  if (count == nullptr || (pids == nullptr && *count > 0)) return E_POINTER;
  CAutoLock lock(&routingLock_);
  LONG added = 0;
  HRESULT stop = S_OK;
  for (LONG i = 0; i < *count; ++i) {
    stop = map_.Add(static_cast<WORD>(pids[i]), bufferIndex, nullptr);
    if (stop != S_OK) break;
    ++added;
  }
  // A failure is reported when nothing was added. If two of three PIDs fit, the call goes on, sets
  // *count to 2 and returns the result of the storage check.
  if (added == 0 && *count != 0 && FAILED(stop)) return stop;
  if (added > 0) {
    *count = added;
    buffers_[bufferIndex].SetEnabled(true);
  }
  return EnsureStorage(bufferIndex);
}

HRESULT CDataPinInBuffers::RemovePinPids(const DWORD* pids, LONG count, LONG bufferIndex) {
  if (pids == nullptr && count > 0) return E_POINTER;
  CAutoLock lock(&routingLock_);
  for (LONG i = 0; i < count; ++i) map_.Remove(static_cast<WORD>(pids[i]));
  // Other PIDs may still route to this buffer, so the map decides, not the list just removed.
  if (IsBufferIndex(bufferIndex) && !map_.NamesBuffer(bufferIndex)) buffers_[bufferIndex].SetEnabled(false);
  return S_OK;
}

ULONGLONG CDataPinInBuffers::DroppedPackets(LONG index) const {
  return IsBufferIndex(index) ? buffers_[index].DroppedPackets() : 0;
}

bool CDataPinInBuffers::ListPids(LONG* count, DWORD* pids) const { return map_.List(count, pids); }
