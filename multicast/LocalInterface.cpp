/*
 * Walks the system's interface list once, comparing each IPv4 address that is up with the parsed
 * text and collecting them all for the message needed when none matches.
 */
#include "multicast/LocalInterface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

bool IsLocalInterfaceAddress(const std::string& text, std::string* problem) {
  in_addr wanted{};
  // Anything but four full decimal parts is refused here, so a host name or an empty text never
  // reaches the comparison.
  if (::inet_pton(AF_INET, text.c_str(), &wanted) != 1) {
    *problem = "'" + text + "' is not a dotted IPv4 address";
    return false;
  }
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) {
    *problem = std::string("the interfaces cannot be listed: ") + std::strerror(errno);
    return false;
  }
  bool found = false;
  std::string there;
  for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
    // ifa_addr can be null for an interface without an address, so it is tested before the family.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (address.s_addr == wanted.s_addr) found = true;
    char dotted[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, dotted, sizeof dotted);
    there += (there.empty() ? "" : ", ") + std::string(dotted) + " (" + i->ifa_name + ")";
  }
  ::freeifaddrs(interfaces);
  if (!found) *problem = "no interface of this machine that is up has " + text + "; there are " + (there.empty() ? "none" : there);
  return found;
}
