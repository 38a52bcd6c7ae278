// The four data pin buffers and the PID map that routes packets to them.
// StorePacket runs on the reader thread (or timeshift playback) and takes no
// routing lock; the routing changes run on application threads and are
// serialised by routingLock_, which also guards each buffer's enabled flag.
#pragma once

#include "intake/CPinBuffer.h"
#include "intake/PidMap.h"

class CDataPinInBuffers {
 public:
  static constexpr LONG kBufferCount = 4;

  CDataPinInBuffers() = default;
  virtual ~CDataPinInBuffers() = default;
  CDataPinInBuffers(const CDataPinInBuffers&) = delete;
  CDataPinInBuffers& operator=(const CDataPinInBuffers&) = delete;

  // False for an index outside 0 to 3.
  bool IsEnabled(LONG index) const;
  // Copies the packet into the buffer its PID routes to. False when no entry
  // routes it; true when it was stored or dropped (no storage, buffer full).
  bool StorePacket(WORD pid, const BYTE* packet) {
    // Every packet comes here: with nothing mapped, that is all it costs.
    return map_.Count() != 0 && StoreMappedPacket(pid, packet);
  }

  // What a writer that stores a piece of packets at a time keeps between its
  // stores: which buffers' locks it holds. EndPiece lets them all go.
  struct Piece {
    bool held[kBufferCount] = {};
  };
  bool StorePacket(WORD pid, const BYTE* packet, Piece* piece) {
    return map_.Count() != 0 && StoreMappedPacket(pid, packet, piece);
  }
  void EndPiece(Piece* piece);
  // A buffer passing half full signals its pin at once, so that the pin
  // drains it before the pass ends; this, at the end of a pass, signals the
  // pins whose buffers got packets since the last time. Reader thread.
  void SignalNews();

  // Maps the listed PIDs (low 16 bits of each value) to one buffer, stopping at
  // the first one that is present or does not fit; on success *count becomes
  // the number added. Results: S_OK, 0x90011002, E_INVALIDARG, E_OUTOFMEMORY.
  HRESULT AddPinPids(const DWORD* pids, LONG* count, LONG bufferIndex);
  // Unmaps the listed PIDs wherever they are mapped; disables the buffer once
  // nothing names it.
  HRESULT RemovePinPids(const DWORD* pids, LONG count, LONG bufferIndex);
  bool ListPids(LONG* count, DWORD* pids) const;
  // Packets the buffer dropped (full, or no storage); 0 for an index outside 0 to 3.
  ULONGLONG DroppedPackets(LONG index) const;

  // Null for an index outside 0 to 3.
  CPinBuffer* Buffer(LONG index);
  PidMap& Map() { return map_; }
  const PidMap& Map() const { return map_; }
  // Held by every change of the map or the enabled flags (recursive).
  CCritSec& RoutingLock() { return routingLock_; }
  // Allocates the buffer's storage when it has none; E_OUTOFMEMORY on failure.
  HRESULT EnsureStorage(LONG index);

 private:
  static bool IsBufferIndex(LONG index) { return index >= 0 && index < kBufferCount; }
  bool StoreMappedPacket(WORD pid, const BYTE* packet);
  bool StoreMappedPacket(WORD pid, const BYTE* packet, Piece* piece);

  CPinBuffer buffers_[kBufferCount];
  PidMap map_;
  CCritSec routingLock_;
};
