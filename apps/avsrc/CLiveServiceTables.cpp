#include "apps/avsrc/CLiveServiceTables.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"

namespace avsrc {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(20);
}  // namespace

CLiveServiceTables::CLiveServiceTables() : tables_(std::make_unique<CServiceTables>()) {}

CLiveServiceTables::~CLiveServiceTables() = default;

CPacketTapSink::PacketFunction CLiveServiceTables::Tap() {
  return [this](const BYTE* packet) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++packets_;
    tables_->Push(packet);
  };
}

StepResult CLiveServiceTables::Start(IPin* dataPin) {
  if (HRESULT hr = dataPin->QueryInterface(IID_IVexlorMPEG2DataPin, pin_.PutVoid()); FAILED(hr))
    return StepResult::Check(hr, "asking the table pin for its PID control");
  return Route({kPatPid, kSdtPid});
}

StepResult CLiveServiceTables::Route(std::vector<WORD> pids) {
  std::vector<LONG> list(pids.begin(), pids.end());
  LONG count = static_cast<LONG>(list.size());
  const HRESULT hr = pin_->AddDataPinPids(&count, list.data());
  TraceCall("AddDataPinPids(tables, " + FormatPidList(pids) + ")", hr);
  if (FAILED(hr)) return StepResult::Check(hr, "routing the table PIDs to the filter's data pin");
  routed_.insert(routed_.end(), pids.begin(), pids.end());
  return StepResult::Ok();
}

void CLiveServiceTables::Unroute(std::vector<WORD> pids) {
  if (pids.empty() || !pin_) return;
  std::vector<LONG> list(pids.begin(), pids.end());
  const HRESULT hr = pin_->DeleteDataPinPids(static_cast<LONG>(list.size()), list.data());
  TraceCall("DeleteDataPinPids(tables, " + FormatPidList(pids) + ")", hr);
  std::erase_if(routed_, [&](WORD pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); });
}

StepResult CLiveServiceTables::Poll() {
  if (!pin_) return StepResult::Ok();
  std::vector<WORD> more;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    for (WORD pid : tables_->PmtPids())
      if (std::find(routed_.begin(), routed_.end(), pid) == routed_.end()) more.push_back(pid);
  }
  if (routed_.size() + more.size() > kMaxRoutedPids) more.resize(kMaxRoutedPids - routed_.size());
  if (more.empty()) return StepResult::Ok();
  return Route(more);
}

void CLiveServiceTables::Restart() {
  std::vector<WORD> pmts;
  for (WORD pid : routed_)
    if (pid != kPatPid && pid != kSdtPid) pmts.push_back(pid);
  Unroute(pmts);
  std::lock_guard<std::mutex> guard(mutex_);
  tables_ = std::make_unique<CServiceTables>();
  packets_ = 0;
}

bool CLiveServiceTables::WaitReady(bool withNames, DWORD timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (Poll().Failed()) return false;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (withNames ? tables_->Complete() : tables_->HasPat() && [&] {
            const std::vector<Service> services = tables_->Services();
            return std::all_of(services.begin(), services.end(), [](const Service& s) { return s.hasPmt; });
          }())
        return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
}

void CLiveServiceTables::Stop() { Unroute(routed_); }

bool CLiveServiceTables::HasPat() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tables_->HasPat();
}

bool CLiveServiceTables::HasSdt() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tables_->HasSdt();
}

size_t CLiveServiceTables::Packets() {
  std::lock_guard<std::mutex> guard(mutex_);
  return packets_;
}

std::vector<Service> CLiveServiceTables::Services() {
  std::lock_guard<std::mutex> guard(mutex_);
  return tables_->Services();
}

}  // namespace avsrc
