// Test doubles for the dispatcher's consumers. Each logs what reached it, in
// one shared log so that the order across consumers shows. The parser double
// takes a packet exactly when its PID is the pin's, as a real pin does.
#pragma once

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
    entries.push_back({consumer, pid, TsPacketSequence(packet)});
  }
  // A call that concerns no single packet.
  void AddMark(const char* consumer) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back({consumer, 0, 0});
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

class TimeshiftDouble : public ITimeshiftPacketSink {
 public:
  explicit TimeshiftDouble(DeliveryLog* log) : log_(log) {}
  STDMETHODIMP RecordPacket(WORD pid, const BYTE* packet) override {
    log_->Add("record", pid, packet);
    return S_OK;
  }
  STDMETHODIMP IsHolding() override { return holding ? S_OK : S_FALSE; }
  STDMETHODIMP FlushRecording() override {
    log_->AddMark("flush");
    return S_OK;
  }
  bool holding = false;

 private:
  DeliveryLog* log_;
};

class SenderDouble : public IPacketSender {
 public:
  explicit SenderDouble(DeliveryLog* log) : log_(log) {}
  STDMETHODIMP SendPacket(WORD pid, const BYTE* packet) override {
    log_->Add("send", pid, packet);
    return S_OK;
  }
  STDMETHODIMP SendQueued() override {
    log_->AddMark("sent");
    return S_OK;
  }

 private:
  DeliveryLog* log_;
};
