// PID selection against the simulated card: the data control runs in a small
// host that supplies an open adapter, a TS source of its own and a record of
// the data pins whose type it set.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <vector>

#include "tests/datactrl/DataControlHost.h"
#include "include/AVSrcResultCodes.h"
#include "driver/sim/NuboControl.h"

namespace {

// Counts up from first, so PidRange(0x200, 40) gives 0x200 to 0x227. The counter has the type of
// first, a WORD, and would wrap past 0xFFFF.
std::vector<LONG> PidRange(WORD first, int count) {
  std::vector<LONG> pids(static_cast<size_t>(count));
  std::iota(pids.begin(), pids.end(), first);
  return pids;
}

// Brings a PID list into the form the card's mask is compared in: WORDs in ascending order.
// Duplicates are kept, so a list with a repeated PID would not equal a mask that holds it once.
std::vector<WORD> AsMask(const std::vector<LONG>& pids) {
  std::vector<WORD> mask(pids.begin(), pids.end());
  std::sort(mask.begin(), mask.end());
  return mask;
}

TEST(PidSelection, AddPidsTakesAtMost39AndRoutesTheFirstFourNewOnes) {
  DataControlHost host;
  std::vector<LONG> forty = PidRange(0x200, 40);
  // A count outside the range is refused as a whole: neither the mask nor the map has taken a
  // single PID afterwards, not even the first 39 of the forty.
  EXPECT_EQ(host.AddPids(40, forty.data()), E_FAIL);
  EXPECT_EQ(host.AddPids(-1, forty.data()), E_FAIL);
  EXPECT_TRUE(NuboControlPidMask(0).empty());
  EXPECT_EQ(host.Buffers().Map().Count(), 0);

  std::vector<LONG> thirtyNine = PidRange(0x200, 39);
  ASSERT_EQ(host.AddPids(39, thirtyNine.data()), S_OK);
  // All 39 PIDs reach the card, but only 0x200 to 0x203 get a buffer, one each in buffers 0 to 3.
  // The mask and the map therefore differ in size, 39 against 4.
  EXPECT_EQ(NuboControlPidMask(0), AsMask(thirtyNine));
  for (LONG i = 0; i < 4; ++i) EXPECT_EQ(host.Buffers().Map().BufferFor(static_cast<WORD>(0x200 + i)), i);
  EXPECT_EQ(host.Buffers().Map().Count(), 4);
  EXPECT_EQ(host.source.DataPidCount(), 4);
  EXPECT_EQ(host.bits.load(), CDataControl::kTsStreamBit);
  // Every data pin with PIDs got the transport-stream type.
  for (LONG i = 0; i < 4; ++i) EXPECT_NE(std::find(host.typed.begin(), host.typed.end(), i), host.typed.end());

  // The automatic path counts 4 of its 39: 36 more do not fit.
  std::vector<LONG> more = PidRange(0x300, 36);
  // The sum is 4 + 36 = 40, one over the limit. The missing route for 0x300 shows that the refusal
  // leaves no part of the list behind.
  EXPECT_EQ(host.AddPids(36, more.data()), E_FAIL);
  EXPECT_EQ(host.Buffers().Map().Find(0x300), -1);

  // Deleting has to clear the mask of the 35 PIDs that never had a route as well as the four that
  // did.
  EXPECT_EQ(host.DeletePids(39, thirtyNine.data()), S_OK);
  EXPECT_TRUE(NuboControlPidMask(0).empty());
  EXPECT_EQ(host.Buffers().Map().Count(), 0);
  EXPECT_EQ(host.source.DataPidCount(), 0);
}

TEST(PidSelection, UsesTheLow16BitsOfEachElementAndSendsAtMost39) {
  DataControlHost host;
  // The upper half, 0x1234, is dropped and PID 0x0100 remains, both in the map and on the card.
  LONG element = 0x12340100;
  LONG count = 1;
  ASSERT_EQ(host.AddPidsToPin(&count, &element, 1), S_OK);
  EXPECT_EQ(host.Buffers().Map().BufferFor(0x0100), 1);
  EXPECT_EQ(NuboControlPidMask(0), (std::vector<WORD>{0x0100}));

  std::vector<LONG> fifty = PidRange(0x400, 50);
  // Too long a list is cut here, not refused as in AddPids: 0x400 to 0x426 are sent, the last 11
  // are left out and the result is still S_OK. With 0x0100 from before, the mask holds 40 PIDs, so
  // 39 limits one call and not the mask.
  ASSERT_EQ(host.UpdatePidMask(50, fifty.data(), true), S_OK);
  std::vector<LONG> expected = PidRange(0x400, 39);
  expected.push_back(0x0100);
  EXPECT_EQ(NuboControlPidMask(0), AsMask(expected));
}

TEST(PidSelection, DefaultPinGetsAndLosesItsPids) {
  DataControlHost host;
  std::vector<LONG> three = PidRange(0x500, 3);
  ASSERT_EQ(host.AddPidsToDefaultPin(3, three.data()), S_OK);
  for (LONG pid : three) EXPECT_EQ(host.Buffers().Map().BufferFor(static_cast<WORD>(pid)), 0);
  EXPECT_TRUE(host.Buffers().IsEnabled(0));
  // Needed before the count below, which an empty record would also satisfy with 0 == 0. Together
  // they say that pin 0 was typed at least once and no other pin was.
  EXPECT_FALSE(host.typed.empty());
  EXPECT_EQ(std::count(host.typed.begin(), host.typed.end(), 0), static_cast<ptrdiff_t>(host.typed.size()));
  ASSERT_EQ(host.DeletePidsFromDefaultPin(3, three.data()), S_OK);
  EXPECT_FALSE(host.Buffers().IsEnabled(0));
  EXPECT_TRUE(NuboControlPidMask(0).empty());
}

// PID 0x600 belongs to pin 2 when the list {0x600, 0x601} is given to pin 3. Routing ends at the
// first element, so 0x601 gets no buffer, yet both PIDs go to the card, the count stays 2 and the
// call succeeds.
TEST(PidSelection, APidAlreadyRoutedStopsTheRoutingButNotTheMask) {
  DataControlHost host;
  LONG first = 0x600;
  LONG count = 1;
  ASSERT_EQ(host.AddPidsToPin(&count, &first, 2), S_OK);
  LONG pids[] = {0x600, 0x601};
  count = 2;
  EXPECT_EQ(host.AddPidsToPin(&count, pids, 3), S_OK);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(host.Buffers().Map().Find(0x601), -1);
  EXPECT_EQ(NuboControlPidMask(0), (std::vector<WORD>{0x600, 0x601}));
}

TEST(PidSelection, BadArgumentsChangeNothing) {
  DataControlHost host;
  LONG pid = 0x700;
  LONG count = 1;
  LONG max = 0;
  struct Case {
    const char* call;
    HRESULT got;
    HRESULT expected;
  };
  // The calls run while the array is built, in the order written, so max is already filled when
  // the loop compares the results.
  const Case cases[] = {
      {"AddPidsToPin pin 4", host.AddPidsToPin(&count, &pid, 4), E_INVALIDARG},
      {"AddPidsToPin pin -1", host.AddPidsToPin(&count, &pid, -1), E_INVALIDARG},
      {"AddPidsToPin no count", host.AddPidsToPin(nullptr, &pid, 0), E_POINTER},
      {"AddPidsToPin no list", host.AddPidsToPin(&count, nullptr, 0), E_POINTER},
      {"DeletePidsFromPin pin 4", host.DeletePidsFromPin(1, &pid, 4), E_INVALIDARG},
      {"DeletePidsFromPin no list", host.DeletePidsFromPin(1, nullptr, 0), E_POINTER},
      {"AddPids no list", host.AddPids(1, nullptr), E_POINTER},
      {"DeletePids no list", host.DeletePids(1, nullptr), E_POINTER},
      {"GetMaxPidCount no out", host.GetMaxPidCount(nullptr), E_POINTER},
      {"GetMaxPidCount", host.GetMaxPidCount(&max), S_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.call;
  EXPECT_EQ(max, 39);
  // No refused call may have asked for the adapter: arguments are checked before anything is
  // opened.
  EXPECT_EQ(host.opens, 0);
  EXPECT_EQ(host.Buffers().Map().Count(), 0);
  EXPECT_TRUE(NuboControlPidMask(0).empty());
}

TEST(PidSelection, AFullMapIsKeptAsTheLastError) {
  DataControlHost host;
  std::vector<LONG> thirtyNine = PidRange(0xA00, 39);
  LONG count = 39;
  // Pin 1 takes all 39 entries of the map, so the next new PID fails whichever pin it is meant
  // for.
  ASSERT_EQ(host.AddPidsToPin(&count, thirtyNine.data(), 1), S_OK);
  ASSERT_EQ(host.lastError, S_OK);
  LONG one = 0xB00;
  count = 1;
  EXPECT_EQ(host.AddPidsToPin(&count, &one, 2), AVSRC_E_PID_MAP_FULL);
  EXPECT_EQ(host.lastError, AVSRC_E_PID_MAP_FULL);

  // Cleared so that the check after AddPids can only pass if that call records the error itself.
  host.lastError = S_OK;
  LONG pinPid = 0xA00;
  ASSERT_EQ(host.DeletePidsFromPin(1, &pinPid, 1), S_OK);  // one entry free for the automatic path
  std::vector<LONG> two = {0xB01, 0xB02};
  // 0xB01 takes the one free entry and 0xB02 finds none, so the call fails halfway and has to undo
  // its first step.
  EXPECT_EQ(host.AddPids(2, two.data()), AVSRC_E_PID_MAP_FULL);
  EXPECT_EQ(host.lastError, AVSRC_E_PID_MAP_FULL);
  EXPECT_EQ(host.Buffers().Map().Find(0xB01), -1) << "the PID added before the failing one is taken back";
}

// With no adapter there is no card mask to clear, so a removal succeeds without an open, while an
// add needs the card and passes on the open's error.
TEST(PidSelection, RemovingWithoutAnOpenAdapterOpensNoneAndSucceeds) {
  DataControlHost host;
  host.handle = -1;
  host.openResult = AVSRC_E_OPEN_ADAPTER;
  LONG pid = 0x700;
  EXPECT_EQ(host.UpdatePidMask(1, &pid, false), S_OK);
  EXPECT_EQ(host.DeletePids(1, &pid), S_OK);
  EXPECT_EQ(host.DeletePidsFromPin(1, &pid, 0), S_OK);
  EXPECT_EQ(host.opens, 0);
  // An add still opens on demand and reports why it could not.
  EXPECT_EQ(host.UpdatePidMask(1, &pid, true), AVSRC_E_OPEN_ADAPTER);
  EXPECT_EQ(host.opens, 1);
}

TEST(PidSelection, ARefusedMaskIsReportedAndUndoesOnlyTheAutomaticRoutes) {
  DataControlHost host;
  LONG pid = 0x800;
  // Two failures are set up, one for each add below. AddPids chose the route itself and takes it
  // back, while AddPidsToPin keeps the route to pin 1 that the caller asked for.
  ASSERT_EQ(NuboControlFailCall("NuboAdapterMaskPidSetExtra", kNuboErrorInvalidArgument, 2), 0);
  EXPECT_EQ(host.AddPids(1, &pid), AVSRC_E_PID_MASK);
  EXPECT_EQ(host.lastError, AVSRC_E_PID_MASK);
  EXPECT_EQ(host.Buffers().Map().Find(0x800), -1);
  LONG count = 1;
  EXPECT_EQ(host.AddPidsToPin(&count, &pid, 1), AVSRC_E_PID_MASK);
  EXPECT_EQ(host.Buffers().Map().BufferFor(0x800), 1);

  // Without an adapter the open's failure comes back unchanged.
  host.openResult = AVSRC_E_OPEN_ADAPTER;
  LONG other = 0x801;
  EXPECT_EQ(host.AddPids(1, &other), AVSRC_E_OPEN_ADAPTER);
  EXPECT_EQ(host.Buffers().Map().Find(0x801), -1);
  EXPECT_TRUE(NuboControlPidMask(0).empty());
}

// The count goes in as the caller's capacity and comes out as the number of PIDs written: with
// five on the stream, 2 gives 2 and 10 gives 5.
TEST(PidSelection, StreamStateReportsNoMoreThanTheCallerHasRoomFor) {
  DataControlHost host;
  std::vector<LONG> five = PidRange(0x900, 5);
  ASSERT_EQ(host.UpdatePidMask(5, five.data(), true), S_OK);
  struct Case {
    LONG capacity;
    LONG count;
  };
  for (const Case c : {Case{2, 2}, Case{10, 5}}) {
    LONG open = -1, running = -1, count = c.capacity;
    // The -1 filling marks untouched elements, so the one just past the reported count shows that
    // nothing was written beyond it.
    std::vector<LONG> pids(12, -1);
    ASSERT_EQ(host.GetTsStreamState(&open, &running, &count, pids.data()), S_OK);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(std::vector<LONG>(pids.begin(), pids.begin() + c.count), PidRange(0x900, static_cast<int>(c.count)));
    EXPECT_EQ(pids[static_cast<size_t>(c.count)], -1);
    EXPECT_EQ(open, 0);  // the host never opened the card's streams
  }
  // Each output is optional, and a caller may pass none of them just to learn whether the query
  // succeeds.
  EXPECT_EQ(host.GetTsStreamState(nullptr, nullptr, nullptr, nullptr), S_OK);

  // 45 PIDs on the stream and room for 50: the record carries 39, and the
  // count says so rather than the driver's 45.
  std::vector<LONG> forty = PidRange(0x905, 40);
  // One UpdatePidMask call sends at most 39 PIDs, so the forty go in two calls: 0x905 to 0x92B,
  // then 0x92C. With the five from before that makes 45.
  ASSERT_EQ(host.UpdatePidMask(39, forty.data(), true), S_OK);
  ASSERT_EQ(host.UpdatePidMask(1, forty.data() + 39, true), S_OK);
  ASSERT_EQ(NuboControlPidMask(0).size(), 45u);
  {
    LONG count = 50;
    std::vector<LONG> pids(50, -1);
    ASSERT_EQ(host.GetTsStreamState(nullptr, nullptr, &count, pids.data()), S_OK);
    EXPECT_EQ(count, 39);
    // Of the 50 elements 39 were written, which leaves 50 - 39 = 11 at -1.
    EXPECT_EQ(std::count(pids.begin(), pids.end(), -1), 11);
  }

  ASSERT_EQ(NuboControlFailCall("NuboAdapterGetStreamState", kNuboErrorNotReady, 1), 0);
  LONG open = -1, running = -1, count = 10;
  // A failed query still sets its outputs to zero, so the caller's -1 values and capacity of 10
  // cannot be mistaken for an answer.
  EXPECT_EQ(host.GetIpStreamState(&open, &running, &count, nullptr), E_FAIL);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(running, 0);
  EXPECT_EQ(count, 0);

  host.handle = -1;
  EXPECT_EQ(host.GetTsStreamState(nullptr, nullptr, nullptr, nullptr), E_FAIL);
}

// The callback is a plain function without a context argument, so its results have to go into
// globals.
std::atomic<int> g_callbackPackets{0};
std::atomic<ULONG> g_callbackPid{0};
LONG CountPacket(ULONG pid, const BYTE*) {
  ++g_callbackPackets;
  g_callbackPid = pid;
  return 0;
}

TEST(PidSelection, PacketCallbackSeesEveryDispatchedPacketUntilSwitchedOff) {
  DataControlHost host;
  BYTE packets[2 * 188] = {};
  for (int i = 0; i < 2; ++i) {
    packets[i * 188] = 0x47;
    // The PID is the low five bits of byte 1 followed by byte 2: 0x1F and 0x23 give 0x1F23. No pin
    // has this PID, so the callback does not depend on routing.
    packets[i * 188 + 1] = 0x1F;  // PID 0x1F23, beyond the 13 bits of nothing
    packets[i * 188 + 2] = 0x23;
  }
  ASSERT_EQ(host.SetTsCallback(&CountPacket), S_OK);
  host.source.Dispatch(packets, sizeof packets);
  EXPECT_EQ(g_callbackPackets.load(), 2);
  EXPECT_EQ(g_callbackPid.load(), 0x1F23u);
  ASSERT_EQ(host.SetTsCallback(nullptr), S_OK);
  host.source.Dispatch(packets, sizeof packets);
  // The total staying at 2 shows that the second Dispatch no longer reached the callback.
  EXPECT_EQ(g_callbackPackets.load(), 2);
}

TEST(PidSelection, DataPinTypesAreRefreshedOnlyOnceTheTsStreamIsInUse) {
  DataControlHost host;
  DWORD pid = 0xA00;
  LONG count = 1;
  // Goes straight to the buffers, past the control, so pin 3 has a PID while the TS stream bit is
  // still clear. The first refresh must then do nothing, and the second types pin 3 alone, once.
  ASSERT_EQ(host.Buffers().AddPinPids(&pid, &count, 3), S_OK);
  host.RefreshDataPinTypes();
  EXPECT_TRUE(host.typed.empty());
  host.bits.store(CDataControl::kTsStreamBit);
  host.RefreshDataPinTypes();
  EXPECT_EQ(host.typed, (std::vector<LONG>{3}));
}

}  // namespace
