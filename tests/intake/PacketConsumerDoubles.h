// Test doubles for the dispatcher's consumers. Each logs what reached it, in
// one shared log so that the order across consumers shows. The parser double
// takes a packet exactly when its PID is the pin's, as a real pin does. The
// recorder and sender doubles keep to the piece protocol as the real ones
// lock: the first packet of a piece takes the piece, only its end lets it
// go, and any consumer entered while another holds its piece fails the test.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "intake/PacketConsumers.h"
#include "tests/intake/TsTestPackets.h"

struct DeliveryLog {
  struct Entry {
    std::string consumer;
    WORD pid;
    DWORD sequence;
    bool operator==(const Entry&) const = default;
  };
  void Add(const char* consumer, WORD pid, const BYTE* packet) {
    std::lock_guard<std::mutex> lock(mutex);
    ExpectNoOtherHolder(consumer);
    entries.push_back({consumer, pid, TsPacketSequence(packet)});
  }
  // A call that concerns no single packet.
  void AddMark(const char* consumer) {
    std::lock_guard<std::mutex> lock(mutex);
    ExpectNoOtherHolder(consumer);
    entries.push_back({consumer, 0, 0});
  }
  // A consumer takes or lets go its piece's lock.
  void Hold(const char* consumer) {
    std::lock_guard<std::mutex> lock(mutex);
    ExpectNoOtherHolder(consumer);
    holder = consumer;
  }
  void Release(const char* consumer) {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(holder, consumer) << "a piece ended that was not begun";
    holder = nullptr;
  }
  void ExpectNoOtherHolder(const char* consumer) const {
    EXPECT_TRUE(holder == nullptr || std::string(holder) == consumer)
        << consumer << " is entered while " << holder << " holds its piece";
  }
  std::vector<Entry> Snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return entries;
  }
  std::vector<DWORD> SequencesOf(const std::string& consumer) {
    std::vector<DWORD> out;
    for (const Entry& e : Snapshot())
      if (e.consumer == consumer) out.push_back(e.sequence);
    return out;
  }

  std::mutex mutex;
  std::vector<Entry> entries;
  const char* holder = nullptr;  // the consumer whose piece is open
};

// The piece protocol of the recorder and the sender, as their locks keep it.
class PieceDouble {
 protected:
  PieceDouble(DeliveryLog* log, const char* name) : log_(log), name_(name) {}
  void PacketOf(PacketPiece* piece) {
    if (!piece->held) {
      log_->Hold(name_);
      piece->held = true;
    }
  }
  void EndOf(PacketPiece* piece) {
    if (!piece->held) return;
    piece->held = false;
    log_->Release(name_);
  }

  DeliveryLog* log_;
  const char* name_;
};

class ParserDouble : public IPacketParser {
 public:
  ParserDouble(DeliveryLog* log, const char* name, WORD pid) : log_(log), name_(name), pid_(pid) {}
  STDMETHODIMP ParsePacket(WORD pid, const BYTE* packet) override {
    if (pid != pid_) return S_FALSE;
    log_->Add(name_, pid, packet);
    return S_OK;
  }

 private:
  DeliveryLog* log_;
  const char* name_;
  WORD pid_;
};

class TimeshiftDouble : public ITimeshiftPacketSink, PieceDouble {
 public:
  explicit TimeshiftDouble(DeliveryLog* log) : PieceDouble(log, "record") {}
  STDMETHODIMP RecordPacket(WORD pid, const BYTE* packet, PacketPiece* piece) override {
    PacketOf(piece);
    log_->Add("record", pid, packet);
    return S_OK;
  }
  STDMETHODIMP FlushRecording(PacketPiece* piece) override {
    EndOf(piece);
    log_->AddMark("flush");
    return S_OK;
  }
  STDMETHODIMP IsHolding() override {
    log_->ExpectNoOtherHolder("holding");
    return holding ? S_OK : S_FALSE;
  }
  bool holding = false;
};

class SenderDouble : public IPacketSender, PieceDouble {
 public:
  explicit SenderDouble(DeliveryLog* log) : PieceDouble(log, "send") {}
  STDMETHODIMP SendPacket(WORD pid, const BYTE* packet, PacketPiece* piece) override {
    PacketOf(piece);
    log_->Add("send", pid, packet);
    return S_OK;
  }
  STDMETHODIMP SendQueued(PacketPiece* piece) override {
    EndOf(piece);
    log_->AddMark("sent");
    return S_OK;
  }
};
