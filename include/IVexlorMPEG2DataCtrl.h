// The data control interface, versions 1 to 6: transport-stream PIDs and the
// data pins' PIDs, IP PIDs and MAC tables, keys, reception counters and
// adapter selection. PID lists are arrays of 32-bit elements of which the low
// bits are the PID.
#pragma once

#include "AVSrcTypes.h"
#include "platform/com/Unknown.h"

// An IID stands for one fixed method table. Callers compiled against a version depend on that
// table, so new methods go into a further interface with its own IID, as the chain from version 1
// to 6 does.
DEFINE_GUID(IID_IVexlorMPEG2DataCtrl, 0x7F35C560, 0x08B9, 0x11D5, 0xA4, 0x69, 0x00, 0xD0, 0xD7, 0xE6, 0xF1, 0xD7);
DEFINE_GUID(IID_IVexlorMPEG2DataCtrl2, 0xB0666B7C, 0x8C7D, 0x4C20, 0xBB, 0x9B, 0x4A, 0x7F, 0xE0, 0xF3, 0x13, 0xA8);
DEFINE_GUID(IID_IVexlorMPEG2DataCtrl3, 0xE2857B5B, 0x84E7, 0x48B7, 0xB8, 0x42, 0x4E, 0xF5, 0xE1, 0x75, 0xF3, 0x15);
DEFINE_GUID(IID_IVexlorMPEG2DataCtrl4, 0x5927DB1C, 0xB2AC, 0x441F, 0x89, 0xA7, 0xC6, 0x11, 0x94, 0xD1, 0x53, 0x92);
DEFINE_GUID(IID_IVexlorMPEG2DataCtrl5, 0xB5AFA7F3, 0x2FBC, 0x4D66, 0xAD, 0x9C, 0xFF, 0x86, 0x16, 0x14, 0x1C, 0x26);
DEFINE_GUID(IID_IVexlorMPEG2DataCtrl6, 0xA12A4531, 0x72D2, 0x40FC, 0xB1, 0x7D, 0x8F, 0x9B, 0x00, 0x04, 0x44, 0x4F);

// Declaration order is the vtable layout. The three IUnknown methods come first, so counting from
// zero GetMaxPidCount is slot 3 and AddPids slot 4; moving a method breaks callers that were
// already compiled.
struct IVexlorMPEG2DataCtrl : public IUnknown {
  STDMETHOD(GetMaxPidCount)(LONG* max) PURE;
  STDMETHOD(AddPids)(LONG count, LONG* pids) PURE;
  STDMETHOD(DeletePids)(LONG count, LONG* pids) PURE;
  STDMETHOD(GetMaxIpPidCount)(LONG* max) PURE;
  STDMETHOD(AddIpPids)(LONG count, LONG* pids) PURE;
  STDMETHOD(DeleteIpPids)(LONG count, LONG* pids) PURE;
  STDMETHOD(GetIpPids)(LONG* count, LONG* pids) PURE;
  STDMETHOD(PurgeIpPids)() PURE;
  STDMETHOD(GetMaxIpPidTableCount)(LONG* max) PURE;
  STDMETHOD(GetIpPidTable)(LONG* count, LONG* pids) PURE;
  STDMETHOD(ResetReceptionBaseline)() PURE;
  STDMETHOD(GetReceptionPercentages)(LONG* first, LONG* second) PURE;

 protected:
  // Protected and not virtual: a client cannot delete through the interface pointer and has to use
  // Release, and the destructor takes up no vtable slot.
  ~IVexlorMPEG2DataCtrl() = default;
};

// The table starts with the whole version 1 table, so a version 2 pointer also serves as a version
// 1 pointer. Twelve methods precede this version, which puts AddPidsToPin in slot 15.
struct IVexlorMPEG2DataCtrl2 : public IVexlorMPEG2DataCtrl {
  STDMETHOD(AddPidsToPin)(LONG* count, LONG* pids, LONG pin) PURE;
  STDMETHOD(DeletePidsFromPin)(LONG count, LONG* pids, LONG pin) PURE;
  STDMETHOD(AddPidsToDefaultPin)(LONG count, LONG* pids) PURE;
  STDMETHOD(DeletePidsFromDefaultPin)(LONG count, LONG* pids) PURE;
  STDMETHOD(GetTsStreamState)(LONG* open, LONG* running, LONG* count, LONG* pids) PURE;
  STDMETHOD(GetIpStreamState)(LONG* open, LONG* running, LONG* count, LONG* pids) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl2() = default;
};

struct IVexlorMPEG2DataCtrl3 : public IVexlorMPEG2DataCtrl2 {
  // Each output is two 32-bit words.
  STDMETHOD(GetIpTableCounters)(ULONG* first, ULONG* second) PURE;
  STDMETHOD(AddMulticastMacs)(MacAddressList* list) PURE;
  STDMETHOD(GetMulticastMacs)(MacAddressList* list) PURE;
  STDMETHOD(DeleteMulticastMacs)(MacAddressList* list) PURE;
  // The address comes without a length, so caller and callee must agree on its size beforehand.
  STDMETHOD(SetUnicastMac)(const BYTE* mac) PURE;
  STDMETHOD(GetUnicastMac)(BYTE* mac) PURE;
  STDMETHOD(ResetUnicastMac)() PURE;
  STDMETHOD(GetHardwareMac)(BYTE* mac) PURE;
  STDMETHOD(SetMacFilterMode)(LONG mode) PURE;
  STDMETHOD(GetMacFilterMode)(LONG* mode) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl3() = default;
};

struct IVexlorMPEG2DataCtrl4 : public IVexlorMPEG2DataCtrl3 {
  STDMETHOD(GetCaCapability)(LONG* a, LONG* b, LONG* c, LONG* d) PURE;
  STDMETHOD(GetKeyList)(LONG* count, LONG* types, LONG* pids) PURE;
  // A byte pointer does not tell its size, so length carries it. The pair of type and pid names
  // the key, and DeleteKey takes the same pair.
  STDMETHOD(SetKey)(LONG type, LONG pid, const BYTE* key, LONG length) PURE;
  STDMETHOD(DeleteKey)(LONG type, LONG pid) PURE;
  STDMETHOD(DeleteAllKeys)() PURE;

 protected:
  ~IVexlorMPEG2DataCtrl4() = default;
};

struct IVexlorMPEG2DataCtrl5 : public IVexlorMPEG2DataCtrl4 {
  // CPacketDispatcher calls a callback of this type for each packet on the reader thread, so slow
  // work in it delays the other consumers.
  STDMETHOD(SetTsCallback)(PacketCallback callback) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl5() = default;
};

struct IVexlorMPEG2DataCtrl6 : public IVexlorMPEG2DataCtrl5 {
  // size: the buffer's size in bytes; count: in, the number of entries it holds; out, the number filled.
  STDMETHOD(GetAdapterList)(BYTE* buffer, ULONG* size, ULONG* count) PURE;
  STDMETHOD(SelectAdapter)(LONG adapter) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl6() = default;
};
