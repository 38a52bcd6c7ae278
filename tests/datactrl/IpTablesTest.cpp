// The IP tables against the simulated card: the IP stream opened, started,
// stopped and closed as its PID list fills and empties; PID, MAC and counter
// exchanges and their bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>

#include "include/AVSrcResultCodes.h"
#include "tests/datactrl/DataControlHost.h"

namespace {

// Drives the IP calls of the data control and checks them twice: by what they return and by the
// table the simulated card holds afterwards. Adding PIDs opens and starts the IP stream, and
// deleting the last one stops and closes it, so the order of adds and deletes within a test
// matters. The helpers build PID ranges and MAC lists and read the stream state. Driver refusals
// are armed by function name, result and number of calls, and a handle of -1 stands for no
// adapter.
struct IpStreamState {
  LONG open = -1, running = -1, count = 0;
};

// The count goes in as the room in the PID array and comes back as the number of PIDs, so it must
// be 33 before the call.
IpStreamState StateOf(DataControlHost& host) {
  IpStreamState s;
  LONG pids[33];
  s.count = 33;
  EXPECT_EQ(host.GetIpStreamState(&s.open, &s.running, &s.count, pids), S_OK);
  return s;
}

std::vector<LONG> Pids(LONG first, int count) {
  std::vector<LONG> pids(static_cast<size_t>(count));
  std::iota(pids.begin(), pids.end(), first);
  return pids;
}

// A MacAddressList with room for n addresses, each filled with its index.
std::vector<BYTE> MacList(LONG n, LONG count) {
  // The list is a 4-byte count followed by 6-byte addresses. With n = 2 that is 16 bytes: address
  // 0 at offset 4, filled with 0x10, and address 1 at offset 10, filled with 0x11. The count is
  // passed separately so that it can disagree with the room.
  std::vector<BYTE> bytes(sizeof(LONG) + 6 * static_cast<size_t>(n));
  std::memcpy(bytes.data(), &count, sizeof count);
  for (LONG i = 0; i < n; ++i) std::memset(bytes.data() + 4 + 6 * i, 0x10 + i, 6);
  return bytes;
}
MacAddressList* AsList(std::vector<BYTE>& bytes) { return reinterpret_cast<MacAddressList*>(bytes.data()); }

TEST(IpTables, TheStreamFollowsItsPidList) {
  DataControlHost host;
  LONG max = 0;
  EXPECT_EQ(host.GetMaxIpPidCount(&max), S_OK);
  EXPECT_EQ(max, 33);
  std::vector<LONG> thirtyFour = Pids(0x300, 34);
  // One PID more than the maximum of 33 is refused as a whole, yet the stream is open afterwards
  // and not running.
  EXPECT_EQ(host.AddIpPids(34, thirtyFour.data()), E_FAIL);
  IpStreamState s = StateOf(host);
  EXPECT_EQ(s.open, 1) << "opened before the list was looked at";
  EXPECT_EQ(s.running, 0);

  // The top three bits of 0xE101 are dropped, which leaves 0x101; that is also the value the later
  // delete has to name.
  LONG pids[2] = {0xE101, 0x102};
  ASSERT_EQ(host.AddIpPids(2, pids), S_OK);
  s = StateOf(host);
  EXPECT_EQ(s.running, 1);
  EXPECT_EQ(NuboControlIpTable(0).pids, (std::vector<WORD>{0x101, 0x102})) << "the low 13 bits";
  LONG count = 33, listed[33];
  ASSERT_EQ(host.GetIpPids(&count, listed), S_OK);
  EXPECT_EQ(count, 2);

  LONG first = 0x101;
  ASSERT_EQ(host.DeleteIpPids(1, &first), S_OK);
  EXPECT_EQ(StateOf(host).running, 1) << "a PID is left";
  LONG second = 0x102;
  ASSERT_EQ(host.DeleteIpPids(1, &second), S_OK);
  s = StateOf(host);
  EXPECT_EQ(s.running, 0);
  EXPECT_EQ(s.open, 0) << "the last PID stops and closes the stream";
}

TEST(IpTables, DeletingMoreThan33DeletesTheFirst33AndFails) {
  DataControlHost host;
  std::vector<LONG> pids = Pids(0x400, 33);
  ASSERT_EQ(host.AddIpPids(33, pids.data()), S_OK);
  // The range runs from 0x400 to 0x427. Its first 33 entries, 0x400 to 0x420, are exactly the PIDs
  // in the table, so the table ends up empty although the call fails.
  std::vector<LONG> forty = Pids(0x400, 40);
  EXPECT_EQ(host.DeleteIpPids(40, forty.data()), E_FAIL);
  EXPECT_TRUE(NuboControlIpTable(0).pids.empty());
  EXPECT_EQ(host.DeleteIpPids(0, forty.data()), E_FAIL);
  EXPECT_EQ(host.DeleteIpPids(1, nullptr), E_POINTER);
}

TEST(IpTables, PurgeEmptiesTheTableAndStopsAtARefusedDelete) {
  DataControlHost host;
  std::vector<LONG> pids = Pids(0x500, 5);
  ASSERT_EQ(host.AddIpPids(5, pids.data()), S_OK);
  EXPECT_EQ(host.PurgeIpPids(), S_OK);
  EXPECT_TRUE(NuboControlIpTable(0).pids.empty());
  EXPECT_EQ(host.PurgeIpPids(), S_OK) << "an empty table: one read";

  ASSERT_EQ(host.AddIpPids(5, pids.data()), S_OK);
  // The purge deletes through this driver call, so a lasting refusal has to end it with an error
  // instead of repeating the delete forever.
  ASSERT_EQ(NuboControlFailCall("NuboAdapterPidsMacAddrSet", 5, -1), 0);  // every delete refused
  EXPECT_EQ(host.PurgeIpPids(), E_FAIL);
  // Zero calls left to refuse lifts the refusal.
  NuboControlFailCall("NuboAdapterPidsMacAddrSet", 0, 0);
}

// The card plays ip-datagrams.ts: on PID 0x200, one datagram section a
// packet, to 02:00:00:00:00:01, 01:00:5e:00:00:01 and a stranger in turn. The
// counters are the card's: packets on the IP PIDs, and the datagrams for the
// unicast MAC among them, one in three.
TEST(IpTables, PidTableAndCountersComeFromAPlainRead) {
  DataControlHost host;
  NuboAdapterConfig card;
  NuboTransponderConfig ipData;
  ipData.dwFrequencyKHz = 11778000;
  ipData.stream = "ip-datagrams.ts";
  ipData.pacing = NuboPacing::kBitRate;
  ipData.dwBitRate = 188 * 8 * 2000;  // 2000 packets a second
  card.transponders.push_back(ipData);
  std::string error;
  ASSERT_EQ(NuboControlConfigure({card}, &error), 0) << error;
  DWORD number = 0;
  // The host opened its adapter before this configuration was applied, so the stream is opened
  // again and the handle fetched anew for the calls below.
  ASSERT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboAdapterGetHandle(0, &host.handle), 0);

  std::vector<LONG> pids = Pids(0x200, 3);
  ASSERT_EQ(host.AddIpPids(3, pids.data()), S_OK);
  LONG count = 0, table[33];
  ASSERT_EQ(host.GetIpPidTable(&count, table), S_OK);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(table[2], 0x202);
  EXPECT_EQ(host.GetIpPidTable(&count, nullptr), E_POINTER);

  // Adding the PIDs started the stream. It is stopped so that the counters stand still while the
  // starting values are taken.
  ASSERT_EQ(host.SetStreaming(kNuboStreamIp, false, 1), 0);
  const BYTE mac[6] = {0x02, 0, 0, 0, 0, 0x01};
  ASSERT_EQ(host.SetUnicastMac(mac), S_OK);
  ULONG first[2] = {9, 9}, second[2] = {9, 9};
  ASSERT_EQ(host.GetIpTableCounters(first, second), S_OK);
  // The checks below use the growth from these values, so the counters need not start at zero.
  const ULONG packetsBefore = first[0], matchedBefore = second[0];
  ASSERT_EQ(host.SetStreaming(kNuboStreamIp, true, 1), 0);
  // The deadline keeps a stalled stream from hanging the test; the check for 300 packets then
  // fails instead.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (first[0] < packetsBefore + 300 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(host.GetIpTableCounters(first, second), S_OK);
  }
  // Stopped once more before the last read, so that the values read and the card's own counters
  // can be compared for equality.
  ASSERT_EQ(host.SetStreaming(kNuboStreamIp, false, 1), 0);
  ASSERT_EQ(host.GetIpTableCounters(first, second), S_OK);
  const NuboIpTableState state = NuboControlIpTable(0);
  EXPECT_EQ(first[0], static_cast<ULONG>(state.ullCounter1));
  EXPECT_EQ(first[1], 0u);
  EXPECT_EQ(second[0], static_cast<ULONG>(state.ullCounter2));
  const ULONG packets = first[0] - packetsBefore, matched = second[0] - matchedBefore;
  EXPECT_GE(packets, 300u);
  // The run may begin and end anywhere in the cycle of three addresses, hence the tolerance of
  // one: 300 packets allow 99 to 101 matches.
  EXPECT_GE(matched, packets / 3 - 1);
  EXPECT_LE(matched, packets / 3 + 1);

  // One refused read is enough. The 7s in the arrays must be overwritten by the values of the last
  // good read, even though the call returns E_FAIL.
  ASSERT_EQ(NuboControlFailCall("NuboAdapterPidsMacAddrGet", 5, 1), 0);
  ULONG again[2] = {7, 7}, again2[2] = {7, 7};
  EXPECT_EQ(host.GetIpTableCounters(again, again2), E_FAIL);
  EXPECT_EQ(again[0], first[0]) << "a failed read reports the cached values";
  EXPECT_EQ(again[1], first[1]);
  EXPECT_EQ(again2[0], second[0]);
}

TEST(IpTables, MulticastListsAreBoundedBothWays) {
  DataControlHost host;
  // The card reports one count for its PIDs and MACs; give it PIDs to count.
  // Opening the IP stream clears the table, so this comes first.
  std::vector<LONG> pids = Pids(0x700, 5);
  ASSERT_EQ(host.AddIpPids(5, pids.data()), S_OK);
  std::vector<BYTE> forty = MacList(40, 40);
  ASSERT_EQ(host.AddMulticastMacs(AsList(forty)), S_OK);
  EXPECT_EQ(NuboControlIpTable(0).multicastMacs.size(), 34u) << "at most 34 are sent";
  // The buffer has room for one address but its count is 0, and the count is what decides.
  std::vector<BYTE> none = MacList(1, 0);
  EXPECT_EQ(host.AddMulticastMacs(AsList(none)), E_FAIL);
  EXPECT_EQ(host.AddMulticastMacs(nullptr), E_POINTER);

  // The count passed in is the caller's room. The card reports five, so the limit of two comes
  // from this list.
  std::vector<BYTE> room2 = MacList(2, 2);
  ASSERT_EQ(host.GetMulticastMacs(AsList(room2)), S_OK);
  EXPECT_EQ(AsList(room2)->count, 2);
  EXPECT_EQ(room2[4], 0x10);
  EXPECT_EQ(room2[10], 0x11);

  // These are the same 34 addresses that were sent out of the forty, since the fill depends only
  // on the index.
  std::vector<BYTE> some = MacList(34, 34);
  ASSERT_EQ(host.DeleteMulticastMacs(AsList(some)), S_OK);
  EXPECT_TRUE(NuboControlIpTable(0).multicastMacs.empty());
}

TEST(IpTables, UnicastHardwareMacAndFilterMode) {
  DataControlHost host;
  const BYTE mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(host.SetUnicastMac(mac), S_OK);
  BYTE back[6] = {};
  ASSERT_EQ(host.GetUnicastMac(back), S_OK);
  EXPECT_EQ(std::memcmp(back, mac, 6), 0);
  ASSERT_EQ(host.ResetUnicastMac(), S_OK);
  EXPECT_FALSE(NuboControlIpTable(0).bUnicastSet);
  EXPECT_EQ(host.SetUnicastMac(nullptr), E_POINTER);

  BYTE hw[6] = {};
  ASSERT_EQ(host.GetHardwareMac(hw), S_OK);
  EXPECT_EQ(hw[0], 0x02);
  EXPECT_EQ(host.GetHardwareMac(nullptr), E_POINTER);

  // Mode 61 is refused and the code is also recorded as the last error; 63 is accepted and read
  // back.
  EXPECT_EQ(host.SetMacFilterMode(61), AVSRC_E_MAC_FILTER_MODE);
  EXPECT_EQ(host.lastError, AVSRC_E_MAC_FILTER_MODE);
  ASSERT_EQ(host.SetMacFilterMode(63), S_OK);
  LONG mode = 0;
  ASSERT_EQ(host.GetMacFilterMode(&mode), S_OK);
  EXPECT_EQ(mode, 63);
  ASSERT_EQ(NuboControlFailCall("NuboAdapterPidsMacAddrGet", 5, 1), 0);
  EXPECT_EQ(host.GetMacFilterMode(&mode), E_FAIL);
}

TEST(IpTables, NoAdapterFailsEveryExchange) {
  DataControlHost host;
  // The arguments below are valid, so the failures come from the missing adapter alone.
  host.handle = -1;
  LONG pid = 0x101, count = 33, list[33];
  EXPECT_EQ(host.AddIpPids(1, &pid), E_FAIL);
  EXPECT_EQ(host.GetIpPidTable(&count, list), E_FAIL);
  BYTE mac[6] = {};
  EXPECT_EQ(host.GetUnicastMac(mac), E_FAIL);
  EXPECT_EQ(host.ResetUnicastMac(), E_FAIL);
}

}  // namespace
