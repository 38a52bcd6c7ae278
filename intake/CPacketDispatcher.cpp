#include "intake/CPacketDispatcher.h"

#include "transport/TsPacket.h"

DWORD CPacketDispatcher::Dispatch(const BYTE* data, DWORD length) {
  const DWORD packets = data == nullptr ? 0 : length / kTsPacketSize;
  if (packets == 0) return 0;
  // The consumer set is taken once per piece: a change made meanwhile applies
  // from the next piece on.
  const PacketCallback callback = callback_.load(std::memory_order_acquire);
  IPacketParser* const video = video_.load(std::memory_order_acquire);
  IPacketParser* const audio = audio_.load(std::memory_order_acquire);
  ITimeshiftPacketSink* const timeshift = timeshift_.load(std::memory_order_acquire);
  IPacketSender* const multicast = multicast_.load(std::memory_order_acquire);
  const BYTE* const end = data + packets * kTsPacketSize;
  if (callback) {
    for (const BYTE* packet = data; packet != end; packet += kTsPacketSize) callback(TsPacketPid(packet), packet);
  }
  bool live = true;
  if (timeshift) {
    PacketPiece piece;
    for (const BYTE* packet = data; packet != end; packet += kTsPacketSize)
      timeshift->RecordPacket(TsPacketPid(packet), packet, &piece);
    timeshift->FlushRecording(&piece);
    live = timeshift->IsHolding() != S_OK;
  }
  if (live) {
    CDataPinInBuffers::Piece piece;
    for (const BYTE* packet = data; packet != end; packet += kTsPacketSize) {
      const WORD pid = TsPacketPid(packet);
      const bool taken = video && video->ParsePacket(pid, packet) == S_OK;
      if (!taken && audio) audio->ParsePacket(pid, packet);
      dataPins_->StorePacket(pid, packet, &piece);
    }
    dataPins_->EndPiece(&piece);
  }
  if (multicast) {
    PacketPiece piece;
    for (const BYTE* packet = data; packet != end; packet += kTsPacketSize)
      multicast->SendPacket(TsPacketPid(packet), packet, &piece);
    multicast->SendQueued(&piece);
  }
  return packets * kTsPacketSize;
}
