// The driver library's entry points over the Linux DVB API: each checks its
// handle, pointers and size, copies the caller's record into an aligned local
// one and hands it to the adapter; results are copied back only on success.
// What a Linux DVB card has no hardware for (IP tables, MAC filters, fixed
// keys, the IR receiver) answers kNuboErrorNotSupported.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "driver/NuboCallResult.h"
#include "driver/NuboEntryPoints.h"
#include "driver/linuxdvb/CDvbLibrary.h"
#include "driver/linuxdvb/LinuxDvbExtras.h"

using linuxdvb::CDvbAdapter;
using linuxdvb::CDvbLibrary;
using driver::WhenRemoved;

namespace {

// The Linux DVB build's side of the entry points; it keeps no call log.
struct DvbBuild {
  using Adapter = CDvbAdapter;
  // The handle is looked up afresh on each call, and the shared_ptr keeps the adapter object alive
  // for as long as the caller holds it, even if the library drops its own reference meanwhile.
  static LONG Find(LONG handle, std::shared_ptr<CDvbAdapter>* adapter) {
    return CDvbLibrary::Instance().Find(handle, adapter);
  }
  // The unnamed first argument is the entry point's name from the shared templates. It is dropped
  // here, and the body simply runs inside NuboCallResult.
  template <class Body>
  static LONG Call(const char*, Body&& body) {
    return NuboCallResult(std::forward<Body>(body));
  }
};

using Entry = driver::NuboEntryPoints<DvbBuild>;

// One of the adapter's texts into the caller's buffer, cut and terminated.
template <class Text>
LONG AdapterText(DWORD adapterNumber, char* text, DWORD size, Text&& textOf) {
  return NuboCallResult([&]() -> LONG {
    // A size of 0 must be refused here: size - 1 below would wrap to the largest DWORD, and there
    // would be no room for the terminator.
    if (!text || size == 0) return kNuboErrorPointer;
    std::shared_ptr<CDvbAdapter> adapter;
    // The lookup goes by adapter number, so the caller needs no handle. On failure the result is
    // returned with the caller's buffer untouched.
    if (const LONG result = CDvbLibrary::Instance().FindNumber(adapterNumber, &adapter)) return result;
    // Held in a local string, so that the length and the bytes copied below belong to the same
    // text.
    const std::string value = textOf(*adapter);
    // One byte stays reserved for the terminator. With size 8, the 11 characters of "DVB-S2 8PSK"
    // are cut to n = 7, and the zero goes to text[7].
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(text, value.data(), n);
    text[n] = '\0';
    return 0;
  });
}

// A valid handle still gets "not supported"; a bad one says so first.
LONG NotSupported(const char* function, LONG handle) {
  return Entry::WithAdapter(function, handle, WhenRemoved::kFail, [](CDvbAdapter&) { return kNuboErrorNotSupported; });
}

}  // namespace

extern "C" {

// Only the adapter number is used. It is passed by pointer but read, not written back; the other
// three arguments are ignored.
NUBO_EXPORT LONG NuboOpen(DWORD, DWORD* pdwAdapterNumber, DWORD, DWORD) {
  return NuboCallResult([&]() -> LONG {
    if (!pdwAdapterNumber) return kNuboErrorPointer;
    DWORD number;
    // Copied bytewise because the caller's pointer need not be aligned for a DWORD.
    std::memcpy(&number, pdwAdapterNumber, sizeof number);
    return CDvbLibrary::Instance().Open(number);
  });
}

// The argument is ignored: this closes the library instance as a whole, not one adapter.
NUBO_EXPORT LONG NuboClose(DWORD) {
  return NuboCallResult([] { return CDvbLibrary::Instance().Close(); });
}

NUBO_EXPORT LONG NuboGetNumAvailAdapters(DWORD* pdwCount) {
  return NuboCallResult([&]() -> LONG {
    if (!pdwCount) return kNuboErrorPointer;
    const DWORD count = CDvbLibrary::Instance().PresentCount();
    // As in the other calls here, memcpy writes the result so that an unaligned caller's pointer
    // works.
    std::memcpy(pdwCount, &count, sizeof count);
    return 0;
  });
}

NUBO_EXPORT LONG NuboGetListOfAvailAdapters(AdapterListEntry* pList, DWORD dwSize, DWORD* pdwCount, DWORD) {
  return NuboCallResult([&]() -> LONG {
    if (!pList || !pdwCount) return kNuboErrorPointer;
    // At least one whole entry must fit. Past this check the local vector is never empty, so List
    // gets a usable buffer.
    if (dwSize < sizeof(AdapterListEntry)) return kNuboErrorBufferTooSmall;
    // The division drops an incomplete last entry: room for two and a half entries gives a
    // capacity of 2.
    std::vector<AdapterListEntry> local(dwSize / sizeof(AdapterListEntry));
    DWORD count = 0;
    // The capacity is passed in entries, not bytes. The copy below relies on List setting count to
    // no more than that.
    const LONG result = CDvbLibrary::Instance().List(local.data(), static_cast<DWORD>(local.size()), &count);
    if (result == 0) {
      // Only the entries filled in are copied; the rest of the caller's buffer keeps its old
      // content.
      std::memcpy(static_cast<void*>(pList), local.data(), count * sizeof(AdapterListEntry));
      std::memcpy(pdwCount, &count, sizeof count);
    }
    // On failure neither the list nor the count has been written.
    return result;
  });
}

NUBO_EXPORT LONG NuboAdapterGetHandle(DWORD dwAdapterNumber, LONG* phAdapter) {
  return NuboCallResult([&]() -> LONG {
    if (!phAdapter) return kNuboErrorPointer;
    // Left uninitialised on purpose of the check below: the value is read only after GetHandle has
    // returned 0.
    LONG handle;
    const LONG result = CDvbLibrary::Instance().GetHandle(dwAdapterNumber, &handle);
    if (result == 0) std::memcpy(phAdapter, &handle, sizeof handle);
    return result;
  });
}

NUBO_EXPORT LONG NuboAdapterSetSurpriseRemoval(LONG hAdapter, DWORD dwEnable, DWORD dwAdapterNumber, DWORD dwTimeoutMs,
                                               NuboSurpriseRemovalCallback pfnCallback, void* pContext, DWORD) {
  // Unregistering always works: a removed card's owner must be able to let go.
  const WhenRemoved whenRemoved = dwEnable == 0 ? WhenRemoved::kCarryOut : WhenRemoved::kFail;
  // The value of dwEnable decides how a removed card is treated, so it is looked at before the
  // handle is resolved.
  return Entry::WithAdapter("NuboAdapterSetSurpriseRemoval", hAdapter, whenRemoved, [&](CDvbAdapter& adapter) -> LONG {
    if (dwEnable == 0) {
      // Unregistering goes by the number of the handle's own adapter. The callback, context,
      // timeout and adapter number arguments are not looked at.
      CDvbLibrary::Instance().Notices().Unregister(adapter.Number());
      return 0;
    }
    // Only 1 registers; a value such as 2 is refused. The number must also match the handle, so a
    // handle of adapter 0 passed with number 1 is refused.
    if (dwEnable != 1 || !pfnCallback || dwAdapterNumber != adapter.Number()) return kNuboErrorInvalidArgument;
    // The context pointer is handed on unexamined, so null is accepted for it, unlike for the
    // callback.
    CDvbLibrary::Instance().Notices().Register(adapter.Number(), pfnCallback, pContext, dwTimeoutMs);
    return 0;
  });
}

// ReadRecord does the checking and copying, so the lambda works on the local record and never on
// the caller's memory. The other calls that take a const record follow the same pattern.
NUBO_EXPORT LONG NuboAdapterOpenStreams(LONG hAdapter, const StreamRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterOpenStreams", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, const StreamRecord& r) { return a.OpenStreams(r); });
}

// kCarryOut is asked for so that the owner of a removed card can still give up its streams;
// opening does not ask for it.
NUBO_EXPORT LONG NuboAdapterCloseStreams(LONG hAdapter, const StreamRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord(
      "NuboAdapterCloseStreams", hAdapter, pRecord, dwSize,
      [](CDvbAdapter& a, const StreamRecord& r) { return a.CloseStreams(r); }, WhenRemoved::kCarryOut);
}

// Start and stop share SetStreaming and differ in the flag and in how a removed card is treated.
NUBO_EXPORT LONG NuboAdapterStreamingStart(LONG hAdapter, const StreamingRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterStreamingStart", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, const StreamingRecord& r) { return a.SetStreaming(r, true); });
}

// Like closing, stopping is to be carried out for a removed card too, so that a normal shutdown
// sequence can run to its end.
NUBO_EXPORT LONG NuboAdapterStreamingStop(LONG hAdapter, const StreamingRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord(
      "NuboAdapterStreamingStop", hAdapter, pRecord, dwSize,
      [](CDvbAdapter& a, const StreamingRecord& r) { return a.SetStreaming(r, false); }, WhenRemoved::kCarryOut);
}

NUBO_EXPORT LONG NuboAdapterGetRing3QueueAddr(LONG hAdapter, DWORD dwQueueNumber, RingQueueHeader** ppHeader) {
  return Entry::WithAdapter("NuboAdapterGetRing3QueueAddr", hAdapter, WhenRemoved::kFail, [&](CDvbAdapter& a) -> LONG {
    // Tested inside the lambda, so a bad handle is reported before a null pointer.
    if (!ppHeader) return kNuboErrorPointer;
    RingQueueHeader* header = nullptr;
    const LONG result = a.GetRingQueue(dwQueueNumber, &header);
    // The pointer itself is copied, not the header: the caller ends up with the address of the
    // adapter's own queue header.
    if (result == 0) std::memcpy(static_cast<void*>(ppHeader), &header, sizeof header);
    return result;
  });
}

NUBO_EXPORT LONG NuboAdapterTunerSet(LONG hAdapter, const TunerRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterTunerSet", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, const TunerRecord& r) { return a.TunerSet(r); });
}

// FillRecord lets the adapter write into a local record, so a failed call leaves the caller's
// record as it was. The other calls that return a record work the same way.
NUBO_EXPORT LONG NuboAdapterTunerGet(LONG hAdapter, TunerRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterTunerGet", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, TunerRecord* r) { return a.TunerGet(r); });
}

NUBO_EXPORT LONG NuboAdapterGetTunerCapabilities(LONG hAdapter, TunerCapabilityRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetTunerCapabilities", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, TunerCapabilityRecord* r) { return a.GetTunerCapabilities(r); });
}

NUBO_EXPORT LONG NuboAdapterSendDiSEqCCommand(LONG hAdapter, const DiseqcMessageRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterSendDiSEqCCommand", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, const DiseqcMessageRecord& r) { return a.SendDiseqc(r); });
}

NUBO_EXPORT LONG NuboAdapterGetPerformInfo(LONG hAdapter, PerformanceRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetPerformInfo", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, PerformanceRecord* r) { return a.GetPerformInfo(r); });
}

NUBO_EXPORT LONG NuboAdapterGetStreamState(LONG hAdapter, StreamStateRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetStreamState", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, StreamStateRecord* r) { return a.GetStreamState(r); });
}

NUBO_EXPORT LONG NuboAdapterMaskPidSetExtra(LONG hAdapter, const PidMaskRecord* pRecord, DWORD dwSize) {
  return Entry::ReadRecord("NuboAdapterMaskPidSetExtra", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, const PidMaskRecord& r) { return a.SetPidMask(r); });
}

NUBO_EXPORT LONG NuboAdapterGetDataReceptionNumber(LONG hAdapter, DataReceptionRecord* pRecord, DWORD dwSize) {
  return Entry::FillRecord("NuboAdapterGetDataReceptionNumber", hAdapter, pRecord, dwSize,
                           [](CDvbAdapter& a, DataReceptionRecord* r) { return a.GetReception(r); });
}

NUBO_EXPORT LONG NuboLinuxDvbLockedSystem(DWORD adapterNumber, char* text, DWORD size) {
  return AdapterText(adapterNumber, text, size, [](CDvbAdapter& a) { return a.LockedSystem(); });
}

NUBO_EXPORT LONG NuboLinuxDvbLastError(DWORD adapterNumber, char* text, DWORD size) {
  return AdapterText(adapterNumber, text, size, [](CDvbAdapter& a) { return a.LastError(); });
}

// The data pointer and size are unnamed and unread here and in the calls below, so a null pointer
// or a wrong size gets the same answer as a good one. Only the handle makes a difference.
NUBO_EXPORT LONG NuboAdapterGetIRData(LONG hAdapter, IrDataRecord*, DWORD) {
  return NotSupported("NuboAdapterGetIRData", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterPidsMacAddrGet(LONG hAdapter, IpTableRecord*, DWORD) {
  return NotSupported("NuboAdapterPidsMacAddrGet", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterPidsMacAddrSet(LONG hAdapter, const IpTableRecord*, DWORD) {
  return NotSupported("NuboAdapterPidsMacAddrSet", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterGetHwMacAddr(LONG hAdapter, BYTE*, DWORD) {
  return NotSupported("NuboAdapterGetHwMacAddr", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterSetFixKey(LONG hAdapter, const BYTE*, DWORD) {
  return NotSupported("NuboAdapterSetFixKey", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterGetPIDFixedKey(LONG hAdapter, KeyListRecord*, DWORD) {
  return NotSupported("NuboAdapterGetPIDFixedKey", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterSetPIDFixedKey(LONG hAdapter, const PidKeyRecord*, DWORD) {
  return NotSupported("NuboAdapterSetPIDFixedKey", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterDelFixedKey(LONG hAdapter, const void*, DWORD) {
  return NotSupported("NuboAdapterDelFixedKey", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterDelPIDFixedKey(LONG hAdapter, const PidKeyDeleteRecord*, DWORD) {
  return NotSupported("NuboAdapterDelPIDFixedKey", hAdapter);
}
NUBO_EXPORT LONG NuboAdapterGetCACapability(LONG hAdapter, CaCapabilityRecord*, DWORD) {
  return NotSupported("NuboAdapterGetCACapability", hAdapter);
}

}  // extern "C"
