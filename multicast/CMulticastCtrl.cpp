/*
 * Copies each wanted packet into the rings of the groups that list its PID and sends the rings out
 * seven packets to a datagram. SendPacket finds the groups in groupsOfPid_ and Queue stores the
 * packet; SendDatagrams empties a ring at the end of a piece, when the ring fills, or when the
 * group closes. Adding or removing a group rebuilds groupsOfPid_ under lock_. The driver's mask
 * follows in UpdateMask, which its callers run only after releasing lock_.
 */
#include "multicast/CMulticastCtrl.h"

#include <bit>
#include <cstring>
#include <new>

#include "platform/win32/DebugOutput.h"

bool CMulticastCtrl::Group::Lists(WORD pid) const {
  for (ULONG i = 0; i < pidCount; ++i) {
    if (pids[i] == pid) return true;
  }
  return false;
}

bool CMulticastCtrl::PidSet::Contains(WORD pid) const {
  for (LONG i = 0; i < count; ++i) {
    if (pids[i] == pid) return true;
  }
  return false;
}

// The array is not checked for room: 150 entries cover 30 groups of five PIDs, and UpdateMask adds
// to maskedPids_ only once no unwanted PID is left in it.
void CMulticastCtrl::PidSet::Insert(WORD pid) {
  if (!Contains(pid)) pids[count++] = pid;
}

void CMulticastCtrl::PidSet::Erase(WORD pid) {
  for (LONG i = 0; i < count; ++i) {
    if (pids[i] != pid) continue;
    std::memmove(pids + i, pids + i + 1, (count - i - 1) * sizeof pids[0]);
    --count;
    return;
  }
}

CMulticastCtrl::CMulticastCtrl() = default;

CMulticastCtrl::~CMulticastCtrl() = default;

void CMulticastCtrl::SetHost(Host* host) {
  CAutoLock lock(&lock_);
  host_ = host;
}

STDMETHODIMP CMulticastCtrl::StartMulticast() { return SetEnabled(true); }

STDMETHODIMP CMulticastCtrl::StopMulticast() { return SetEnabled(false); }

HRESULT CMulticastCtrl::SetEnabled(bool enable) {
  {
    CAutoLock lock(&lock_);
    // enabled_ starts true, so a first StartMulticast ends here; groups added before it were
    // opened as they were added.
    if (enabled_ == enable) return S_OK;
    enabled_ = enable;
    for (Group& group : groups_) {
      if (!group.inUse) continue;
      if (enable) {
        // Uses the interface address set by now, so a stop and a start move existing groups to a
        // new interface.
        OpenGroup(group);
      } else {
        CloseGroup(group);
      }
    }
  }
  UpdateMask();
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::AddMulticastGroup(const char* address, WORD port, ULONG pidCount, const ULONG* pids) {
  if (address == nullptr || (pidCount != 0 && pids == nullptr)) return E_POINTER;
  if (strnlen(address, kMaxAddressLength + 1) > kMaxAddressLength || pidCount > kMaxGroupPids) return E_INVALIDARG;
  {
    CAutoLock lock(&lock_);
    if (host_ == nullptr) return E_FAIL;
    Group* group = nullptr;
    for (Group& candidate : groups_) {
      if (!candidate.inUse) {
        group = &candidate;
        break;
      }
    }
    if (group == nullptr) return E_FAIL;
    // Allocated here, never on the packet path.
    if (!group->ring) group->ring.reset(new (std::nothrow) BYTE[kRingPackets * kTsPacketSize]);
    // The slot is not yet marked in use, so running out of memory leaves it free.
    if (!group->ring) return E_OUTOFMEMORY;
    std::memset(group->address, 0, sizeof group->address);
    std::memcpy(group->address, address, std::strlen(address));
    group->port = port;
    group->pidCount = pidCount;
    for (ULONG i = 0; i < pidCount; ++i) group->pids[i] = pids[i];
    // Removal clears only the count. readSlot must start on a multiple of seven, because
    // SendDatagrams moves it in sevens and wraps it only on reaching exactly 700.
    group->queued = group->readSlot = group->writeSlot = 0;
    group->inUse = true;
    MapGroupPidsLocked();
    // While stopped, the group is only recorded; SetEnabled opens it later and its PIDs join the
    // mask then.
    if (!enabled_) return S_OK;
    OpenGroup(*group);
  }
  UpdateMask();
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::RemoveMulticastGroup(const char* address, ULONG port) {
  if (address == nullptr) return E_POINTER;
  {
    CAutoLock lock(&lock_);
    Group* group = nullptr;
    for (Group& candidate : groups_) {
      if (candidate.inUse && candidate.port == static_cast<USHORT>(port) &&
          std::strncmp(candidate.address, address, sizeof candidate.address) == 0 &&
          std::strlen(address) <= kMaxAddressLength) {
        group = &candidate;
        break;
      }
    }
    if (group == nullptr) return E_FAIL;
    // Must come before the ring is freed, since closing sends from it.
    if (enabled_) CloseGroup(*group);
    // After a flush that succeeds this is at most six packets; a refused send or a stopped
    // controller can leave more.
    droppedPackets_.fetch_add(static_cast<ULONGLONG>(group->queued), std::memory_order_relaxed);
    group->queued = 0;
    group->ring.reset();
    group->inUse = false;
    MapGroupPidsLocked();
  }
  UpdateMask();
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::SetMulticastInterface(const char* address) {
  if (address == nullptr) return E_POINTER;
  const size_t length = strnlen(address, kMaxInterfaceLength + 1);
  if (length > kMaxInterfaceLength) return E_INVALIDARG;
  CAutoLock lock(&lock_);
  std::memcpy(interfaceAddress_, address, length + 1);
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::GetMulticastInterface(char* address) {
  if (address == nullptr) return E_POINTER;
  CAutoLock lock(&lock_);
  // No size is passed: the caller's buffer must have room for 23 bytes, the longest address and
  // its terminator.
  std::memcpy(address, interfaceAddress_, std::strlen(interfaceAddress_) + 1);
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::SendPacket(WORD pid, const BYTE* packet, PacketPiece* piece) {
  if (packet == nullptr || piece == nullptr) return 0;
  // From here lock_ stays held on return, even when no group lists the PID, so a SendQueued with
  // the same piece has to follow.
  if (!piece->held) {
    lock_.Lock();
    piece->held = true;
  }
  if (!enabled_) return 0;
  HRESULT listed = 0;
  // Each round clears the lowest set bit: 10100 in binary serves group 2, then group 4.
  for (std::uint32_t groups = GroupsListingLocked(pid); groups != 0; groups &= groups - 1) {
    listed = 1;
    Queue(groups_[std::countr_zero(groups)], packet);
  }
  return listed;
}

std::uint32_t CMulticastCtrl::GroupsListingLocked(WORD pid) const {
  if (pid <= kTsPidMask) return groupsOfPid_[pid];
  // No transport packet has such a PID, but a group may list one.
  std::uint32_t groups = 0;
  for (int i = 0; i < kMaxGroups; ++i) {
    if (groups_[i].inUse && groups_[i].Lists(pid)) groups |= 1u << i;
  }
  return groups;
}

void CMulticastCtrl::MapGroupPidsLocked() {
  groupsOfPid_.fill(0);
  for (int i = 0; i < kMaxGroups; ++i) {
    const Group& group = groups_[i];
    if (!group.inUse) continue;
    for (ULONG p = 0; p < group.pidCount; ++p) {
      // A PID listed twice by one group sets the same bit, so its packet is queued once.
      if (group.pids[p] <= kTsPidMask) groupsOfPid_[group.pids[p]] |= 1u << i;
    }
  }
}

STDMETHODIMP CMulticastCtrl::SendQueued(PacketPiece* piece) {
  if (piece == nullptr) return E_POINTER;
  // A piece that brought no packet here holds no lock yet; taking it now balances the Unlock
  // below.
  if (!piece->held) lock_.Lock();
  piece->held = false;
  if (enabled_) {
    for (Group& group : groups_) {
      // No retry: refused datagrams and a remainder below seven wait for a later piece.
      if (group.inUse && group.queued >= kPacketsPerDatagram) SendDatagrams(group, 0);
    }
  }
  lock_.Unlock();
  return S_OK;
}

void CMulticastCtrl::Queue(Group& group, const BYTE* packet) {
  if (group.queued == kRingPackets) {
    // The sends keep failing: what is queued stays, the new packet goes.
    droppedPackets_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::memcpy(group.ring.get() + group.writeSlot * kTsPacketSize, packet, kTsPacketSize);
  ++group.queued;
  if (++group.writeSlot == kRingPackets) group.writeSlot = 0;
  if (group.queued == kRingPackets) SendDatagrams(group, kFullRingSendRetries);
}

void CMulticastCtrl::SendDatagrams(Group& group, int retries) {
  LONG perSend = group.socket && group.socket->SegmentSize() == kDatagramSize ? kMaxDatagramsPerSend : 1;
  while (group.queued >= kPacketsPerDatagram) {
    // Whole datagrams lying in one piece of the ring, from the oldest on.
    LONG datagrams = group.queued / kPacketsPerDatagram;
    const LONG toRingEnd = (kRingPackets - group.readSlot) / kPacketsPerDatagram;
    // A send needs contiguous bytes. With readSlot 693 and 21 packets queued, one datagram goes
    // first and the other two follow from slot 0.
    if (datagrams > toRingEnd) datagrams = toRingEnd;
    // A full ring read from slot 0 goes as 48, 48 and 4 datagrams when segmented, else as 100
    // sends.
    if (datagrams > perSend) datagrams = perSend;
    const DWORD bytes = static_cast<DWORD>(datagrams) * kDatagramSize;
    // A group without a socket sends nothing, like one whose socket failed.
    const int sent = group.socket ? group.socket->Send(group.ring.get() + group.readSlot * kTsPacketSize, bytes) : 0;
    if (sent == -1) {
      // Only a full send buffer refuses a send for now; anything else refusing
      // a segmented one is the system unable to cut it.
      if (datagrams > 1 && WSAGetLastError() != WSAEWOULDBLOCK) {
        platform::DebugPrintf("Multicast: %s:%u cannot send %ld datagrams at once (error %d): one a send from now on\n",
                              group.address, static_cast<unsigned>(group.port), static_cast<long>(datagrams),
                              WSAGetLastError());
        group.socket->StopSegmenting();
        perSend = 1;
        continue;
      }
      // The retries are shared by the whole call: with 4, the fifth refusal to get here ends it
      // and the packets stay queued.
      if (retries-- > 0) continue;
      return;
    }
    if (sent == static_cast<int>(bytes)) {
      datagramsSent_.fetch_add(static_cast<ULONGLONG>(datagrams), std::memory_order_relaxed);
    } else {
      // Any other result, such as 0 without a socket, discards the run: the slots below still move
      // on, so the ring does not fill up.
      droppedPackets_.fetch_add(static_cast<ULONGLONG>(datagrams) * kPacketsPerDatagram, std::memory_order_relaxed);
    }
    group.readSlot += datagrams * kPacketsPerDatagram;
    if (group.readSlot == kRingPackets) group.readSlot = 0;
    group.queued -= datagrams * kPacketsPerDatagram;
  }
}

std::unique_ptr<CMulticastSocket> CMulticastCtrl::NewGroupSocket() {
  return std::unique_ptr<CMulticastSocket>(new (std::nothrow) CMulticastSocket);
}

void CMulticastCtrl::OpenGroup(Group& group) {
  if (host_ == nullptr) return;
  group.socket = NewGroupSocket();
  if (group.socket && group.socket->Create(interfaceAddress_, group.address, group.port) == 0) {
    group.socket->SegmentSends(kDatagramSize);
  }
}

void CMulticastCtrl::CloseGroup(Group& group) {
  if (host_ == nullptr) return;
  // Whole datagrams queued since the piece began go out first: only a
  // datagram's remainder stays behind.
  if (group.ring && group.queued >= kPacketsPerDatagram) SendDatagrams(group, 0);
  group.socket.reset();
}

CMulticastCtrl::PidSet CMulticastCtrl::WantedPids() const {
  PidSet wanted;
  // An empty set while stopped makes UpdateMask take out everything this controller put in.
  if (!enabled_) return wanted;
  for (const Group& group : groups_) {
    if (!group.inUse) continue;
    for (ULONG i = 0; i < group.pidCount; ++i) wanted.Insert(static_cast<WORD>(group.pids[i]));
  }
  return wanted;
}

// Each round picks one batch under lock_, records it in maskedPids_ and passes it to the host with
// lock_ free. Unwanted PIDs go first, so 45 of them take calls of 39 and 6; then each group's
// missing PIDs follow in a call of their own.
void CMulticastCtrl::UpdateMask() {
  {
    CAutoLock lock(&lock_);
    // The thread at it applies this change too, after its own.
    if (updatingMask_) return;
    updatingMask_ = true;
  }
  for (;;) {
    LONG batch[kMaxPidsPerMaskUpdate];
    LONG count = 0;
    bool add = false;
    Host* host = nullptr;
    {
      CAutoLock lock(&lock_);
      host = host_;
      const PidSet wanted = WantedPids();
      for (LONG i = 0; i < maskedPids_.count && count < kMaxPidsPerMaskUpdate; ++i) {
        if (!wanted.Contains(maskedPids_.pids[i])) batch[count++] = maskedPids_.pids[i];
      }
      // Added group by group, so that a PID the driver refuses keeps no other
      // group's PIDs out of the mask.
      add = count == 0;
      for (int g = 0; add && count == 0 && g < kMaxGroups; ++g) {
        const Group& group = groups_[g];
        if (!group.inUse || !enabled_) continue;
        PidSet fresh;
        for (ULONG i = 0; i < group.pidCount; ++i) {
          const WORD pid = static_cast<WORD>(group.pids[i]);
          if (!maskedPids_.Contains(pid)) fresh.Insert(pid);
        }
        for (LONG i = 0; i < fresh.count; ++i) batch[count++] = fresh.pids[i];
      }
      if (count == 0 || host == nullptr) {
        // Cleared under the same lock that found nothing to do: a later change sees false and runs
        // the loop itself, so none is lost.
        updatingMask_ = false;
        return;
      }
      // Counted as done whatever the host answers, so that a refusal is not
      // retried for ever.
      for (LONG i = 0; i < count; ++i) {
        if (add) {
          maskedPids_.Insert(static_cast<WORD>(batch[i]));
        } else {
          maskedPids_.Erase(static_cast<WORD>(batch[i]));
        }
      }
    }
    const HRESULT hr = host->UpdatePidMask(count, batch, add);
    if (FAILED(hr)) {
      platform::DebugPrintf("Multicast: %s %ld PIDs %s the PID mask failed (0x%08X)\n", add ? "adding" : "removing",
                            static_cast<long>(count), add ? "to" : "from", static_cast<unsigned>(hr));
    }
  }
}
