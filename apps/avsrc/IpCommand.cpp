/*
 * Changes the IP PIDs and MAC addresses of the chosen adapter as the command line asks, then reads
 * the settings back and prints them. Every requested change is attempted even after an earlier one
 * failed, and the failures are reported together before the readback. A failed change makes the
 * exit status a failure; a setting that cannot be read is printed as unavailable and leaves the
 * status alone.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"
#include "transport/TsPacket.h"

namespace avsrc {

namespace {

constexpr LONG kMaxIpPids = 33;
constexpr LONG kMaxMacs = 34;

// A MacAddressList with room for `count` addresses.
std::vector<BYTE> MacList(const std::vector<MacAddress>& macs, LONG room) {
  // The count is followed directly by six bytes for each address, so two addresses take
  // sizeof(LONG) + 12 bytes. Room for at least one is allocated even when none is asked for.
  std::vector<BYTE> buffer(sizeof(LONG) + 6 * static_cast<size_t>(room > 0 ? room : 1));
  auto* list = reinterpret_cast<MacAddressList*>(buffer.data());
  // With addresses given, count says how many there are; without any, it tells the filter how many
  // the buffer can take.
  list->count = macs.empty() ? room : static_cast<LONG>(macs.size());
  for (size_t i = 0; i < macs.size(); ++i) std::memcpy(buffer.data() + sizeof(LONG) + 6 * i, macs[i].data(), 6);
  return buffer;
}

std::string MacsText(const std::vector<MacAddress>& macs) {
  std::string text;
  for (const MacAddress& m : macs) text += (text.empty() ? "" : ", ") + FormatMac(m.data());
  return text;
}

// Traces the outcome, good or bad, and keeps it as a StepResult instead of returning early, so the
// changes that follow still run.
StepResult Change(HRESULT hr, const std::string& what) {
  TraceCall(what, hr);
  return StepResult::Check(hr, what);
}

}  // namespace

int RunIp(const CommandLine& c) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.SelectAdapter(c.adapter); r.Failed()) return ReportFailure(r);
  IVexlorMPEG2DataCtrl6* data = filter.Data();

  std::vector<StepResult> changes;
  // Purging comes first, so PIDs added by the same command line survive it.
  if (c.purgeIpPids) changes.push_back(Change(data->PurgeIpPids(), "purging the IP PIDs"));
// Adding before deleting: --add-pids X --delete-pids X leaves X deleted.
  if (!c.addIpPids.empty()) {
    // Copied because the call takes an array of LONG, while the command line holds narrower
    // values.
    std::vector<LONG> list(c.addIpPids.begin(), c.addIpPids.end());
    changes.push_back(Change(data->AddIpPids(static_cast<LONG>(list.size()), list.data()),
                             "adding the IP PIDs " + FormatPidList(c.addIpPids)));
  }
  if (!c.deleteIpPids.empty()) {
    std::vector<LONG> list(c.deleteIpPids.begin(), c.deleteIpPids.end());
    changes.push_back(Change(data->DeleteIpPids(static_cast<LONG>(list.size()), list.data()),
                             "deleting the IP PIDs " + FormatPidList(c.deleteIpPids)));
  }
  // The reset precedes the set; in the other order a command line with both would lose the new
  // address.
  if (c.resetUnicastMac) changes.push_back(Change(data->ResetUnicastMac(), "resetting the unicast MAC address"));
  if (c.unicastMac)
    changes.push_back(Change(data->SetUnicastMac(c.unicastMac->data()),
                             "setting the unicast MAC address " + FormatMac(c.unicastMac->data())));
  // Deleting before adding, the reverse of the PIDs above: an address named in both lists is added
  // last.
  if (!c.deleteMulticastMacs.empty()) {
    std::vector<BYTE> list = MacList(c.deleteMulticastMacs, static_cast<LONG>(c.deleteMulticastMacs.size()));
    changes.push_back(Change(data->DeleteMulticastMacs(reinterpret_cast<MacAddressList*>(list.data())),
                             "deleting the multicast MAC addresses " + MacsText(c.deleteMulticastMacs)));
  }
  if (!c.addMulticastMacs.empty()) {
    std::vector<BYTE> list = MacList(c.addMulticastMacs, static_cast<LONG>(c.addMulticastMacs.size()));
    changes.push_back(Change(data->AddMulticastMacs(reinterpret_cast<MacAddressList*>(list.data())),
                             "adding the multicast MAC addresses " + MacsText(c.addMulticastMacs)));
  }
  if (c.macFilterMode)
    changes.push_back(Change(data->SetMacFilterMode(*c.macFilterMode),
                             "setting the MAC filter mode " + std::to_string(*c.macFilterMode)));
  int status = 0;
  // Each failure gets its own line on standard error, and a later success does not clear the
  // status.
  for (const StepResult& r : changes)
    if (r.Failed()) status = ReportFailure(r);

  std::string text;
  LONG count = kMaxIpPids;
  LONG pids[kMaxIpPids] = {};
  if (SUCCEEDED(data->GetIpPids(&count, pids))) {
    std::vector<WORD> list;
    // count goes in as the array's room and comes back as the number found. It is checked against
    // the room again, so a larger answer cannot lead past the array.
    for (LONG i = 0; i < count && i < kMaxIpPids; ++i) list.push_back(static_cast<WORD>(pids[i] & kTsPidMask));
    text += "IP PIDs: " + (list.empty() ? std::string("none") : FormatPidList(list)) + "\n";
  } else {
    text += "IP PIDs: unavailable\n";
  }
  BYTE mac[6] = {};
  if (SUCCEEDED(data->GetUnicastMac(mac))) {
    // All zeros: none was set since the card's reset.
    const bool set = std::any_of(std::begin(mac), std::end(mac), [](BYTE b) { return b != 0; });
    text += "unicast MAC address: " + (set ? FormatMac(mac) : std::string("none")) + "\n";
  } else {
    text += "unicast MAC address: unavailable\n";
  }
  text += "hardware MAC address: " + (SUCCEEDED(data->GetHardwareMac(mac)) ? FormatMac(mac) : "unavailable") + "\n";
  // An empty list makes MacList put kMaxMacs in the count, as the room for the answer.
  std::vector<BYTE> room = MacList({}, kMaxMacs);
  auto* list = reinterpret_cast<MacAddressList*>(room.data());
  std::vector<MacAddress> macs;
  // The filter answers an empty list with a failure; that is no error here.
  if (SUCCEEDED(data->GetMulticastMacs(list)))
    for (LONG i = 0; i < list->count && i < kMaxMacs; ++i) {
      MacAddress m{};
      std::memcpy(m.data(), room.data() + sizeof(LONG) + 6 * static_cast<size_t>(i), 6);
      // The card's table keeps one count for its PIDs and its MAC addresses;
      // an address without the group bit is a PID's empty slot, no multicast address.
      if ((m[0] & 0x01) != 0) macs.push_back(m);
    }
  text += "multicast MAC addresses: " + (macs.empty() ? std::string("none") : MacsText(macs)) + "\n";
  LONG mode = 0;
  text += "MAC filter mode: " + (SUCCEEDED(data->GetMacFilterMode(&mode)) ? std::to_string(mode) : "unavailable") + "\n";
  ULONG first[2] = {};
  ULONG second[2] = {};
  if (SUCCEEDED(data->GetIpTableCounters(first, second))) {
    // Each counter comes as two 32-bit halves, the low one first: {5, 1} is 4294967296 + 5 =
    // 4294967301. The cast must come before the shift, since a 32-bit value cannot be shifted by
    // 32.
    const unsigned long long one = (static_cast<unsigned long long>(first[1]) << 32) | first[0];
    const unsigned long long two = (static_cast<unsigned long long>(second[1]) << 32) | second[0];
    text += "counters (the card's): " + std::to_string(one) + ", " + std::to_string(two) + "\n";
  } else {
    text += "counters: unavailable\n";
  }
  // Written in one go after the last query, with the same lines in the same order whichever reads
  // failed.
  std::fputs(text.c_str(), stdout);
  return status;
}

}  // namespace avsrc
