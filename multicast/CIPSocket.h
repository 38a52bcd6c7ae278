// An IPv4 socket that allows each operation only in the state where it makes
// sense, and silently does nothing otherwise. Takes no lock: its owner creates,
// uses and destroys it on one thread at a time, under the owner's own lock.
#pragma once

#include "platform/net/Winsock.h"
#include "platform/win32/WinTypes.h"

class CIPSocket {
 public:
  // Capabilities: which operations are allowed now.
  static constexpr DWORD kMayCreate = 0x01;
  static constexpr DWORD kMayClose = 0x02;
  static constexpr DWORD kMayConnect = 0x04;
  static constexpr DWORD kMaySetOptions = 0x08;
  static constexpr DWORD kMayReadOptions = 0x10;
  static constexpr DWORD kMaySend = 0x20;
  // Send accepts datagrams shorter than this.
  static constexpr DWORD kMaximumMessage = 65520;

  // Starts the socket library for this object; the destructor releases it.
  CIPSocket();
  // Closes the socket if it is open, whatever the capabilities say.
  virtual ~CIPSocket();
  CIPSocket(const CIPSocket&) = delete;
  CIPSocket& operator=(const CIPSocket&) = delete;

  // Only with no socket: an AF_INET socket of that type and protocol.
  // Protocols other than 0, TCP and UDP can set and read options, nothing more.
  void OpenSocket(int type, int protocol);
  // The address as dotted decimal or in host order; the port in host order.
  // An address that does not parse, or the all-ones address, clears the remote
  // address, which Connect and Send then refuse.
  void SetRemoteAddress(const char* address, USHORT port);
  void SetRemoteAddress(DWORD address, USHORT port);
  // The platform call's result is not reported.
  void SetOption(int level, int option, const void* value, int length);
  void GetOption(int level, int option, void* buffer, int* length);
  void ReadSocketParameter();
  // On success the socket may send and is non-blocking.
  void Connect();
  // Bytes sent, or -1 from the platform; 0 when nothing was attempted.
  int Send(const void* bytes, DWORD length, int flags);
  void CloseSocket();

  SOCKET Socket() const { return socket_; }
  DWORD Capabilities() const { return capabilities_; }
  const SOCKADDR_IN& RemoteAddress() const { return remoteAddress_; }
  DWORD MaximumMessage() const { return maximumMessage_; }
  DWORD Protocol() const { return protocol_; }

 protected:
  bool LibraryStarted() const { return startupResult_ == 0; }

 private:
  bool Allowed(DWORD capability) const { return (capabilities_ & capability) != 0; }

  SOCKET socket_ = INVALID_SOCKET;
  WSADATA libraryData_{};
  SOCKADDR_IN remoteAddress_{};
  DWORD capabilities_ = kMayCreate;
  DWORD maximumMessage_ = 0;
  DWORD protocol_ = 0;
  int startupResult_ = 0;
};
