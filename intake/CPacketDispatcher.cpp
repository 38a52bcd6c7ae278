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
  // The data pin buffers' locks are taken once for the piece.
  CDataPinInBuffers::Piece piece;
  for (DWORD i = 0; i < packets; ++i) {
    const BYTE* const packet = data + i * kTsPacketSize;
    const WORD pid = TsPacketPid(packet);
    if (callback) callback(pid, packet);
    if (timeshift) timeshift->RecordPacket(pid, packet);
    if (!timeshift || timeshift->IsHolding() != S_OK) {
      const bool taken = video && video->ParsePacket(pid, packet) == S_OK;
      if (!taken && audio) audio->ParsePacket(pid, packet);
      dataPins_->StorePacket(pid, packet, &piece);
    }
    if (multicast) multicast->SendPacket(pid, packet);
  }
  dataPins_->EndPiece(&piece);
  if (timeshift) timeshift->FlushRecording();
  if (multicast) multicast->SendQueued();
  return packets * kTsPacketSize;
}
