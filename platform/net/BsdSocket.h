// The BSD socket calls behind the Winsock subset, in terms that neither side's
// headers define: the one source that includes the system socket headers.
// Every call returns 0 or a Winsock error number (WinsockErrors.h). Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::bsd {

enum class SocketType { Stream, Datagram, Raw };

enum class SocketOption {
  ReuseAddress,
  Broadcast,
  SendBuffer,
  ReceiveBuffer,
  Type,  // reads back as the SocketType's value
  Error,  // reads back as a Winsock error number
  MulticastInterface,  // 4-byte IPv4 address, network order
  MulticastTtl,
  MulticastLoop,
  AddMembership,  // 8 bytes: group, then interface, both network order
  DropMembership,
  SendMessageSize,  // the kernel's UDP segmentation: one send, datagrams of this size
};

// Integer options take and give one 32-bit value; the address options their bytes.
constexpr std::size_t kOptionValueSize = 4;
constexpr std::size_t kMembershipSize = 8;

int OpenSocket(SocketType type, int protocol, int* fd);
int SetOption(int fd, SocketOption option, const void* value, std::size_t length);
// *length is the room in value on entry and the bytes written on return.
int GetOption(int fd, SocketOption option, void* value, std::size_t* length);
// Address and port in network order.
int Connect(int fd, std::uint32_t address, std::uint16_t port);
// Never raises SIGPIPE. outOfBand and dontRoute are the two send flags known here.
int Send(int fd, const void* bytes, std::size_t length, bool outOfBand, bool dontRoute, std::size_t* sent);
int SetNonBlocking(int fd, bool nonBlocking);
int Close(int fd);

}  // namespace platform::bsd
