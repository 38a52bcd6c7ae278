// The card's tables behind the data control: IP PIDs and MACs, keys, IR
// codes, stream states, reception counters and the adapter list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/DebugOutput.h"
#include "tests/support/NuboTestSupport.h"

namespace nubo_test {
namespace {

using Mac = std::array<BYTE, 6>;

// Fixture for the table tests: one adapter playing a sample stream, and helpers that fill a zeroed
// record, make the call and hand back the result. GoogleTest builds a new fixture for each test,
// so each one opens its own card. Write returns the error code for the test to judge, whereas Read
// and State expect success themselves and return the record. What the calls report is compared in
// places with the NuboControl functions, which show the simulated card's state directly.
class DataTablesTest : public ::testing::Test {
 protected:
  CardSession card{{AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr)}};

  // The PID list and the MAC list share dwCount, so a call should pass one of them; given both,
  // the count of the MACs wins. Nothing here checks the lists against the size of the record's
  // arrays, so the caller must keep them short enough.
  LONG Write(DWORD command, const std::vector<DWORD>& pids = {}, const std::vector<Mac>& macs = {}, DWORD flag = 0) {
    IpTableRecord r{};
    r.dwCommand = command;
    r.dwListFlag = flag;
    if (!pids.empty()) {
      r.dwCount = static_cast<DWORD>(pids.size());
      std::copy(pids.begin(), pids.end(), r.adwPids);
    }
    if (!macs.empty()) {
      r.dwCount = static_cast<DWORD>(macs.size());
      for (size_t i = 0; i < macs.size(); ++i) std::memcpy(r.abMulticastMacs[i], macs[i].data(), 6);
    }
    return NuboAdapterPidsMacAddrSet(card.handle, &r, sizeof r);
  }
  // The mode goes in as well as out: with the MAC filter command a mode such as 63 is stored by
  // the read itself, while 0 only asks for the present one.
  IpTableRecord Read(DWORD command = kIpTableCommandPlain, BYTE mode = 0) {
    IpTableRecord r{};
    r.dwCommand = command;
    r.bMacFilterMode = mode;
    EXPECT_EQ(NuboAdapterPidsMacAddrGet(card.handle, &r, sizeof r), 0);
    return r;
  }
  // wPidCount goes in as the room for PIDs and comes back as the number the stream has, which can
  // be larger than the room.
  StreamStateRecord State(DWORD type, WORD capacity = 39) {
    StreamStateRecord r{};
    r.dwStreamType = type;
    r.wPidCount = capacity;
    EXPECT_EQ(NuboAdapterGetStreamState(card.handle, &r, sizeof r), 0);
    return r;
  }
};

TEST_F(DataTablesTest, IpTableCommandsChangeWhatAReadReports) {
  // A PID has 13 bits, so 0xE101 has to be stored without its top three and read back as 0x101.
  ASSERT_EQ(Write(kIpTableCommandAddPids, {0x0100, 0xE101, 0x0200}), 0);
  IpTableRecord r = Read();
  ASSERT_EQ(r.dwCount, 3u);
  EXPECT_EQ(std::vector<DWORD>(r.adwPids, r.adwPids + 3), (std::vector<DWORD>{0x100, 0x101, 0x200}));
  ASSERT_EQ(Write(kIpTableCommandDeletePids, {0x0100}), 0);
  EXPECT_EQ(NuboControlIpTable(0).pids, (std::vector<WORD>{0x101, 0x200}));
  EXPECT_EQ(State(kNuboStreamIp).wPidCount, 2);

  IpTableRecord unicast{};
  unicast.dwCommand = kIpTableCommandSetUnicastMac;
  const BYTE mac[6] = {0x00, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
  std::memcpy(unicast.abUnicastMac, mac, 6);
  ASSERT_EQ(NuboAdapterPidsMacAddrSet(card.handle, &unicast, sizeof unicast), 0);
  EXPECT_EQ(std::memcmp(Read().abUnicastMac, mac, 6), 0);
  // Resetting takes the address out of use, which shows in the flag and not in the bytes of the
  // address.
  ASSERT_EQ(Write(kIpTableCommandResetUnicastMac), 0);
  EXPECT_FALSE(NuboControlIpTable(0).bUnicastSet);

  const Mac a{0x01, 0x00, 0x5E, 0, 0, 1}, b{0x01, 0x00, 0x5E, 0, 0, 2};
  // The list flag tells adding from removing: 1 puts both groups in the table, then 0 takes the
  // first out and leaves the second.
  ASSERT_EQ(Write(kIpTableCommandMulticastMacs, {}, {a, b}, 1), 0);
  ASSERT_EQ(Write(kIpTableCommandMulticastMacs, {}, {a}, 0), 0);
  EXPECT_EQ(NuboControlIpTable(0).multicastMacs, std::vector<Mac>{b});

  EXPECT_EQ(Read(kIpTableCommandMacFilterMode).bMacFilterMode, 62);
  // This read changes the mode to 63, and the next one, which passes 0, shows that the change
  // lasts.
  EXPECT_EQ(Read(kIpTableCommandMacFilterMode, 63).bMacFilterMode, 63);
  EXPECT_EQ(Read(kIpTableCommandMacFilterMode).bMacFilterMode, 63);

  // Written with no list, the plain command empties the PID table.
  ASSERT_EQ(Write(kIpTableCommandPlain), 0);
  EXPECT_EQ(Read().dwCount, 0u);
}

TEST_F(DataTablesTest, IpTableRefusesBadCommandsAndOverflowWithoutChange) {
  ASSERT_EQ(Write(kIpTableCommandAddPids, {1, 2}), 0);
  std::vector<DWORD> many(32);
  // The values differ from each other and from the two PIDs already loaded, so the table overflows
  // by number and not because of duplicates.
  for (DWORD i = 0; i < many.size(); ++i) many[i] = 0x300 + i;
  EXPECT_EQ(Write(kIpTableCommandAddPids, many), kNuboErrorTableFull);  // 34 > 33
  EXPECT_EQ(Write(9), kNuboErrorInvalidArgument);
  IpTableRecord r{};
  r.dwCommand = kIpTableCommandAddPids;
  // Set in the record by hand, since the limit on the count itself is what is tested here, with no
  // list behind it.
  r.dwCount = 38;
  EXPECT_EQ(NuboAdapterPidsMacAddrSet(card.handle, &r, sizeof r), kNuboErrorInvalidArgument);
  r.dwCommand = kIpTableCommandMulticastMacs;
  r.dwCount = 1;
  // Only 0 and 1 are list flags. The count of 1 is a valid one, so the flag is the reason for the
  // refusal.
  r.dwListFlag = 2;
  EXPECT_EQ(NuboAdapterPidsMacAddrSet(card.handle, &r, sizeof r), kNuboErrorInvalidArgument);
  r = IpTableRecord{};
  // A command that is valid for writing is still refused when it is used to read.
  r.dwCommand = kIpTableCommandAddPids;
  EXPECT_EQ(NuboAdapterPidsMacAddrGet(card.handle, &r, sizeof r), kNuboErrorInvalidArgument);
  // Checked after every refusal above: the 32 PIDs that did not fit were turned down as a whole
  // and not added up to the limit.
  EXPECT_EQ(NuboControlIpTable(0).pids, (std::vector<WORD>{1, 2}));
}

TEST_F(DataTablesTest, IpPidsAreCountedWhileTheIpStreamRuns) {
  ASSERT_EQ(Write(kIpTableCommandAddPids, {kVideoPid}), 0);
  // Open first, then start: on a stream that is not open, starting is refused as not ready.
  ASSERT_EQ(card.OpenStreams(kNuboStreamIp), 0);
  ASSERT_EQ(card.Streaming(true, kNuboStreamIp), 0);
  const StreamStateRecord state = State(kNuboStreamIp);
  EXPECT_EQ(state.bOpen, 1);
  EXPECT_EQ(state.bRunning, 1);
  ASSERT_TRUE(WaitFor([&] {
    // Just the low half of the counter is read, which is enough for a wait that ends above ten
    // packets.
    const IpTableRecord r = Read();
    return r.adwCounter1[0] > 10;
  }));
}

// ip-datagrams.ts: 60 packets on PID 0x200, one datagram section each, to
// the unicast MAC 02:00:00:00:00:01, the multicast MAC 01:00:5e:00:00:01 and
// a stranger in turn. Counter 1 counts the packets, counter 2 the sections
// addressed to a MAC of the table: two of every three once both are set,
// none before.
TEST(IpCountersTest, TheCardCountsIpPacketsAndTheDatagramsForItsMacs) {
  NuboAdapterConfig adapter = AdapterPlaying("ip-datagrams.ts", NuboPacing::kBitRate);
  // 188 * 8 * 2000 is 3008000 bit/s, so the 60 packets of the file take 30 ms a pass and the waits
  // below stay short.
  adapter.transponders[0].dwBitRate = 188 * 8 * 2000;  // 2000 packets a second
  CardSession card({adapter});
  // The record is taken by value, so the call works on a copy and the caller's record stays as it
  // was.
  auto write = [&](IpTableRecord r) { return NuboAdapterPidsMacAddrSet(card.handle, &r, sizeof r); };
  auto counters = [&] {
    IpTableRecord r{};
    EXPECT_EQ(NuboAdapterPidsMacAddrGet(card.handle, &r, sizeof r), 0);
    // Each counter is split over two DWORDs, the low one first. The high half is widened before
    // the shift, since shifting a 32-bit value by 32 is undefined.
    return std::pair<ULONGLONG, ULONGLONG>{r.adwCounter1[0] | (ULONGLONG{r.adwCounter1[1]} << 32),
                                           r.adwCounter2[0] | (ULONGLONG{r.adwCounter2[1]} << 32)};
  };
  ASSERT_EQ(card.OpenStreams(kNuboStreamIp), 0);
  IpTableRecord pids{};
  pids.dwCommand = kIpTableCommandAddPids;
  pids.dwCount = 1;
  pids.adwPids[0] = 0x200;
  ASSERT_EQ(write(pids), 0);
  ASSERT_EQ(card.Streaming(true, kNuboStreamIp), 0);
  ASSERT_TRUE(WaitFor([&] { return counters().first >= 30; }));
  EXPECT_EQ(counters().second, 0u) << "no MAC in the table yet";

  // The stream is stopped while the addresses are entered, so that the counters read into before
  // do not move and what is counted later falls under the complete table.
  ASSERT_EQ(card.Streaming(false, kNuboStreamIp), 0);
  IpTableRecord unicast{};
  unicast.dwCommand = kIpTableCommandSetUnicastMac;
  const BYTE mac[6] = {0x02, 0, 0, 0, 0, 0x01};
  std::memcpy(unicast.abUnicastMac, mac, 6);
  ASSERT_EQ(write(unicast), 0);
  IpTableRecord multicast{};
  multicast.dwCommand = kIpTableCommandMulticastMacs;
  multicast.dwListFlag = 1;
  multicast.dwCount = 1;
  const BYTE group[6] = {0x01, 0x00, 0x5E, 0, 0, 0x01};
  std::memcpy(multicast.abMulticastMacs[0], group, 6);
  ASSERT_EQ(write(multicast), 0);
  const auto before = counters();
  ASSERT_EQ(card.Streaming(true, kNuboStreamIp), 0);
  // 300 packets are five passes of the file, enough to tell a share of two thirds from chance.
  ASSERT_TRUE(WaitFor([&] { return counters().first >= before.first + 300; }));
  ASSERT_EQ(card.Streaming(false, kNuboStreamIp), 0);
  const auto after = counters();
  const ULONGLONG packets = after.first - before.first, matched = after.second - before.second;
  // The run can stop in the middle of a group of three, so one section either way is allowed. With
  // 301 packets the division gives 200, while the true number is 200 or 201.
  EXPECT_GE(matched, packets * 2 / 3 - 1);
  EXPECT_LE(matched, packets * 2 / 3 + 1);
  EXPECT_EQ(NuboControlIpTable(0).ullCounter1, after.first);
  EXPECT_EQ(NuboControlIpTable(0).ullCounter2, after.second);
  // Stopped, the IP stream counts nothing more.
  EXPECT_EQ(counters(), after);
}

TEST_F(DataTablesTest, KeysAreLoadedListedAndDeleted) {
  const BYTE key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const BYTE zero[8] = {};
  ASSERT_EQ(NuboAdapterSetFixKey(card.handle, key, 8), 0);
  for (BYTE type = 1; type <= 4; ++type) {
    // Each key gets a PID that matches its type, 0x101 to 0x104, so that the entries can be told
    // apart in the list.
    PidKeyRecord r{static_cast<WORD>(0x100 + type), type, 0, {}};
    std::memcpy(r.abKey, key, 8);
    ASSERT_EQ(NuboAdapterSetPIDFixedKey(card.handle, &r, sizeof r), 0);
  }
  KeyListRecord list{};
  // Room for eight goes in and the number of keys loaded, four, comes back. The key of the adapter
  // is not among them; it has a flag of its own.
  list.wCount = 8;
  ASSERT_EQ(NuboAdapterGetPIDFixedKey(card.handle, &list, sizeof list), 0);
  EXPECT_EQ(list.wCount, 4);
  EXPECT_EQ(list.bAdapterKeyLoaded, 1);
  EXPECT_EQ(list.aEntries[3].wPid, 0x104);
  EXPECT_EQ(list.aEntries[3].bKeyType, 4);

  const PidKeyDeleteRecord del{0x101, 1, 0};
  ASSERT_EQ(NuboAdapterDelPIDFixedKey(card.handle, &del, sizeof del), 0);
  PidKeyRecord cleared{0x104, 4, 0, {}};  // an all-zero key takes the key back
  ASSERT_EQ(NuboAdapterSetPIDFixedKey(card.handle, &cleared, sizeof cleared), 0);
  ASSERT_EQ(NuboAdapterSetFixKey(card.handle, zero, 8), 0);
  NuboKeyState keys = NuboControlKeys(0);
  EXPECT_FALSE(keys.bAdapterKeyLoaded);
  // Of the four keys those on 0x102 and 0x103 are left, and the list has closed up over the
  // deleted first entry.
  ASSERT_EQ(keys.pidKeys.size(), 2u);
  EXPECT_EQ(keys.pidKeys[0].wPid, 0x102);
  EXPECT_EQ(keys.pidKeys[0].key[7], 8);

  // Needs no record: this call removes the keys of all PIDs at once.
  ASSERT_EQ(NuboAdapterDelFixedKey(card.handle, nullptr, 0), 0);
  EXPECT_TRUE(NuboControlKeys(0).pidKeys.empty());
}

TEST_F(DataTablesTest, KeyTableRefusesBadTypesAndANinthKey) {
  PidKeyRecord r{0x100, 1, 0, {9, 9, 9, 9, 9, 9, 9, 9}};
  // The valid types are 1 to 4, so these are the nearest values on either side.
  for (BYTE type : {BYTE{0}, BYTE{5}}) {
    r.bKeyType = type;
    EXPECT_EQ(NuboAdapterSetPIDFixedKey(card.handle, &r, sizeof r), kNuboErrorInvalidArgument);
  }
  // The type is made valid again first, so that the PID alone can cause the refusal: 0x2000 is one
  // more than 13 bits can hold.
  r.bKeyType = 2;
  r.wPid = 0x2000;
  EXPECT_EQ(NuboAdapterSetPIDFixedKey(card.handle, &r, sizeof r), kNuboErrorInvalidArgument);
  // Eight keys fill the table, which also shows that the refused ones above took up no slot.
  for (WORD pid = 0; pid < 8; ++pid) {
    r.wPid = pid;
    ASSERT_EQ(NuboAdapterSetPIDFixedKey(card.handle, &r, sizeof r), 0);
  }
  r.wPid = 8;
  EXPECT_EQ(NuboAdapterSetPIDFixedKey(card.handle, &r, sizeof r), kNuboErrorTableFull);
  r.wPid = 7;  // replacing a loaded key needs no new slot
  EXPECT_EQ(NuboAdapterSetPIDFixedKey(card.handle, &r, sizeof r), 0);
  KeyListRecord list{};
  // The table holds eight keys, but the caller has room for three: three are reported and the
  // fourth entry stays untouched.
  list.wCount = 3;
  ASSERT_EQ(NuboAdapterGetPIDFixedKey(card.handle, &list, sizeof list), 0);
  EXPECT_EQ(list.wCount, 3);
  EXPECT_EQ(list.aEntries[3].wPid, 0);
}

TEST_F(DataTablesTest, IrCodesAreHandedOutAtMostAsManyAsAsked) {
  // Six codes are read in requests of up to four, so the second read brings the remaining two and
  // leaves the rest of its record at 0. An empty queue is a success with a count of 0, not an
  // error.
  ASSERT_EQ(NuboControlPushIrCodes(0, {11, 12, 13, 14, 15, 16}), 0);
  IrDataRecord r{};
  r.wCount = 4;
  ASSERT_EQ(NuboAdapterGetIRData(card.handle, &r, sizeof r), 0);
  EXPECT_EQ(r.wCount, 4);
  EXPECT_EQ(r.awCodes[3], 14);
  r = IrDataRecord{{}, 4};
  ASSERT_EQ(NuboAdapterGetIRData(card.handle, &r, sizeof r), 0);
  EXPECT_EQ(r.wCount, 2);
  EXPECT_EQ(r.awCodes[1], 16);
  EXPECT_EQ(r.awCodes[2], 0);
  r = IrDataRecord{{}, 1};
  ASSERT_EQ(NuboAdapterGetIRData(card.handle, &r, sizeof r), 0);
  EXPECT_EQ(r.wCount, 0);
  // A request must be for one to four codes; these are the values next to that range.
  for (WORD wanted : {WORD{0}, WORD{5}}) {
    r = IrDataRecord{{}, wanted};
    EXPECT_EQ(NuboAdapterGetIRData(card.handle, &r, sizeof r), kNuboErrorInvalidArgument);
  }
}

TEST_F(DataTablesTest, StreamStatesReportOpenRunningAndAsManyPidsAsThereIsRoom) {
  StreamStateRecord ts = State(kNuboStreamTs);
  EXPECT_EQ(ts.bOpen, 0);
  RingQueueHeader* ring = nullptr;
  // The stream has not been opened yet, so the queue has no address to give and streaming cannot
  // start. Both report not ready, which differs from the invalid argument for an unknown queue
  // number below.
  EXPECT_EQ(NuboAdapterGetRing3QueueAddr(card.handle, kNuboRingQueueTs, &ring), kNuboErrorNotReady);
  EXPECT_EQ(card.Streaming(true), kNuboErrorNotReady);
  card.StartTs({1, 2, 3, 4, 5});
  // There is room for two PIDs while five are set. The count still says five, so a caller can see
  // that the list was cut short.
  ts = State(kNuboStreamTs, 2);
  EXPECT_EQ(ts.bOpen, 1);
  EXPECT_EQ(ts.bRunning, 1);
  EXPECT_EQ(ts.wPidCount, 5);
  EXPECT_EQ(ts.awPids[1], 2);
  EXPECT_EQ(ts.awPids[2], 0) << "nothing beyond the caller's room";
  EXPECT_EQ(NuboAdapterGetRing3QueueAddr(card.handle, 11, &ring), kNuboErrorInvalidArgument);

  StreamRecord video{};
  video.dwStreamType = kNuboStreamVideo;
  video.dwPid0 = 0x100;
  // The unused PID fields are given the null PID, which is why the stream reports one PID and not
  // four.
  video.dwPid1 = video.dwPid2 = video.dwPid3 = kNullPid;
  ASSERT_EQ(NuboAdapterOpenStreams(card.handle, &video, sizeof video), 0);
  const StreamStateRecord v = State(kNuboStreamVideo, 1);
  EXPECT_EQ(v.bOpen, 1);
  EXPECT_EQ(v.wPidCount, 1);
  EXPECT_EQ(v.awPids[0], 0x100);
  EXPECT_EQ(State(kNuboStreamAudio).bOpen, 0);

  StreamStateRecord bad{};
  bad.dwStreamType = 3;
  EXPECT_EQ(NuboAdapterGetStreamState(card.handle, &bad, sizeof bad), kNuboErrorInvalidArgument);
  ASSERT_EQ(card.CloseStreams(), 0);
  EXPECT_TRUE(NuboControlPidMask(0).empty()) << "closing the stream releases its mask";
}

TEST_F(DataTablesTest, ReceptionCountersGrowWhilePacketsFlow) {
  card.StartTs({kVideoPid});
  DataReceptionRecord first{};
  ASSERT_EQ(NuboAdapterGetDataReceptionNumber(card.handle, &first, sizeof first), 0);
  DataReceptionRecord later{};
  // The counters grow while the stream plays, so the test waits for more than 50 further packets
  // instead of for a fixed time.
  ASSERT_TRUE(WaitFor([&] {
    EXPECT_EQ(NuboAdapterGetDataReceptionNumber(card.handle, &later, sizeof later), 0);
    return later.aullCounters[4] > first.aullCounters[4] + 50;
  }));
  // Only the video PID passes the mask. Counter 0 includes the packets of the other PIDs and must
  // be ahead of counter 4, which counts those let through.
  EXPECT_GT(later.aullCounters[0], later.aullCounters[4]) << "more packets received than the mask passes";
  EXPECT_EQ(later.aullCounters[1], 0u);
}

TEST(AdapterInfoTest, TheListHasOneEntryPerAdapterAsFarAsTheBufferGoes) {
  NuboAdapterConfig second = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr);
  second.name = "second";
  second.hwMac = {2, 0, 0, 0, 0, 9};
  second.dwCaType = 4;
  second.dwCaValue = 2;
  // The last argument opens adapter 1, so the MAC and CA values read below must be those of the
  // second configuration.
  CardSession card({AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr), second}, 1);
  std::vector<AdapterListEntry> list(3);
  DWORD count = 0;
  ASSERT_EQ(NuboGetListOfAvailAdapters(list.data(), 3 * sizeof(AdapterListEntry), &count, 0), 0);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(list[1].szName, "second");
  EXPECT_EQ(list[1].dwAdapterNumber, 1u);
  EXPECT_EQ(list[1].abHwMac[5], 9);
  // 416 bytes hold one entry but not two. The call still succeeds, and the count is the number of
  // entries written, not the number of adapters.
  ASSERT_EQ(NuboGetListOfAvailAdapters(list.data(), 416, &count, 0), 0);
  EXPECT_EQ(count, 1u);

  BYTE mac[6] = {};
  ASSERT_EQ(NuboAdapterGetHwMacAddr(card.handle, mac, 6), 0);
  EXPECT_EQ(mac[5], 9);
  CaCapabilityRecord ca{};
  ASSERT_EQ(NuboAdapterGetCACapability(card.handle, &ca, sizeof ca), 0);
  EXPECT_EQ(ca.dwCaType, 4u);
  EXPECT_EQ(ca.dwValue, 2u);
}

// Reads the adapter's IR codes, as many at a time as it has, until `count`
// have come or the bound ran out; the first `count` of them.
std::vector<WORD> ReadIrCodes(LONG handle, size_t count) {
  std::vector<WORD> got;
  // The result of the wait is not looked at. After an error or a timeout the list is simply too
  // short, and the caller's comparison fails.
  WaitFor([&] {
    IrDataRecord r{{}, 4};
    if (NuboAdapterGetIRData(handle, &r, sizeof r) != 0) return true;
    got.insert(got.end(), r.awCodes, r.awCodes + r.wCount);
    return got.size() >= count;
  });
  // The last read can bring more than was asked for: with three wanted, four may come. The surplus
  // is dropped here but has already left the card's queue, so a later call does not see it.
  if (got.size() > count) got.resize(count);
  return got;
}

// The configured schedule: each code once its time since the session began
// has come, in the order of the times, whatever the order written.
TEST(IrScheduleTest, CodesComeAtTheirTimesInOrder) {
  NuboAdapterConfig adapter = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr);
  // The order written is not the order of the times. 0x0C01 and 0x0C02 are both due at 0 and must
  // keep the order they were written in, ahead of 0x0C03 at 30 ms.
  adapter.irSchedule = {{30, 0x0C03}, {0, 0x0C01}, {0, 0x0C02}, {600000, 0x0CFF}};
  CardSession card{{adapter}};
  EXPECT_EQ(ReadIrCodes(card.handle, 3), (std::vector<WORD>{0x0C01, 0x0C02, 0x0C03}));
  IrDataRecord r{{}, 4};
  ASSERT_EQ(NuboAdapterGetIRData(card.handle, &r, sizeof r), 0);
  EXPECT_EQ(r.wCount, 0) << "the code of the tenth minute is not due";
}

// With a repeat the schedule starts again; a receiver nobody reads fills,
// drops what comes next and says so once.
TEST(IrScheduleTest, ARepeatedScheduleGoesOnAndAFullQueueDrops) {
  NuboAdapterConfig adapter = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr);
  // A round is 2 ms long with codes at 0 and 1, so a new code comes about every millisecond and
  // the two values alternate without end.
  adapter.irSchedule = {{0, 0x10}, {1, 0x11}};
  adapter.dwIrRepeatMs = 2;
  // Set up before the session, so that no message about a full queue can be missed.
  platform::DebugOutputCapture debug;
  CardSession card{{adapter}};
  EXPECT_EQ(ReadIrCodes(card.handle, 6), (std::vector<WORD>{0x10, 0x11, 0x10, 0x11, 0x10, 0x11}));
  // Nobody reads during this wait, so the codes pile up until the queue is full and the card
  // reports it.
  ASSERT_TRUE(WaitFor([&] { return debug.Contains("IR codes wait unread"); }));
  EXPECT_EQ(debug.Lines().size(), 1u);
  const std::vector<WORD> queued = ReadIrCodes(card.handle, 256);
  ASSERT_EQ(queued.size(), 256u);
  // The codes alternate, so a code lost in between would leave two equal neighbours. Only the
  // first 256 are looked at, because the gap left by the dropped codes comes after those already
  // waiting.
  for (size_t i = 1; i < queued.size(); ++i) ASSERT_NE(queued[i], queued[i - 1]) << "no code lost inside the queue";
}

// A repeat must leave room for the whole schedule.
TEST(IrScheduleTest, ARepeatShorterThanTheScheduleIsRefused) {
  NuboAdapterConfig adapter = AdapterPlaying("mpeg2-mp2.ts", NuboPacing::kPcr);
  adapter.irSchedule = {{0, 1}, {100, 2}};
  // Equal to the time of the last code, which is still too early: the repeat would start a new
  // round at the moment that code is due. 101 would be the first value to satisfy the rule in the
  // message.
  adapter.dwIrRepeatMs = 100;
  std::string error;
  EXPECT_EQ(NuboControlConfigure({adapter}, &error), kNuboErrorInvalidArgument);
  EXPECT_EQ(error, "adapters[0]: irRepeatMs must be 0 or later than the last code's atMs (100)");
  NuboControlReset();
}

}  // namespace
}  // namespace nubo_test
