#include "driver/sim/NuboControl.h"

#include <new>

#include "driver/sim/CNuboCard.h"
#include "driver/sim/NuboConfigJson.h"

using nubo::CNuboCard;
using nubo::CSimAdapter;

namespace {

// Runs `read` on the numbered adapter, or gives `none` when there is none.
template <class Result, class Read>
Result OnAdapter(DWORD adapter, Result none, Read&& read) {
  try {
    std::shared_ptr<CSimAdapter> a = CNuboCard::Instance().ByNumber(adapter);
    return a ? read(*a) : none;
  } catch (...) {
    return none;
  }
}

}  // namespace

LONG NuboControlReset() {
  try {
    CNuboCard::Instance().Reset();
    return 0;
  } catch (...) {
    return kNuboErrorInvalidArgument;
  }
}

LONG NuboControlConfigure(const std::vector<NuboAdapterConfig>& adapters, std::string* pError) {
  std::string error;
  LONG result;
  try {
    result = CNuboCard::Instance().Configure(adapters, &error);
  } catch (const std::bad_alloc&) {
    result = kNuboErrorOutOfMemory, error = "out of memory";
  } catch (...) {
    result = kNuboErrorInvalidArgument, error = "the adapters could not be made";
  }
  if (result != 0 && pError) *pError = error;
  return result;
}

LONG NuboControlConfigureJson(const std::string& json, const std::string& baseDirectory, std::string* pError) {
  std::vector<NuboAdapterConfig> adapters;
  std::string error;
  if (!nubo::ParseNuboConfigJson(json, baseDirectory, &adapters, &error)) {
    if (pError) *pError = error;
    return kNuboErrorInvalidArgument;
  }
  return NuboControlConfigure(adapters, pError);
}

LONG NuboControlConfigureFile(const std::string& path, std::string* pError) {
  std::vector<NuboAdapterConfig> adapters;
  std::string error;
  if (!nubo::ReadNuboConfigFile(path, &adapters, &error)) {
    if (pError) *pError = path + ": " + error;
    return kNuboErrorInvalidArgument;
  }
  const LONG result = NuboControlConfigure(adapters, &error);
  if (result != 0 && pError) *pError = path + ": " + error;
  return result;
}

std::vector<NuboAdapterConfig> NuboControlDefaultConfig() { return nubo::DefaultNuboConfig(); }

std::string NuboControlStreamsDirectory() { return CNuboCard::Instance().StreamsDirectory(); }

LONG NuboControlFailCall(const std::string& function, LONG result, int count) {
  return CNuboCard::Instance().Faults().Arm(function, result, count) ? 0 : kNuboErrorInvalidArgument;
}

LONG NuboControlFailRingAllocation(DWORD adapter, unsigned count) {
  return OnAdapter(adapter, kNuboErrorNoAdapter, [&](CSimAdapter& a) {
    a.FailRingAllocation(count);
    return LONG{0};
  });
}

LONG NuboControlSetDiseqcBusy(DWORD adapter, unsigned count) {
  return OnAdapter(adapter, kNuboErrorNoAdapter, [&](CSimAdapter& a) {
    a.SetDiseqcBusy(count);
    return LONG{0};
  });
}

LONG NuboControlPushIrCodes(DWORD adapter, const std::vector<WORD>& codes) {
  return OnAdapter(adapter, kNuboErrorNoAdapter, [&](CSimAdapter& a) { return a.PushIrCodes(codes); });
}

LONG NuboControlTriggerSurpriseRemoval(DWORD adapter) {
  return OnAdapter(adapter, kNuboErrorNoAdapter, [&](CSimAdapter& a) {
    a.TriggerRemoval();
    return LONG{0};
  });
}

std::vector<std::string> NuboControlCallLog() {
  try {
    return CNuboCard::Instance().Calls().Entries();
  } catch (...) {
    return {};
  }
}

void NuboControlClearCallLog() { CNuboCard::Instance().Calls().Clear(); }

std::vector<WORD> NuboControlPidMask(DWORD adapter) {
  return OnAdapter(adapter, std::vector<WORD>{}, [](CSimAdapter& a) { return a.PidMask(); });
}

std::vector<TunerRecord> NuboControlTunerRecords(DWORD adapter) {
  return OnAdapter(adapter, std::vector<TunerRecord>{}, [](CSimAdapter& a) { return a.TunerRecords(); });
}

std::vector<std::vector<BYTE>> NuboControlDiseqcMessages(DWORD adapter) {
  return OnAdapter(adapter, std::vector<std::vector<BYTE>>{}, [](CSimAdapter& a) { return a.DiseqcMessages(); });
}

NuboIpTableState NuboControlIpTable(DWORD adapter) {
  return OnAdapter(adapter, NuboIpTableState{}, [](CSimAdapter& a) { return a.IpTable(); });
}

NuboKeyState NuboControlKeys(DWORD adapter) {
  return OnAdapter(adapter, NuboKeyState{}, [](CSimAdapter& a) { return a.Keys(); });
}

NuboPacketCounts NuboControlPacketCounts(DWORD adapter) {
  return OnAdapter(adapter, NuboPacketCounts{}, [](CSimAdapter& a) { return a.PacketCounts(); });
}

bool NuboControlWaitDelivered(DWORD adapter, ULONGLONG delivered, DWORD timeoutMs) {
  return OnAdapter(adapter, false, [&](CSimAdapter& a) { return a.WaitDelivered(delivered, timeoutMs); });
}
