// The card's driver-access library: every entry point the filter imports,
// with C linkage. Each returns a 32-bit result, 0 for success. Calls may come
// from any thread; the library serialises them per adapter. The removal
// callback runs on the library's own notification thread.
#pragma once

#include "driver/NuboDataRecords.h"
#include "driver/NuboStreamRecords.h"
#include "driver/NuboTunerRecords.h"
#include "transport/TsPacket.h"

constexpr DWORD kNuboRingQueueTs = 10;  // the queue number of the TS ring
constexpr WORD kNuboPidAll = 0x2000;    // in the mask: every packet passes

// Results other than 0.
constexpr LONG kNuboResultBusy = static_cast<LONG>(0x9002000Fu);          // DiSEqC: try again
constexpr LONG kNuboErrorInvalidHandle = static_cast<LONG>(0x80070006u);
constexpr LONG kNuboErrorPointer = static_cast<LONG>(0x80004003u);
constexpr LONG kNuboErrorInvalidArgument = static_cast<LONG>(0x80070057u);  // bad size or value
constexpr LONG kNuboErrorNotReady = static_cast<LONG>(0x80070015u);         // library or stream not open
constexpr LONG kNuboErrorNoAdapter = static_cast<LONG>(0x80070037u);        // no such adapter
constexpr LONG kNuboErrorBufferTooSmall = static_cast<LONG>(0x8007007Au);
constexpr LONG kNuboErrorTableFull = static_cast<LONG>(0x80070070u);        // IP table or key table full
constexpr LONG kNuboErrorDeviceRemoved = static_cast<LONG>(0x80070651u);    // after surprise removal
constexpr LONG kNuboErrorNotSupported = static_cast<LONG>(0x80070032u);     // e.g. DiSEqC on a card without it
constexpr LONG kNuboErrorOutOfMemory = static_cast<LONG>(0x8007000Eu);

// Called once when the card goes away; the argument is the registered context.
using NuboSurpriseRemovalCallback = DWORD (*)(void* context);

// The library is built with hidden symbols; only these entry points (and the
// test control API of sim/) are visible.
#define NUBO_EXPORT __attribute__((visibility("default")))

extern "C" {

NUBO_EXPORT LONG NuboOpen(DWORD dwFlags, DWORD* pdwAdapterNumber, DWORD dwStreamTypes, DWORD dwReserved);
NUBO_EXPORT LONG NuboClose(DWORD dwStreamTypes);
NUBO_EXPORT LONG NuboGetNumAvailAdapters(DWORD* pdwCount);
NUBO_EXPORT LONG NuboGetListOfAvailAdapters(AdapterListEntry* pList, DWORD dwSize, DWORD* pdwCount, DWORD dwReserved);
NUBO_EXPORT LONG NuboAdapterGetHandle(DWORD dwAdapterNumber, LONG* phAdapter);

// enable 1 registers (callback, context) for the adapter of that number; all
// zero unregisters, waiting up to the registered dwTimeoutMs for a callback
// that is running (not when called from the callback itself).
NUBO_EXPORT LONG NuboAdapterSetSurpriseRemoval(LONG hAdapter, DWORD dwEnable, DWORD dwAdapterNumber, DWORD dwTimeoutMs,
                                   NuboSurpriseRemovalCallback pfnCallback, void* pContext, DWORD dwReserved);

NUBO_EXPORT LONG NuboAdapterOpenStreams(LONG hAdapter, const StreamRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterCloseStreams(LONG hAdapter, const StreamRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterStreamingStart(LONG hAdapter, const StreamingRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterStreamingStop(LONG hAdapter, const StreamingRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterGetRing3QueueAddr(LONG hAdapter, DWORD dwQueueNumber, RingQueueHeader** ppHeader);

NUBO_EXPORT LONG NuboAdapterTunerSet(LONG hAdapter, const TunerRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterTunerGet(LONG hAdapter, TunerRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterGetTunerCapabilities(LONG hAdapter, TunerCapabilityRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterSendDiSEqCCommand(LONG hAdapter, const DiseqcMessageRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterGetPerformInfo(LONG hAdapter, PerformanceRecord* pRecord, DWORD dwSize);

NUBO_EXPORT LONG NuboAdapterGetStreamState(LONG hAdapter, StreamStateRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterGetIRData(LONG hAdapter, IrDataRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterMaskPidSetExtra(LONG hAdapter, const PidMaskRecord* pRecord, DWORD dwSize);

NUBO_EXPORT LONG NuboAdapterPidsMacAddrGet(LONG hAdapter, IpTableRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterPidsMacAddrSet(LONG hAdapter, const IpTableRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterGetHwMacAddr(LONG hAdapter, BYTE* pMac, DWORD dwSize);

NUBO_EXPORT LONG NuboAdapterGetDataReceptionNumber(LONG hAdapter, DataReceptionRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterSetFixKey(LONG hAdapter, const BYTE* pKey, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterGetPIDFixedKey(LONG hAdapter, KeyListRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterSetPIDFixedKey(LONG hAdapter, const PidKeyRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterDelFixedKey(LONG hAdapter, const void* pReserved, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterDelPIDFixedKey(LONG hAdapter, const PidKeyDeleteRecord* pRecord, DWORD dwSize);
NUBO_EXPORT LONG NuboAdapterGetCACapability(LONG hAdapter, CaCapabilityRecord* pRecord, DWORD dwSize);

}  // extern "C"
