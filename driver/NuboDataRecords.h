// Records of the card's data services: IP PID and MAC table, fixed keys,
// reception counters, CA capability, remote-control codes and the adapter
// list. Plain little-endian layouts; no state, no locks.
#pragma once

#include <cstddef>

#include "platform/win32/WinTypes.h"

constexpr DWORD kNuboMaxIrCodes = 4;

// Passed to NuboAdapterGetIRData (10 bytes).
struct IrDataRecord {
  WORD awCodes[kNuboMaxIrCodes];   // out
  WORD wCount;                     // in: codes wanted (1 to 4); out: codes delivered
};

// Passed to NuboAdapterSetPIDFixedKey (12 bytes).
struct PidKeyRecord {
  WORD wPid;
  BYTE bKeyType;                   // 1 to 4
  BYTE bReserved;
  BYTE abKey[8];
};

// Passed to NuboAdapterDelPIDFixedKey (4 bytes).
struct PidKeyDeleteRecord {
  WORD wPid;
  BYTE bKeyType;
  BYTE bReserved;
};

constexpr DWORD kNuboMaxKeyListEntries = 8;

struct KeyListEntry {
  WORD wPid;
  BYTE bKeyType;                   // 0 stands for type 4
  BYTE bReserved;
};

// Passed to NuboAdapterGetPIDFixedKey (36 bytes).
struct KeyListRecord {
  WORD wCount;                     // in: room (8); out: entries
  BYTE bAdapterKeyLoaded;          // out: nonzero with an adapter-wide key
  BYTE bReserved;
  KeyListEntry aEntries[kNuboMaxKeyListEntries];
};

// Filled by NuboAdapterGetDataReceptionNumber (48 bytes).
struct DataReceptionRecord {
  ULONGLONG aullCounters[6];
};

// Filled by NuboGetListOfAvailAdapters, one per adapter (416 bytes).
struct AdapterListEntry {
  char szName[256];                // NUL-terminated
  DWORD dwAdapterNumber;
  BYTE abHwMac[6];
  WORD wReserved;
  LONG lTunerType;
  BYTE abReserved[144];
};

// Filled by NuboAdapterGetCACapability (8 bytes).
struct CaCapabilityRecord {
  DWORD dwCaType;
  DWORD dwValue;
};

constexpr DWORD kNuboMaxIpMacs = 34;
constexpr DWORD kNuboIpTablePidSlots = 37;

// Exchanged with NuboAdapterPidsMacAddrSet / NuboAdapterPidsMacAddrGet (956 bytes).
struct IpTableRecord {
  BYTE abReserved0[544];
  DWORD dwListFlag;                          // command 7: 1 add, 0 delete
  BYTE abUnicastMac[6];
  WORD wReserved554;
  DWORD dwCommand;                           // IpTableCommand
  DWORD dwCount;                             // PIDs (5, 6) or MACs (7); in a read, as the card reports
  BYTE abMulticastMacs[kNuboMaxIpMacs][6];
  DWORD adwPids[kNuboIpTablePidSlots];
  DWORD adwCounter2[2];                      // read: low word, high word
  DWORD adwCounter1[2];                      // read: low word, high word
  BYTE bMacFilterMode;
  BYTE abReserved933[23];
};

enum IpTableCommand : DWORD {
  kIpTableCommandPlain = 0,
  kIpTableCommandSetUnicastMac = 3,
  kIpTableCommandDeletePids = 5,
  kIpTableCommandAddPids = 6,
  kIpTableCommandMulticastMacs = 7,
  kIpTableCommandResetUnicastMac = 8,
  kIpTableCommandMacFilterMode = 12,
};

static_assert(sizeof(IrDataRecord) == 10);
static_assert(offsetof(IrDataRecord, awCodes) == 0);
static_assert(offsetof(IrDataRecord, wCount) == 8);

static_assert(sizeof(PidKeyRecord) == 12);
static_assert(offsetof(PidKeyRecord, wPid) == 0);
static_assert(offsetof(PidKeyRecord, bKeyType) == 2);
static_assert(offsetof(PidKeyRecord, bReserved) == 3);
static_assert(offsetof(PidKeyRecord, abKey) == 4);

static_assert(sizeof(PidKeyDeleteRecord) == 4);
static_assert(offsetof(PidKeyDeleteRecord, wPid) == 0);
static_assert(offsetof(PidKeyDeleteRecord, bKeyType) == 2);

static_assert(sizeof(KeyListEntry) == 4);
static_assert(offsetof(KeyListEntry, bKeyType) == 2);
static_assert(sizeof(KeyListRecord) == 36);
static_assert(offsetof(KeyListRecord, wCount) == 0);
static_assert(offsetof(KeyListRecord, bAdapterKeyLoaded) == 2);
static_assert(offsetof(KeyListRecord, aEntries) == 4);

static_assert(sizeof(DataReceptionRecord) == 48);
static_assert(offsetof(DataReceptionRecord, aullCounters) == 0);

static_assert(sizeof(AdapterListEntry) == 416);
static_assert(offsetof(AdapterListEntry, dwAdapterNumber) == 256);
static_assert(offsetof(AdapterListEntry, abHwMac) == 260);
static_assert(offsetof(AdapterListEntry, lTunerType) == 268);

static_assert(sizeof(CaCapabilityRecord) == 8);
static_assert(offsetof(CaCapabilityRecord, dwCaType) == 0);
static_assert(offsetof(CaCapabilityRecord, dwValue) == 4);

static_assert(sizeof(IpTableRecord) == 956);
static_assert(offsetof(IpTableRecord, dwListFlag) == 544);
static_assert(offsetof(IpTableRecord, abUnicastMac) == 548);
static_assert(offsetof(IpTableRecord, dwCommand) == 556);
static_assert(offsetof(IpTableRecord, dwCount) == 560);
static_assert(offsetof(IpTableRecord, abMulticastMacs) == 564);
static_assert(offsetof(IpTableRecord, adwPids) == 768);
static_assert(offsetof(IpTableRecord, adwCounter2) == 916);
static_assert(offsetof(IpTableRecord, adwCounter1) == 924);
static_assert(offsetof(IpTableRecord, bMacFilterMode) == 932);
static_assert(offsetof(IpTableRecord, abReserved933) == 933);
