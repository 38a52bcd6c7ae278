// The multicast controller: up to 30 groups, each a destination address and
// port with up to five PIDs, whose packets are re-sent as UDP datagrams of
// seven packets. Application threads call the interface; the reader thread
// calls SendPacket for every packet. lock_ guards the group table, the rings,
// the sockets, the enabled flag and the interface address. The host's PID mask
// is changed only with lock_ released: the host may open or close the adapter,
// whose lock is held while CloseAdapter takes lock_ through StopMulticast.
#pragma once

#include <memory>

#include "include/IVexlorMPEG2MulticastCtrl.h"
#include "intake/PacketConsumers.h"
#include "multicast/CMulticastSocket.h"
#include "platform/win32/CriticalSection.h"

class CMulticastCtrl : public IVexlorMPEG2MulticastCtrl, public IPacketSender {
 public:
  static constexpr int kMaxGroups = 30;
  static constexpr ULONG kMaxGroupPids = 5;
  static constexpr size_t kMaxAddressLength = 20;
  static constexpr size_t kMaxInterfaceLength = 22;
  static constexpr size_t kPacketSize = 188;
  static constexpr LONG kPacketsPerDatagram = 7;
  static constexpr LONG kRingPackets = 700;
  static constexpr DWORD kDatagramSize = kPacketSize * kPacketsPerDatagram;
  // Sends tried in all when a packet has just filled a ring: a network that
  // is down must not hold the reader thread.
  static constexpr int kFullRingSendTries = 4;

  // What the controller needs of the filter: the driver's PID mask.
  class Host {
   public:
    virtual HRESULT UpdatePidMask(LONG count, const LONG* pids, bool add) = 0;

   protected:
    ~Host() = default;
  };

  CMulticastCtrl();
  virtual ~CMulticastCtrl();
  CMulticastCtrl(const CMulticastCtrl&) = delete;
  CMulticastCtrl& operator=(const CMulticastCtrl&) = delete;

  // Without a host, adding, opening and closing groups fail with E_FAIL.
  void SetHost(Host* host);

  STDMETHODIMP StartMulticast() override;
  // The rings and their queued packets stay for the next start.
  STDMETHODIMP StopMulticast() override;
  // E_POINTER / E_INVALIDARG for a missing or longer than 20 characters
  // address, more than five PIDs, or no PID array; E_FAIL without a host or
  // with the table full.
  STDMETHODIMP AddMulticastGroup(const char* address, WORD port, ULONG pidCount, const ULONG* pids) override;
  // The first group of that exact address and the port's low 16 bits; E_FAIL when none.
  STDMETHODIMP RemoveMulticastGroup(const char* address, ULONG port) override;
  // Used by groups opened from now on; at most 22 characters.
  STDMETHODIMP SetMulticastInterface(const char* address) override;
  STDMETHODIMP GetMulticastInterface(char* address) override;

  // Reader thread. Queues the packet for every group that lists the PID and
  // sends at most one datagram per group; 1 when a group listed it, else 0.
  STDMETHODIMP SendPacket(WORD pid, const BYTE* packet) override;

 private:
  struct Group {
    bool inUse = false;
    char address[kMaxAddressLength + 1] = {};
    USHORT port = 0;
    ULONG pids[kMaxGroupPids] = {};
    ULONG pidCount = 0;
    LONG queued = 0;
    LONG readSlot = 0;
    LONG writeSlot = 0;
    std::unique_ptr<CMulticastSocket> socket;
    std::unique_ptr<BYTE[]> ring;

    bool Lists(WORD pid) const;
  };

  // A group's PIDs, copied out under lock_ to update the mask after it.
  struct PidList {
    LONG count = 0;
    LONG pids[kMaxGroupPids] = {};
  };

  // Opens or closes every group in use, then updates the mask for each.
  HRESULT SetEnabled(bool enable);
  void OpenGroup(Group& group);
  void CloseGroup(Group& group);
  static PidList PidsOf(const Group& group);
  HRESULT UpdateMask(const PidList& list, bool add);
  void Queue(Group& group, const BYTE* packet);

  CCritSec lock_;
  Group groups_[kMaxGroups];
  Host* host_ = nullptr;
  bool enabled_ = true;
  char interfaceAddress_[kMaxInterfaceLength + 1] = {};
};
