// The multicast controller: up to 30 groups, each a destination address and
// port with up to five PIDs, whose packets are re-sent as UDP datagrams of
// seven packets. Application threads call the interface; the reader thread
// calls SendPacket for every packet of a piece and SendQueued after it, which
// sends every whole datagram queued, many in one segmented send where the
// system can cut a send into datagrams (a send each costs several times more
// than the rest of a full transponder's padding group). lock_ guards the
// group table, the rings, the sockets, the enabled flag, the interface
// address and the mask state; the reader holds it from a piece's first
// SendPacket to its SendQueued (a lock a packet is a large share of a full
// transponder's cost).
// The host's PID mask is changed only with lock_ released: the host may open
// or close the adapter, whose lock is held while CloseAdapter takes lock_
// through StopMulticast. One thread at a time brings the mask to what the
// open groups need, a PID staying while any open group lists it; a change
// made meanwhile is applied by that thread before it lets go.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "include/IVexlorMPEG2MulticastCtrl.h"
#include "intake/PacketConsumers.h"
#include "multicast/CMulticastSocket.h"
#include "platform/win32/CriticalSection.h"
#include "transport/TsPacket.h"

class CMulticastCtrl : public IVexlorMPEG2MulticastCtrl, public IPacketSender {
 public:
  static constexpr int kMaxGroups = 30;
  static constexpr ULONG kMaxGroupPids = 5;
  static constexpr size_t kMaxAddressLength = 20;
  static constexpr size_t kMaxInterfaceLength = 22;
  static constexpr LONG kPacketsPerDatagram = 7;
  static constexpr LONG kRingPackets = 700;
  static constexpr DWORD kDatagramSize = kTsPacketSize * kPacketsPerDatagram;
  // Datagrams in one segmented send: below the 64 KiB an IP packet can hold.
  static constexpr LONG kMaxDatagramsPerSend = 48;
  static_assert(kMaxDatagramsPerSend * kDatagramSize < CIPSocket::kMaximumMessage,
                "a segmented send must stay below what the socket sends");
  // Sends tried again when a packet has just filled a ring: a network that
  // is down must not hold the reader thread.
  static constexpr int kFullRingSendRetries = 4;
  // The host's mask takes at most this many PIDs a call.
  static constexpr LONG kMaxPidsPerMaskUpdate = 39;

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

  // Reader thread. Queues the packet for every group that lists the PID; a
  // group whose ring it fills sends at once. The first packet of a piece
  // takes lock_. 1 when a group listed it, else 0. The analysis cannot follow
  // a lock held from call to call by the piece's flag.
  STDMETHODIMP SendPacket(WORD pid, const BYTE* packet, PacketPiece* piece) override NO_THREAD_SAFETY_ANALYSIS;
  // Reader thread, at the end of a piece: every group sends its whole
  // datagrams, and lock_ goes.
  STDMETHODIMP SendQueued(PacketPiece* piece) override NO_THREAD_SAFETY_ANALYSIS;

  // Every packet a group lost: not taken by a full ring (its sends kept
  // failing), discarded seven at a time by a socket that sends nothing, or
  // still queued when its group was removed. Never reset; any thread.
  ULONGLONG DroppedPackets() const { return droppedPackets_.load(std::memory_order_relaxed); }
  // Datagrams the sockets took whole. Never reset; any thread.
  ULONGLONG DatagramsSent() const { return datagramsSent_.load(std::memory_order_relaxed); }

 protected:
  // The socket of a group being opened; called under lock_.
  virtual std::unique_ptr<CMulticastSocket> NewGroupSocket();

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

  // PIDs in the order they were found; no PID twice.
  struct PidSet {
    LONG count = 0;
    WORD pids[kMaxGroups * kMaxGroupPids] = {};

    bool Contains(WORD pid) const;
    void Insert(WORD pid);
    void Erase(WORD pid);
  };

  // Opens or closes every group in use.
  HRESULT SetEnabled(bool enable);
  void OpenGroup(Group& group) REQUIRES(lock_);
  // Sends the group's whole datagrams, then closes its socket.
  void CloseGroup(Group& group) REQUIRES(lock_);
  void Queue(Group& group, const BYTE* packet) REQUIRES(lock_);
  // After a group was added or removed.
  void MapGroupPidsLocked() REQUIRES(lock_);
  // The groups in use that list the PID, a bit each.
  std::uint32_t GroupsListingLocked(WORD pid) const REQUIRES(lock_);
  // Under lock_: sends the group's whole datagrams until one is refused, a
  // refused send tried again `retries` times.
  void SendDatagrams(Group& group, int retries) REQUIRES(lock_);
  // Under lock_: what the open groups need in the mask.
  PidSet WantedPids() const REQUIRES(lock_);
  // Without lock_: changes the mask until it holds what the groups need,
  // unless another thread is at it already.
  void UpdateMask() EXCLUDES(lock_);

  CCritSec lock_;
  Group groups_[kMaxGroups] GUARDED_BY(lock_);
  static_assert(kMaxGroups <= 32, "a group is a bit of groupsOfPid_");
  // For each PID, the groups in use that list it, a bit each: the packet path
  // looks once instead of asking every group.
  std::array<std::uint32_t, kTsPidMask + 1> groupsOfPid_ GUARDED_BY(lock_) = {};
  Host* host_ = nullptr;
  bool enabled_ GUARDED_BY(lock_) = true;
  char interfaceAddress_[kMaxInterfaceLength + 1] GUARDED_BY(lock_) = {};
  PidSet maskedPids_ GUARDED_BY(lock_);        // what this controller has put into the mask
  bool updatingMask_ GUARDED_BY(lock_) = false;  // a thread is in UpdateMask's loop
  std::atomic<ULONGLONG> droppedPackets_{0};
  std::atomic<ULONGLONG> datagramsSent_{0};
};
