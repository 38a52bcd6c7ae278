// Splits a piece of the ring queue into 188-byte packets and offers them, in
// place, to the consumers in their fixed order: packet callback, timeshift
// recorder, then (unless the recorder holds the piece back) video parser,
// audio parser (only when video did not take it) and data pin buffers, then
// the multicast sender. Each in turn takes the whole piece in ring order, so
// that the recorder, the data pin buffers and the sender each take their
// lock once a piece, and none holds it while another consumer runs. Dispatch
// runs on the reader thread only; the consumer references are atomic so that
// application threads may set them.
#pragma once

#include <atomic>

#include "include/AVSrcTypes.h"
#include "intake/CDataPinInBuffers.h"
#include "intake/PacketConsumers.h"

class CPacketDispatcher {
 public:
  explicit CPacketDispatcher(CDataPinInBuffers* dataPins) : dataPins_(dataPins) {}
  CPacketDispatcher(const CPacketDispatcher&) = delete;
  CPacketDispatcher& operator=(const CPacketDispatcher&) = delete;

  // Returns the bytes handled: whole packets times 188; a shorter tail is not looked at.
  DWORD Dispatch(const BYTE* data, DWORD length);

  void SetPacketCallback(PacketCallback callback) { callback_.store(callback, std::memory_order_release); }
  void SetVideoParser(IPacketParser* parser) { video_.store(parser, std::memory_order_release); }
  void SetAudioParser(IPacketParser* parser) { audio_.store(parser, std::memory_order_release); }
  void SetTimeshift(ITimeshiftPacketSink* timeshift) { timeshift_.store(timeshift, std::memory_order_release); }
  void SetMulticast(IPacketSender* sender) { multicast_.store(sender, std::memory_order_release); }

  IPacketParser* VideoParser() const { return video_.load(std::memory_order_acquire); }
  IPacketParser* AudioParser() const { return audio_.load(std::memory_order_acquire); }
  ITimeshiftPacketSink* Timeshift() const { return timeshift_.load(std::memory_order_acquire); }

 private:
  CDataPinInBuffers* const dataPins_;
  std::atomic<PacketCallback> callback_{nullptr};
  std::atomic<IPacketParser*> video_{nullptr};
  std::atomic<IPacketParser*> audio_{nullptr};
  std::atomic<ITimeshiftPacketSink*> timeshift_{nullptr};
  std::atomic<IPacketSender*> multicast_{nullptr};
};
