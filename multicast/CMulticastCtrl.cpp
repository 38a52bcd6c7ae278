#include "multicast/CMulticastCtrl.h"

#include <cstring>
#include <new>

bool CMulticastCtrl::Group::Lists(WORD pid) const {
  for (ULONG i = 0; i < pidCount; ++i) {
    if (pids[i] == pid) return true;
  }
  return false;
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
  PidList changed[kMaxGroups];
  {
    CAutoLock lock(&lock_);
    if (enabled_ == enable) return S_OK;
    enabled_ = enable;
    for (int i = 0; i < kMaxGroups; ++i) {
      if (!groups_[i].inUse) continue;
      if (enable) {
        OpenGroup(groups_[i]);
      } else {
        CloseGroup(groups_[i]);
      }
      if (host_ != nullptr) changed[i] = PidsOf(groups_[i]);
    }
  }
  for (const PidList& list : changed) UpdateMask(list, enable);
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::AddMulticastGroup(const char* address, WORD port, ULONG pidCount, const ULONG* pids) {
  if (address == nullptr || (pidCount != 0 && pids == nullptr)) return E_POINTER;
  if (strnlen(address, kMaxAddressLength + 1) > kMaxAddressLength || pidCount > kMaxGroupPids) return E_INVALIDARG;
  PidList opened;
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
    if (!group->ring) group->ring.reset(new (std::nothrow) BYTE[kRingPackets * kPacketSize]);
    if (!group->ring) return E_OUTOFMEMORY;
    std::memset(group->address, 0, sizeof group->address);
    std::memcpy(group->address, address, std::strlen(address));
    group->port = port;
    group->pidCount = pidCount;
    for (ULONG i = 0; i < pidCount; ++i) group->pids[i] = pids[i];
    group->queued = group->readSlot = group->writeSlot = 0;
    group->inUse = true;
    if (!enabled_) return S_OK;
    OpenGroup(*group);
    opened = PidsOf(*group);
  }
  UpdateMask(opened, true);
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::RemoveMulticastGroup(const char* address, ULONG port) {
  if (address == nullptr) return E_POINTER;
  PidList closed;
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
    if (enabled_ && host_ != nullptr) {
      CloseGroup(*group);
      closed = PidsOf(*group);
    }
    group->ring.reset();
    group->inUse = false;
  }
  UpdateMask(closed, false);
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
  std::memcpy(address, interfaceAddress_, std::strlen(interfaceAddress_) + 1);
  return S_OK;
}

STDMETHODIMP CMulticastCtrl::SendPacket(WORD pid, const BYTE* packet) {
  if (packet == nullptr) return 0;
  CAutoLock lock(&lock_);
  if (!enabled_) return 0;
  HRESULT listed = 0;
  for (Group& group : groups_) {
    if (!group.inUse || !group.Lists(pid)) continue;
    listed = 1;
    Queue(group, packet);
  }
  return listed;
}

void CMulticastCtrl::Queue(Group& group, const BYTE* packet) {
  bool filled = false;
  if (group.queued < kRingPackets) {
    std::memcpy(group.ring.get() + group.writeSlot * kPacketSize, packet, kPacketSize);
    ++group.queued;
    if (++group.writeSlot == kRingPackets) group.writeSlot = 0;
    filled = group.queued == kRingPackets;
  }
  if (group.queued < kPacketsPerDatagram) return;
  const BYTE* datagram = group.ring.get() + group.readSlot * kPacketSize;
  for (int tries = filled ? kFullRingSendTries : 1; tries > 0; --tries) {
    // A group without a socket sends nothing, like one whose socket failed.
    const int sent = group.socket ? group.socket->Send(datagram, kDatagramSize) : 0;
    if (sent == -1) continue;
    group.readSlot += kPacketsPerDatagram;
    if (group.readSlot == kRingPackets) group.readSlot = 0;
    group.queued -= kPacketsPerDatagram;
    return;
  }
}

void CMulticastCtrl::OpenGroup(Group& group) {
  if (host_ == nullptr) return;
  group.socket.reset(new (std::nothrow) CMulticastSocket);
  if (group.socket) group.socket->Create(interfaceAddress_, group.address, group.port);
}

void CMulticastCtrl::CloseGroup(Group& group) {
  if (host_ == nullptr) return;
  group.socket.reset();
}

CMulticastCtrl::PidList CMulticastCtrl::PidsOf(const Group& group) {
  PidList list;
  list.count = static_cast<LONG>(group.pidCount);
  for (ULONG i = 0; i < group.pidCount; ++i) list.pids[i] = static_cast<LONG>(group.pids[i]);
  return list;
}

HRESULT CMulticastCtrl::UpdateMask(const PidList& list, bool add) {
  if (list.count == 0) return S_OK;
  Host* host = nullptr;
  {
    CAutoLock lock(&lock_);
    host = host_;
  }
  return host != nullptr ? host->UpdatePidMask(list.count, list.pids, add) : E_FAIL;
}
