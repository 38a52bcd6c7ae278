// The driver library's entry points: each checks its handle, pointers and
// size, copies the caller's record into an aligned local one, and hands it to
// the adapter; results are copied back only on success.
#include <cstring>
#include <new>

#include "driver/NuboCallResult.h"
#include "driver/NuboEntryPoints.h"
#include "driver/sim/CNuboCard.h"

using nubo::CNuboCard;
using nubo::CSimAdapter;
using driver::WhenRemoved;

namespace {

// Logged, forced results first, and no exception ever leaves the library.
template <class Body>
LONG Call(const char* function, Body&& body) {
  return NuboCallResult([&]() -> LONG {
    CNuboCard::Instance().Calls().Append(function);
    LONG forced;
    if (CNuboCard::Instance().Faults().Take(function, &forced)) return forced;
    return body();
  });
}

// The simulated card's side of the entry points.
struct SimBuild {
  using Adapter = CSimAdapter;
  static LONG Find(LONG handle, std::shared_ptr<CSimAdapter>* adapter) {
    return CNuboCard::Instance().Find(handle, adapter);
  }
  template <class Body>
  static LONG Call(const char* function, Body&& body) {
    return ::Call(function, std::forward<Body>(body));
  }
};

using Entry = driver::NuboEntryPoints<SimBuild>;

}  // namespace

extern "C" {

LONG NuboOpen(DWORD, DWORD* pdwAdapterNumber, DWORD, DWORD) {
  return Call("NuboOpen", [&]() -> LONG {
    if (!pdwAdapterNumber) return kNuboErrorPointer;
    DWORD number;
    std::memcpy(&number, pdwAdapterNumber, sizeof number);
    return CNuboCard::Instance().Open(&number);
  });
}

LONG NuboClose(DWORD) {
  return Call("NuboClose", [] { return CNuboCard::Instance().Close(); });
}

LONG NuboGetNumAvailAdapters(DWORD* pdwCount) {
  return Call("NuboGetNumAvailAdapters", [&]() -> LONG {
    if (!pdwCount) return kNuboErrorPointer;
    const DWORD count = CNuboCard::Instance().PresentCount();
    std::memcpy(pdwCount, &count, sizeof count);
    return 0;
  });
}

LONG NuboGetListOfAvailAdapters(AdapterListEntry* pList, DWORD dwSize, DWORD* pdwCount, DWORD) {
  return Call("NuboGetListOfAvailAdapters", [&]() -> LONG {
    if (!pList || !pdwCount) return kNuboErrorPointer;
    if (dwSize < sizeof(AdapterListEntry)) return kNuboErrorBufferTooSmall;
    std::vector<AdapterListEntry> local(dwSize / sizeof(AdapterListEntry));
    DWORD count = 0;
    const LONG result = CNuboCard::Instance().List(local.data(), dwSize, &count);
    if (result == 0) {
      std::memcpy(static_cast<void*>(pList), local.data(), count * sizeof(AdapterListEntry));
      std::memcpy(pdwCount, &count, sizeof count);
    }
    return result;
  });
}

LONG NuboAdapterGetHandle(DWORD dwAdapterNumber, LONG* phAdapter) {
  return Call("NuboAdapterGetHandle", [&]() -> LONG {
    if (!phAdapter) return kNuboErrorPointer;
    LONG handle;
    const LONG result = CNuboCard::Instance().GetHandle(dwAdapterNumber, &handle);
    if (result == 0) std::memcpy(phAdapter, &handle, sizeof handle);
    return result;
  });
}

LONG NuboAdapterSetSurpriseRemoval(LONG hAdapter, DWORD dwEnable, DWORD dwAdapterNumber, DWORD dwTimeoutMs,
                                   NuboSurpriseRemovalCallback pfnCallback, void* pContext, DWORD) {
  // Unregistering always works: a removed card's owner must be able to let go.
  const WhenRemoved whenRemoved = dwEnable == 0 ? WhenRemoved::kCarryOut : WhenRemoved::kFail;
  return Entry::WithAdapter("NuboAdapterSetSurpriseRemoval", hAdapter, whenRemoved, [&](CSimAdapter& adapter) {
    return adapter.SetSurpriseRemoval(dwEnable, dwAdapterNumber, dwTimeoutMs, pfnCallback, pContext);
  });
}

LONG NuboAdapterOpenStreams(LONG hAdapter, const StreamRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterOpenStreams", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const StreamRecord& r) { return a.OpenStreams(r); });
}

LONG NuboAdapterCloseStreams(LONG hAdapter, const StreamRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord(
      "NuboAdapterCloseStreams", hAdapter, pRecord, dwSize,
      [](CSimAdapter& a, const StreamRecord& r) { return a.CloseStreams(r); }, WhenRemoved::kCarryOut);
}

LONG NuboAdapterStreamingStart(LONG hAdapter, const StreamingRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterStreamingStart", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const StreamingRecord& r) { return a.SetStreaming(r, true); });
}

LONG NuboAdapterStreamingStop(LONG hAdapter, const StreamingRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord(
      "NuboAdapterStreamingStop", hAdapter, pRecord, dwSize,
      [](CSimAdapter& a, const StreamingRecord& r) { return a.SetStreaming(r, false); }, WhenRemoved::kCarryOut);
}

LONG NuboAdapterGetRing3QueueAddr(LONG hAdapter, DWORD dwQueueNumber, RingQueueHeader** ppHeader) {
  return Entry::WithAdapter("NuboAdapterGetRing3QueueAddr", hAdapter, WhenRemoved::kFail, [&](CSimAdapter& a) -> LONG {
    if (!ppHeader) return kNuboErrorPointer;
    RingQueueHeader* header = nullptr;
    const LONG result = a.GetRingQueue(dwQueueNumber, &header);
    if (result == 0) std::memcpy(static_cast<void*>(ppHeader), &header, sizeof header);
    return result;
  });
}

LONG NuboAdapterTunerSet(LONG hAdapter, const TunerRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterTunerSet", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const TunerRecord& r) { return a.TunerSet(r); });
}

LONG NuboAdapterTunerGet(LONG hAdapter, TunerRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterTunerGet", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, TunerRecord* r) { return a.TunerGet(r); });
}

LONG NuboAdapterGetTunerCapabilities(LONG hAdapter, TunerCapabilityRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetTunerCapabilities", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, TunerCapabilityRecord* r) { return a.GetTunerCapabilities(r); });
}

LONG NuboAdapterSendDiSEqCCommand(LONG hAdapter, const DiseqcMessageRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterSendDiSEqCCommand", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const DiseqcMessageRecord& r) { return a.SendDiseqc(r); });
}

LONG NuboAdapterGetPerformInfo(LONG hAdapter, PerformanceRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetPerformInfo", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, PerformanceRecord* r) { return a.GetPerformInfo(r); });
}

LONG NuboAdapterGetStreamState(LONG hAdapter, StreamStateRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetStreamState", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, StreamStateRecord* r) { return a.GetStreamState(r); });
}

LONG NuboAdapterGetIRData(LONG hAdapter, IrDataRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetIRData", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, IrDataRecord* r) { return a.GetIrData(r); });
}

LONG NuboAdapterMaskPidSetExtra(LONG hAdapter, const PidMaskRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterMaskPidSetExtra", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const PidMaskRecord& r) { return a.SetPidMask(r); });
}

LONG NuboAdapterPidsMacAddrGet(LONG hAdapter, IpTableRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterPidsMacAddrGet", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, IpTableRecord* r) { return a.IpTableGet(r); });
}

LONG NuboAdapterPidsMacAddrSet(LONG hAdapter, const IpTableRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterPidsMacAddrSet", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const IpTableRecord& r) { return a.IpTableSet(r); });
}

LONG NuboAdapterGetHwMacAddr(LONG hAdapter, BYTE* pMac, DWORD dwSize) {
  return Entry::WithAdapter("NuboAdapterGetHwMacAddr", hAdapter, WhenRemoved::kFail, [&](CSimAdapter& a) -> LONG {
    if (!pMac) return kNuboErrorPointer;
    if (dwSize != 6) return kNuboErrorInvalidArgument;
    return a.GetHwMac(pMac);
  });
}

LONG NuboAdapterGetDataReceptionNumber(LONG hAdapter, DataReceptionRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetDataReceptionNumber", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, DataReceptionRecord* r) { return a.GetReception(r); });
}

LONG NuboAdapterSetFixKey(LONG hAdapter, const BYTE* pKey, DWORD dwSize) {
  return Entry::WithAdapter("NuboAdapterSetFixKey", hAdapter, WhenRemoved::kFail, [&](CSimAdapter& a) -> LONG {
    if (!pKey) return kNuboErrorPointer;
    if (dwSize != 8) return kNuboErrorInvalidArgument;
    return a.SetAdapterKey(pKey);
  });
}

LONG NuboAdapterGetPIDFixedKey(LONG hAdapter, KeyListRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetPIDFixedKey", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, KeyListRecord* r) { return a.GetKeyList(r); });
}

LONG NuboAdapterSetPIDFixedKey(LONG hAdapter, const PidKeyRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterSetPIDFixedKey", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const PidKeyRecord& r) { return a.SetPidKey(r); });
}

LONG NuboAdapterDelFixedKey(LONG hAdapter, const void*, DWORD dwSize) {
  return Entry::WithAdapter("NuboAdapterDelFixedKey", hAdapter, WhenRemoved::kFail, [&](CSimAdapter& a) -> LONG {
    if (dwSize != 0) return kNuboErrorInvalidArgument;
    return a.DeleteAllKeys();
  });
}

LONG NuboAdapterDelPIDFixedKey(LONG hAdapter, const PidKeyDeleteRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterDelPIDFixedKey", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, const PidKeyDeleteRecord& r) { return a.DeletePidKey(r); });
}

LONG NuboAdapterGetCACapability(LONG hAdapter, CaCapabilityRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetCACapability", hAdapter, pRecord, dwSize,
                           [](CSimAdapter& a, CaCapabilityRecord* r) { return a.GetCaCapability(r); });
}

}  // extern "C"
