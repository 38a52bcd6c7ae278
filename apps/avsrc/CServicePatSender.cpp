/*
 * Announces a single programme to a multicast group by sending its PAT over UDP. Open prepares the
 * socket and builds the section once; each Send packs that same section into transport packets and
 * sends them. Open must have succeeded before Send is called.
 */
#include "apps/avsrc/CServicePatSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "apps/avsrc/ServiceTables.h"
#include "apps/avsrc/TableSections.h"

namespace avsrc {

namespace {
// The transport stream a single programme's PAT names: this group's own.
constexpr WORD kTransportStreamId = 1;
}  // namespace

CServicePatSender::~CServicePatSender() {
  if (socket_ >= 0) ::close(socket_);
}

StepResult CServicePatSender::Open(const std::string& group, WORD port, const std::string& interfaceAddress, int ttl,
                                   WORD programme, WORD pmtPid) {
  where_ = "sending the programme's PAT to " + group + ":" + std::to_string(port);
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return StepResult::Check(ResultFromErrno(errno), where_);
  // Without an interface address the system's routing picks the interface the datagrams leave by.
  if (!interfaceAddress.empty()) {
    in_addr from{};
    ::inet_pton(AF_INET, interfaceAddress.c_str(), &from);
    if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from) != 0)
      return StepResult::Check(ResultFromErrno(errno), where_ + " from " + interfaceAddress);
  }
  if (::setsockopt(socket_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
    return StepResult::Check(ResultFromErrno(errno), where_);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, group.c_str(), &to.sin_addr);
  // Connecting a UDP socket sends nothing; it fixes the destination, so that Send needs no
  // address.
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return StepResult::Check(ResultFromErrno(errno), where_);
  // The section lists one programme and stays the same for this object's life, so only the packet
  // headers differ between sends.
  section_ = PatSection(kTransportStreamId, 0, {{programme, pmtPid}});
  return {};
}

StepResult CServicePatSender::Send() {
  std::string packets;
  // The counter is passed by address and kept in the object, so it runs on from one datagram to
  // the next; starting again at each call would look like lost or repeated packets to a receiver.
  AppendSectionPackets(kPatPid, section_, &continuity_, &packets);
  if (::send(socket_, packets.data(), packets.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(packets.size()))
    return StepResult::Check(ResultFromErrno(errno), where_);
  return {};
}

}  // namespace avsrc
