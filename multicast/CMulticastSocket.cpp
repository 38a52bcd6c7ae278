/*
 * Sets up a UDP socket for one multicast group and undoes it in reverse. Create opens the socket,
 * sets its options, joins the group and connects, so later sends need no address. SegmentSends and
 * StopSegmenting switch the system's cutting of long sends on and off, with segmentSize_ recording
 * which state holds. The destructor leaves the group before closing, since the membership option
 * needs an open socket.
 */
#include "multicast/CMulticastSocket.h"

#include "platform/win32/DebugOutput.h"

// Both messages go to the debug channel, never to standard output: the
// application may be writing a recorded stream there.
CMulticastSocket::CMulticastSocket() {
  if (!LibraryStarted()) OutputDebugStringA("Error at WSAStartup()\n");
}

CMulticastSocket::~CMulticastSocket() {
  DropMCGroup();
  CloseSocket();
}

int CMulticastSocket::Create(const char* interfaceAddress, const char* groupAddress, USHORT port) {
  ULONG interfaceInNetworkOrder = inet_addr(interfaceAddress);
  OpenSocket(SOCK_DGRAM, IPPROTO_UDP);
  if (Socket() == INVALID_SOCKET) {
    platform::DebugPrintf("Error at socket(): %ld\n", static_cast<long>(WSAGetLastError()));
    return 1;
  }
  DWORD reuse = 1;
  SetOption(SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  SetRemoteAddress(groupAddress, port);
  SetOption(IPPROTO_IP, IP_MULTICAST_IF, &interfaceInNetworkOrder, sizeof interfaceInNetworkOrder);
  // Kept in a member because DropMCGroup must name the same group and interface pair to leave it.
  membership_.imr_multiaddr.s_addr = inet_addr(groupAddress);
  membership_.imr_interface.s_addr = interfaceInNetworkOrder;
  SetOption(IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership_, sizeof membership_);
  DWORD ttl = kTimeToLive;
  SetOption(IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  Connect();
  return 0;
}

bool CMulticastSocket::SegmentSends(DWORD datagramSize) {
  if (Socket() == INVALID_SOCKET || datagramSize == 0) return false;
  // The socket class keeps option results to itself; this one decides how to send.
  if (setsockopt(Socket(), IPPROTO_UDP, UDP_SEND_MSG_SIZE, reinterpret_cast<const char*>(&datagramSize),
                 sizeof datagramSize) != 0) {
    return false;
  }
  // Set only once the system has taken the option, so a nonzero size means sends are being cut.
  segmentSize_ = datagramSize;
  return true;
}

void CMulticastSocket::StopSegmenting() {
  if (segmentSize_ == 0) return;
  DWORD off = 0;
  if (Socket() != INVALID_SOCKET) {
    setsockopt(Socket(), IPPROTO_UDP, UDP_SEND_MSG_SIZE, reinterpret_cast<const char*>(&off), sizeof off);
  }
  segmentSize_ = 0;
}

void CMulticastSocket::DropMCGroup() {
  SetOption(IPPROTO_IP, IP_DROP_MEMBERSHIP, &membership_, sizeof membership_);
}
