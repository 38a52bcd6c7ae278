/*
 * Wraps one Winsock socket and guards its calls with a set of capability bits. Opening grants the
 * option bits and, for the usual protocols, closing and connecting; a successful Connect grants
 * sending; closing returns to the initial bit. The usual order is therefore OpenSocket,
 * SetRemoteAddress, Connect, Send, CloseSocket, and a call out of turn returns without effect.
 */
#include "multicast/CIPSocket.h"

CIPSocket::CIPSocket() { startupResult_ = WSAStartup(MAKEWORD(2, 2), &libraryData_); }

CIPSocket::~CIPSocket() {
  // The socket has to go before WSACleanup, which is called only to balance a WSAStartup that
  // succeeded.
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  if (LibraryStarted()) WSACleanup();
}

void CIPSocket::OpenSocket(int type, int protocol) {
  if (socket_ != INVALID_SOCKET || !Allowed(kMayCreate)) return;
  SOCKET s = socket(AF_INET, type, protocol);
  if (s == INVALID_SOCKET) return;
  socket_ = s;
  capabilities_ &= ~kMayCreate;
  capabilities_ |= kMaySetOptions | kMayReadOptions;
  protocol_ = static_cast<DWORD>(protocol);
  if (protocol == 0 || protocol == IPPROTO_TCP || protocol == IPPROTO_UDP) capabilities_ |= kMayClose | kMayConnect;
  ReadSocketParameter();
}

void CIPSocket::SetRemoteAddress(const char* address, USHORT port) {
  // inet_addr returns INADDR_NONE for text it cannot parse; the value is all ones in either byte
  // order, so the overload below recognises it and clears the address.
  SetRemoteAddress(ntohl(inet_addr(address)), port);
}

void CIPSocket::SetRemoteAddress(DWORD address, USHORT port) {
  remoteAddress_.sin_family = AF_INET;
  remoteAddress_.sin_port = htons(port);
  remoteAddress_.sin_addr.s_addr = htonl(address);
  if (remoteAddress_.sin_addr.s_addr == INADDR_NONE) remoteAddress_ = SOCKADDR_IN{};
}

void CIPSocket::SetOption(int level, int option, const void* value, int length) {
  if (socket_ == INVALID_SOCKET || !Allowed(kMaySetOptions) || value == nullptr || length == 0) return;
  setsockopt(socket_, level, option, static_cast<const char*>(value), length);
}

void CIPSocket::GetOption(int level, int option, void* buffer, int* length) {
  if (socket_ == INVALID_SOCKET || !Allowed(kMayReadOptions) || buffer == nullptr || length == nullptr ||
      *length == 0)
    return;
  getsockopt(socket_, level, option, static_cast<char*>(buffer), length);
}

void CIPSocket::ReadSocketParameter() {
  if (socket_ == INVALID_SOCKET || !Allowed(kMayReadOptions)) return;
  // Until this has run the maximum is 0, which Send treats as a refusal.
  maximumMessage_ = kMaximumMessage;
}

void CIPSocket::Connect() {
  if (socket_ == INVALID_SOCKET || !Allowed(kMayConnect) || remoteAddress_.sin_family != AF_INET) return;
  if (connect(socket_, reinterpret_cast<const SOCKADDR*>(&remoteAddress_), sizeof remoteAddress_) != 0) return;
  // A UDP socket may connect again to change its peer; other protocols get one successful connect.
  if (protocol_ != IPPROTO_UDP) capabilities_ &= ~kMayConnect;
  capabilities_ |= kMaySend;
  // Switched only after connecting, so that connect itself waits for its result instead of
  // returning at once with WSAEWOULDBLOCK.
  ULONG nonBlocking = 1;
  ioctlsocket(socket_, FIONBIO, &nonBlocking);
}

int CIPSocket::Send(const void* bytes, DWORD length, int flags) {
  // The limit itself is excluded: 65519 bytes pass, 65520 do not.
  if (socket_ == INVALID_SOCKET || !Allowed(kMaySend) || remoteAddress_.sin_family != AF_INET || bytes == nullptr ||
      length == 0 || maximumMessage_ == 0 || length >= maximumMessage_)
    return 0;
  return send(socket_, static_cast<const char*>(bytes), static_cast<int>(length), flags);
}

void CIPSocket::CloseSocket() {
  if (socket_ == INVALID_SOCKET || !Allowed(kMayClose)) return;
  capabilities_ = kMayCreate;
  if (closesocket(socket_) == 0) {
    socket_ = INVALID_SOCKET;
    protocol_ = 0;
  }
}
