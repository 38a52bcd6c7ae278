// The Winsock 2.2 subset of the multicast sender, with Windows names, values
// and semantics, over BSD sockets. Any thread may call; the socket table and
// the library's start count are guarded inside. The last error is the
// thread's Win32 last error, as on Windows.
#pragma once

#include "platform/net/WinsockErrors.h"
#include "platform/win32/WinTypes.h"

// The records live in a namespace of their own so that they never meet the
// system's records of the same names; the using-declarations below give them
// their Windows names.
namespace platform::winsock {

using SOCKET = UINT_PTR;

constexpr int kDescriptionLength = 256;
constexpr int kSystemStatusLength = 128;

// The 32-bit layout.
struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[kDescriptionLength + 1];
  char szSystemStatus[kSystemStatusLength + 1];
  USHORT iMaxSockets;
  USHORT iMaxUdpDg;
  char* lpVendorInfo;
};

struct in_addr {
  union {
    struct {
      UCHAR s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    struct {
      USHORT s_w1, s_w2;
    } S_un_w;
    ULONG S_addr;
  } S_un;
};

struct sockaddr {
  USHORT sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  SHORT sin_family;
  USHORT sin_port;  // network order
  in_addr sin_addr;  // network order
  char sin_zero[8];
};

// What IP_ADD_MEMBERSHIP and IP_DROP_MEMBERSHIP take.
struct ip_mreq {
  in_addr imr_multiaddr;
  in_addr imr_interface;
};

static_assert(sizeof(in_addr) == 4 && sizeof(sockaddr) == 16 && sizeof(sockaddr_in) == 16);
static_assert(sizeof(ip_mreq) == 8);

int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);
SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
int connect(SOCKET s, const sockaddr* name, int namelen);
int send(SOCKET s, const char* buf, int len, int flags);
int ioctlsocket(SOCKET s, LONG cmd, ULONG* argp);
// Dotted decimal as Windows reads it: one to four parts, each decimal, octal
// (leading 0) or hexadecimal (0x); the last part fills the remaining bytes.
// INADDR_NONE for anything else, a null string included.
ULONG inet_addr(const char* cp);
USHORT htons(USHORT hostshort);
USHORT ntohs(USHORT netshort);
ULONG htonl(ULONG hostlong);
ULONG ntohl(ULONG netlong);

}  // namespace platform::winsock

using platform::winsock::SOCKET;
using platform::winsock::WSADATA;
using platform::winsock::in_addr;
using platform::winsock::sockaddr;
using platform::winsock::sockaddr_in;
using platform::winsock::ip_mreq;
using LPWSADATA = WSADATA*;
using SOCKADDR = sockaddr;
using SOCKADDR_IN = sockaddr_in;
using IN_ADDR = in_addr;
using IP_MREQ = ip_mreq;

using platform::winsock::WSAStartup;
using platform::winsock::WSACleanup;
using platform::winsock::WSAGetLastError;
using platform::winsock::WSASetLastError;
using platform::winsock::socket;
using platform::winsock::closesocket;
using platform::winsock::setsockopt;
using platform::winsock::getsockopt;
using platform::winsock::connect;
using platform::winsock::send;
using platform::winsock::ioctlsocket;
using platform::winsock::inet_addr;
using platform::winsock::htons;
using platform::winsock::ntohs;
using platform::winsock::htonl;
using platform::winsock::ntohl;

#define s_addr S_un.S_addr

#ifndef MAKEWORD
#define MAKEWORD(low, high) (static_cast<WORD>(static_cast<BYTE>(low) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))
#endif

#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

#define AF_UNSPEC 0
#define AF_INET 2
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define INADDR_ANY 0x00000000u
#define INADDR_LOOPBACK 0x7f000001u
#define INADDR_NONE 0xffffffffu

#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004
#define SO_BROADCAST 0x0020
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008

#define IP_MULTICAST_IF 9
#define IP_MULTICAST_TTL 10
#define IP_MULTICAST_LOOP 11
#define IP_ADD_MEMBERSHIP 12
#define IP_DROP_MEMBERSHIP 13

// IPPROTO_UDP level: a send larger than this many bytes goes out as datagrams
// of this size (the last one may be shorter); 0 turns it off.
#define UDP_SEND_MSG_SIZE 2

#define MSG_OOB 0x1
#define MSG_DONTROUTE 0x4

#define FIONBIO (static_cast<LONG>(0x8004667Eu))

namespace platform {
// Makes the next count WSAStartup calls fail with error (tests).
void FailWinsockStartup(int count, int error);
}  // namespace platform
