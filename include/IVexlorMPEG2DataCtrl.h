// The data control interface, versions 1 to 6: transport-stream PIDs and the
// data pins' PIDs, IP PIDs and MAC tables, keys, reception counters and
// adapter selection. QueryInterface answers all six identifiers with the one
// interface. PID lists are arrays of 32-bit elements of which the low 16 bits
// (TS PIDs) or 13 bits (IP PIDs) are the PID.
//
// Any application thread may call every method. Only the methods that add
// TS PIDs open an adapter when none is open (as OpenAdapter(0)), and
// SelectAdapter; the others that ask the card answer E_FAIL without one.
// E_FAIL is also how a refusal by the driver comes back, except for the codes
// each method names. A PID reaches the card
// only through its PID mask (39 PIDs a call); a masked PID goes to the packet
// callback, the timeshift file and the multicast groups whether or not a data
// pin carries it.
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
  // 39, the most TS PIDs AddPids takes (and the data pin PID map holds).
  STDMETHOD(GetMaxPidCount)(LONG* max) PURE;
  // Adds count (0 to 39) TS PIDs to the mask, each routed to the first data pin
  // that carries nothing yet ("Data 0" to "Data 3"; with all four in use, to the
  // mask only). S_OK; E_POINTER; E_FAIL (count outside 0 to 39, the map would
  // pass 39, or no free map slot); AVSRC_E_PID_MAP_FULL; AVSRC_E_PID_MASK (the
  // driver refused the mask; the routes are taken back); an adapter open failure.
  STDMETHOD(AddPids)(LONG count, LONG* pids) PURE;
  // Removes count TS PIDs from their data pins and from the mask (at most 39 of
  // the list). S_OK; E_POINTER; AVSRC_E_PID_MASK.
  STDMETHOD(DeletePids)(LONG count, LONG* pids) PURE;
  // 33, the most PIDs the IP stream takes.
  STDMETHOD(GetMaxIpPidCount)(LONG* max) PURE;
  // Adds count (1 to 33) PIDs to the card's IP stream, which filters their
  // data by MAC address itself (the filter never sees it); opens the IP stream
  // first if needed (even for a list it then refuses) and starts it. S_OK;
  // E_POINTER; E_FAIL (no adapter, count outside 1 to 33, the driver refused).
  STDMETHOD(AddIpPids)(LONG count, LONG* pids) PURE;
  // Removes count PIDs (the first 33 of the list) from the IP stream; stops and
  // closes the stream when its list empties. S_OK; E_FAIL also when count is 0 or
  // less, or above 33 (the first 33 are still removed); E_POINTER.
  STDMETHOD(DeleteIpPids)(LONG count, LONG* pids) PURE;
  // The IP stream's PIDs as the driver's stream state lists them: *count in,
  // room in pids (bounded to 33); out, the number copied. S_OK; E_POINTER;
  // E_FAIL (no adapter, driver refused).
  STDMETHOD(GetIpPids)(LONG* count, LONG* pids) PURE;
  // Removes every PID from the IP stream and then from the card's IP table, in
  // up to eight rounds. S_OK; E_FAIL (the table could not be read or written).
  STDMETHOD(PurgeIpPids)() PURE;
  // 33, as GetMaxIpPidCount.
  STDMETHOD(GetMaxIpPidTableCount)(LONG* max) PURE;
  // The PIDs of the card's IP table itself: pids needs room for 33; *count
  // becomes the number copied. S_OK; E_POINTER; E_FAIL.
  STDMETHOD(GetIpPidTable)(LONG* count, LONG* pids) PURE;
  // Takes the driver's six reception counters as the baseline of the next
  // GetReceptionPercentages. S_OK; E_FAIL (no adapter, or the driver refused).
  STDMETHOD(ResetReceptionBaseline)() PURE;
  // Two percentages, 0 to 100 truncated, over the driver's counters since the
  // last call or ResetReceptionBaseline: *first = d4 / (d4 + d5), *second =
  // d0 / (d0 + d1) (0 when the sum did not grow); what they count is the
  // driver's. S_OK; E_POINTER; E_FAIL (no adapter, or the driver refused; the
  // outputs are then not written).
  STDMETHOD(GetReceptionPercentages)(LONG* first, LONG* second) PURE;

 protected:
  // Protected and not virtual: a client cannot delete through the interface pointer and has to use
  // Release, and the destructor takes up no vtable slot.
  ~IVexlorMPEG2DataCtrl() = default;
};

// The table starts with the whole version 1 table, so a version 2 pointer also serves as a version
// 1 pointer. Twelve methods precede this version, which puts AddPidsToPin in slot 15.
struct IVexlorMPEG2DataCtrl2 : public IVexlorMPEG2DataCtrl {
  // Routes *count TS PIDs to data pin pin (0 to 3, "Data 0" to "Data 3") and
  // adds them to the mask. The routing stops at the first PID already routed
  // anywhere or when the map is full; *count becomes the number routed when any
  // was, and is left as given otherwise. S_OK; E_POINTER; E_INVALIDARG (pin);
  // AVSRC_E_PID_MAP_FULL (nothing routed); AVSRC_E_PID_MASK; an open failure.
  STDMETHOD(AddPidsToPin)(LONG* count, LONG* pids, LONG pin) PURE;
  // Removes count PIDs from the data pin routes (whichever pin has them) and from
  // the mask; pin says which pin to switch off when it carries nothing more.
  // S_OK; E_POINTER; E_INVALIDARG (pin outside 0 to 3); AVSRC_E_PID_MASK.
  STDMETHOD(DeletePidsFromPin)(LONG count, LONG* pids, LONG pin) PURE;
  // AddPidsToPin to pin 0 ("Data 0"), without the count coming back.
  STDMETHOD(AddPidsToDefaultPin)(LONG count, LONG* pids) PURE;
  // DeletePidsFromPin from pin 0.
  STDMETHOD(DeletePidsFromDefaultPin)(LONG count, LONG* pids) PURE;
  // The driver's state of the TS stream: open and running flags, and its PIDs:
  // *count in, room in pids; out, the number copied (at most 39). Each output may
  // be null. S_OK; E_FAIL (no adapter; or the driver refused, which writes 0 to
  // the outputs).
  STDMETHOD(GetTsStreamState)(LONG* open, LONG* running, LONG* count, LONG* pids) PURE;
  // As GetTsStreamState, for the card's IP stream.
  STDMETHOD(GetIpStreamState)(LONG* open, LONG* running, LONG* count, LONG* pids) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl2() = default;
};

struct IVexlorMPEG2DataCtrl3 : public IVexlorMPEG2DataCtrl2 {
  // The card's two IP table counters, each 64 bits as two 32-bit words (low,
  // then high); what they count is the driver's. On a failed read the last
  // values read are written and E_FAIL returned. E_POINTER.
  STDMETHOD(GetIpTableCounters)(ULONG* first, ULONG* second) PURE;
  // Adds list->count (1 and up, at most the card's table size) multicast MAC
  // addresses to the card's IP filter. S_OK; E_POINTER; E_FAIL (count below 1,
  // or the driver refused).
  STDMETHOD(AddMulticastMacs)(MacAddressList* list) PURE;
  // The card's multicast MAC addresses: list->count in, room; out, the number
  // copied. S_OK; E_POINTER; E_FAIL (read refused, or the table is empty; count
  // then 0).
  STDMETHOD(GetMulticastMacs)(MacAddressList* list) PURE;
  // As AddMulticastMacs, removing the addresses.
  STDMETHOD(DeleteMulticastMacs)(MacAddressList* list) PURE;
  // The 6-byte unicast MAC address of the IP filter. S_OK; E_POINTER; E_FAIL.
  STDMETHOD(SetUnicastMac)(const BYTE* mac) PURE;
  // The IP filter's unicast MAC address (6 bytes). S_OK; E_POINTER; E_FAIL.
  STDMETHOD(GetUnicastMac)(BYTE* mac) PURE;
  // Gives the IP filter back its default unicast MAC address. S_OK; E_FAIL.
  STDMETHOD(ResetUnicastMac)() PURE;
  // The card's own MAC address (6 bytes). S_OK; E_POINTER; E_FAIL.
  STDMETHOD(GetHardwareMac)(BYTE* mac) PURE;
  // The IP filter's MAC filter mode, 62 or 63 (the driver's codes).
  // S_OK; AVSRC_E_MAC_FILTER_MODE (any other value; also the last error); E_FAIL.
  STDMETHOD(SetMacFilterMode)(LONG mode) PURE;
  // The IP filter's MAC filter mode. S_OK; E_POINTER; E_FAIL.
  STDMETHOD(GetMacFilterMode)(LONG* mode) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl3() = default;
};

struct IVexlorMPEG2DataCtrl4 : public IVexlorMPEG2DataCtrl3 {
  // The card's CA capability: not available, always E_FAIL; writes nothing.
  STDMETHOD(GetCaCapability)(LONG* a, LONG* b, LONG* c, LONG* d) PURE;
  // The fixed keys the card holds: *count in, room in types and pids; out, the
  // number filled (at most 8 PID keys, then the adapter key). types[i] is a
  // KeyType, pids[i] its PID (0xFFFFFFFF for the adapter key). S_OK; E_POINTER;
  // E_FAIL (no adapter); AVSRC_E_KEY_LIST.
  STDMETHOD(GetKeyList)(LONG* count, LONG* types, LONG* pids) PURE;
  // Loads an 8-byte fixed descrambling key (length must be 8): type kPidKey1 to
  // kPidKey4 for the PID, or kAdapterKey for every PID (pid unused). The filter
  // keeps no copy. S_OK; E_POINTER; E_INVALIDARG (length, type); E_FAIL (no
  // adapter); AVSRC_E_PID_KEY; AVSRC_E_ADAPTER_KEY.
  STDMETHOD(SetKey)(LONG type, LONG pid, const BYTE* key, LONG length) PURE;
  // Removes the key of type for pid: types 1 to 3 by removal; type 4 (any PID)
  // and the adapter key by loading an all-zero key. S_OK; E_INVALIDARG (type);
  // E_FAIL (no adapter); AVSRC_E_PID_KEY_REMOVE, or for types 4 and 5
  // AVSRC_E_PID_KEY and AVSRC_E_ADAPTER_KEY.
  STDMETHOD(DeleteKey)(LONG type, LONG pid) PURE;
  // Removes every fixed key. S_OK; E_FAIL (no adapter); AVSRC_E_REMOVE_ALL_KEYS.
  STDMETHOD(DeleteAllKeys)() PURE;

 protected:
  ~IVexlorMPEG2DataCtrl4() = default;
};

struct IVexlorMPEG2DataCtrl5 : public IVexlorMPEG2DataCtrl4 {
  // Installs the packet callback (null removes it), called on the reader thread
  // for every packet of the mask, before any routing. S_OK.
  STDMETHOD(SetTsCallback)(PacketCallback callback) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl5() = default;
};

struct IVexlorMPEG2DataCtrl6 : public IVexlorMPEG2DataCtrl5 {
  // The adapters the driver can open, 416 bytes an entry (kAdapterListEntrySize,
  // the driver's layout): *size the buffer's size in bytes, *count in the
  // entries it holds, out the number filled. The list is empty (S_OK, *count 0)
  // once an adapter is open, or when *size / *count is not 416. S_OK; E_POINTER;
  // E_FAIL (the driver refused).
  STDMETHOD(GetAdapterList)(BYTE* buffer, ULONG* size, ULONG* count) PURE;
  // Opens adapter number adapter when none is open, then reads the tuner
  // capabilities and returns that result (as Initialize). An open adapter is
  // never switched. A failed open is not returned: the capability read then opens
  // adapter 0.
  STDMETHOD(SelectAdapter)(LONG adapter) PURE;

 protected:
  ~IVexlorMPEG2DataCtrl6() = default;
};
