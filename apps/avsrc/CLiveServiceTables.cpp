/*
 * Gathers a transponder's service tables from a data pin of the running filter. The tap pushes
 * packets into tables_, while Poll routes the PMT PIDs that the tables still await and removes
 * those that have arrived. Start comes first, then Poll or WaitReady repeatedly, Restart after a
 * retune and Stop at the end. The mutex guards tables_ and patPackets_ against the tap; pin_ and
 * routedPmts_ are used without it and belong to the controlling thread.
 */
#include "apps/avsrc/CLiveServiceTables.h"

#include <algorithm>
#include <chrono>

#include "apps/avsrc/CStopSignal.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {
constexpr DWORD kPollMs = 20;
}  // namespace

CLiveServiceTables::CLiveServiceTables() : tables_(std::make_unique<CServiceTables>()) {}

CLiveServiceTables::~CLiveServiceTables() = default;

// The function captures `this`, so the object must outlive the sink that calls it. The lock also
// covers the pointer, which Restart replaces.
CPacketTapSink::PacketFunction CLiveServiceTables::Tap() {
  return [this](const BYTE* packet) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (TsPacketPid(packet) == kPatPid) ++patPackets_;
    tables_->Push(packet);
  };
}

// Only the PAT and SDT are routed here; the PMT PIDs are unknown until a PAT has come in.
StepResult CLiveServiceTables::Start(IPin* dataPin, const std::string& name) {
  name_ = name;
  if (HRESULT hr = dataPin->QueryInterface(IID_IVexlorMPEG2DataPin, pin_.PutVoid()); FAILED(hr))
    return StepResult::Check(hr, "asking the \"" + name_ + "\" pin for its PID control");
  return Route({kPatPid, kSdtPid});
}

StepResult CLiveServiceTables::Route(std::vector<WORD> pids) {
  std::vector<LONG> list(pids.begin(), pids.end());
  LONG count = static_cast<LONG>(list.size());
  const HRESULT hr = pin_->AddDataPinPids(&count, list.data());
  TraceCall("AddDataPinPids(\"" + name_ + "\", " + FormatPidList(pids) + ")", hr);
  return StepResult::Check(hr, "routing the table PIDs to the \"" + name_ + "\" pin");
}

// A failure is only traced, so callers go on and forget the PIDs either way.
void CLiveServiceTables::Unroute(std::vector<WORD> pids) {
  if (pids.empty() || !pin_) return;
  std::vector<LONG> list(pids.begin(), pids.end());
  const HRESULT hr = pin_->DeleteDataPinPids(static_cast<LONG>(list.size()), list.data());
  TraceCall("DeleteDataPinPids(\"" + name_ + "\", " + FormatPidList(pids) + ")", hr);
}

StepResult CLiveServiceTables::Poll() {
  if (!pin_) return StepResult::Ok();
  std::vector<WORD> awaited;
  {
    // The list is copied under the lock and the pin called after its release, so the tap is not
    // held up by those calls.
    std::lock_guard<std::mutex> guard(mutex_);
    awaited = tables_->AwaitedPmtPids();
  }
  const auto in = [](const std::vector<WORD>& pids, WORD pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); };
  std::vector<WORD> done;
  for (WORD pid : routedPmts_)
    if (!in(awaited, pid)) done.push_back(pid);
  // Finished PMTs leave first, which frees places under the limit for the ones added below.
  if (!done.empty()) {
    Unroute(done);
    std::erase_if(routedPmts_, [&](WORD pid) { return in(done, pid); });
  }
  constexpr size_t kTablePids = 2;  // the PAT and the SDT
  std::vector<WORD> more;
  // PIDs beyond kMaxRoutedPids are not lost: they stay awaited, and a later poll takes them as
  // places come free.
  for (WORD pid : awaited)
    if (kTablePids + routedPmts_.size() + more.size() < kMaxRoutedPids && !in(routedPmts_, pid) && pid != kPatPid &&
        pid != kSdtPid)
      more.push_back(pid);
  if (more.empty()) return StepResult::Ok();
  // The PIDs are recorded only once routed, so after a failure the next poll tries them again.
  if (StepResult r = Route(more); r.Failed()) return r;
  routedPmts_.insert(routedPmts_.end(), more.begin(), more.end());
  return StepResult::Ok();
}

// The PAT and SDT PIDs stay routed, so the new transponder's tables can arrive without another
// Start.
void CLiveServiceTables::Restart() {
  Unroute(routedPmts_);
  routedPmts_.clear();
  std::lock_guard<std::mutex> guard(mutex_);
  tables_ = std::make_unique<CServiceTables>();
  patPackets_ = 0;
}

// Timeout and stop both return Ok; a caller that needs the tables must check HasPat or `stopped`
// afterwards.
StepResult CLiveServiceTables::WaitReady(bool withNames, DWORD timeoutMs, bool* stopped) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (stopped != nullptr) *stopped = false;
  for (;;) {
    if (StepResult r = Poll(); r.Failed()) return r;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      // An empty awaited list alone would also be true before the first PAT, hence the HasPat
      // test.
      const bool ready = withNames ? tables_->Complete() : tables_->HasPat() && tables_->AwaitedPmtPids().empty();
      if (ready) return StepResult::Ok();
    }
    // Tested after the tables, so even a timeout of 0 polls and checks once.
    if (std::chrono::steady_clock::now() >= deadline) return StepResult::Ok();
    if (CStopSignal::Wait(kPollMs)) {
      if (stopped != nullptr) *stopped = true;
      return StepResult::Ok();
    }
  }
}

// Clearing the pin makes a second Stop, and any later Poll, do nothing. The tables gathered so far
// stay readable.
void CLiveServiceTables::Stop() {
  std::vector<WORD> routed{kPatPid, kSdtPid};
  routed.insert(routed.end(), routedPmts_.begin(), routedPmts_.end());
  if (pin_) Unroute(routed);
  routedPmts_.clear();
  pin_.Reset();
}

bool CLiveServiceTables::HasPat() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tables_->HasPat();
}

bool CLiveServiceTables::HasSdt() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tables_->HasSdt();
}

size_t CLiveServiceTables::PatPackets() {
  std::lock_guard<std::mutex> guard(mutex_);
  return patPackets_;
}

// Returned by value, so the caller's list stays unchanged while the tap goes on filling the
// tables.
std::vector<Service> CLiveServiceTables::Services() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tables_->Services();
}

}  // namespace avsrc
