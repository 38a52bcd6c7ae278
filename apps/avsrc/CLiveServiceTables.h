// The programmes of the transponder the filter is tuned to, read while a
// graph runs: a packet tap on one of the filter's data pins feeds service
// tables; the main thread routes the PAT, the SDT and the PMT PIDs the PAT
// names to that pin, and reads the programmes. Restart, after a tune,
// forgets the old transponder's tables. mutex_ guards the tables and the
// PAT packet count (the tap's function runs on the pin's streaming thread);
// the routing is the main thread's.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IVexlorMPEG2DataPin.h"
#include "apps/avsrc/CPacketTapSink.h"
#include "platform/com/ComRef.h"
#include "apps/avsrc/FailureLine.h"
#include "apps/avsrc/ServiceTables.h"
#include "platform/media/StreamInterfaces.h"

namespace avsrc {

class CLiveServiceTables {
 public:
  CLiveServiceTables();
  ~CLiveServiceTables();
  CLiveServiceTables(const CLiveServiceTables&) = delete;
  CLiveServiceTables& operator=(const CLiveServiceTables&) = delete;

  // What the tap calls with each packet; valid while this object lives.
  CPacketTapSink::PacketFunction Tap();
  // The data pin the tap takes (`name` for the debug trace): routes the PAT
  // and the SDT to it.
  StepResult Start(IPin* dataPin, const std::string& name);
  // Routes the PMT PIDs on which a programme still waits and lets go of
  // those whose programmes have their PMT: the pin routes kMaxRoutedPids at
  // most, so a transponder with more PMT PIDs is read in parts.
  StepResult Poll();
  // After a tune: the tables start again and the PMT PIDs go off the pin.
  void Restart();
  // Polls until the PAT and every PMT it names are in (and the SDT, when
  // the names are wanted), at most timeoutMs or until a stop signal
  // (*stopped, when given); fails only when routing fails.
  StepResult WaitReady(bool withNames, DWORD timeoutMs, bool* stopped = nullptr);
  // Takes every PID off the pin.
  void Stop();

  bool HasPat();
  bool HasSdt();
  // Packets of the PAT taken, whole tables or not.
  size_t PatPackets();
  // In programme-number order.
  std::vector<Service> Services();

 private:
  StepResult Route(std::vector<WORD> pids);
  void Unroute(std::vector<WORD> pids);

  ComRef<IVexlorMPEG2DataPin> pin_;
  std::string name_;
  std::vector<WORD> routedPmts_;  // main thread
  std::mutex mutex_;
  std::unique_ptr<CServiceTables> tables_;  // mutex_
  size_t patPackets_ = 0;                   // mutex_
};

}  // namespace avsrc
