// The PID map and the routing of packets to the four data pin buffers: map
// rules, wildcards, AddPinPids/RemovePinPids results and enabled flags.
#include <gtest/gtest.h>

#include <vector>

#include "include/AVSrcResultCodes.h"
#include "intake/CDataPinInBuffers.h"
#include "tests/intake/TsTestPackets.h"

namespace {

std::vector<DWORD> ListOf(const PidMap& map) {
  std::vector<DWORD> pids(PidMap::kCapacity);
  LONG count = PidMap::kCapacity;
  EXPECT_TRUE(map.List(&count, pids.data()));
  pids.resize(count);
  return pids;
}

TEST(PidMap, AddTakesTheLowestFreeEntryAndRefusesDuplicatesAndOverflow) {
  PidMap map;
  LONG entry = 99;
  EXPECT_EQ(map.Add(0x100, 1, &entry), S_OK);
  EXPECT_EQ(entry, 0);
  EXPECT_EQ(map.Add(0x101, 2, &entry), S_OK);
  EXPECT_EQ(entry, 1);
  EXPECT_EQ(map.Add(0x100, 3, &entry), AVSRC_S_PID_ALREADY_MAPPED);
  EXPECT_EQ(entry, -1);
  EXPECT_EQ(map.BufferFor(0x100), 1);  // the duplicate changed nothing

  EXPECT_EQ(map.Remove(0x100), 0);
  EXPECT_EQ(map.Remove(0x100), -1);
  EXPECT_EQ(map.Add(0x102, 0, &entry), S_OK);
  EXPECT_EQ(entry, 0);  // the freed entry is reused first
  EXPECT_EQ(ListOf(map), (std::vector<DWORD>{0x102, 0x101}));

  for (WORD pid = 0x200; map.Count() < PidMap::kCapacity; ++pid) ASSERT_EQ(map.Add(pid, 0, nullptr), S_OK);
  EXPECT_EQ(map.Add(0x300, 0, &entry), AVSRC_E_PID_MAP_FULL);
  EXPECT_EQ(entry, PidMap::kCapacity);
  EXPECT_EQ(map.Count(), PidMap::kCapacity);
}

TEST(PidMap, TheNullPidIsNeverFoundNorStored) {
  PidMap map;
  LONG entry = 0;
  EXPECT_EQ(map.Add(kNullPid, 1, &entry), AVSRC_S_PID_ALREADY_MAPPED);
  EXPECT_EQ(entry, -1);
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Remove(kNullPid), -1);
  EXPECT_EQ(map.BufferFor(kNullPid), -1);
  map.Add(PidMap::kWildcardPid, 3, nullptr);
  EXPECT_EQ(map.BufferFor(kNullPid), 3);  // null packets still reach a wildcard
}

TEST(PidMap, ListStopsAtTheRoomGiven) {
  PidMap map;
  for (WORD pid : {0x10, 0x11, 0x12}) map.Add(pid, 0, nullptr);
  DWORD pids[2] = {};
  LONG count = 2;
  EXPECT_FALSE(map.List(&count, pids));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(pids[1], 0x11u);
  count = 3;
  DWORD all[3];
  EXPECT_TRUE(map.List(&count, all));
  EXPECT_EQ(count, 3);
}

// Which buffer (or none) a packet lands in, for a map with exact entries and wildcards.
TEST(DataPinInBuffers, StorePacketRoutesExactPidsFirstThenTheFirstWildcard) {
  CDataPinInBuffers buffers;
  LONG one = 1;
  const DWORD exact[] = {0x0123};
  ASSERT_EQ(buffers.AddPinPids(exact, &one, 2), S_OK);

  const TsPacketBytes mapped = MakeTsPacket(0x0123, 1);
  const TsPacketBytes other = MakeTsPacket(0x0456, 2);
  EXPECT_TRUE(buffers.StorePacket(0x0123, mapped.data()));
  EXPECT_FALSE(buffers.StorePacket(0x0456, other.data()));
  EXPECT_EQ(buffers.Buffer(2)->Available(), 188u);

  // A wildcard for buffer 0 catches the rest; a second wildcard later in the map does not.
  const DWORD wildcard[] = {0x12342000};
  const DWORD wildcardAlt[] = {0x2001};
  one = 1;
  ASSERT_EQ(buffers.AddPinPids(wildcard, &one, 0), S_OK);
  one = 1;
  ASSERT_EQ(buffers.AddPinPids(wildcardAlt, &one, 1), S_OK);
  EXPECT_TRUE(buffers.StorePacket(0x0456, other.data()));
  EXPECT_TRUE(buffers.StorePacket(0x0123, mapped.data()));
  EXPECT_EQ(buffers.Buffer(0)->Available(), 188u);
  EXPECT_EQ(buffers.Buffer(1)->Available(), 0u);
  EXPECT_EQ(buffers.Buffer(2)->Available(), 376u);
  EXPECT_EQ(buffers.Buffer(3)->Available(), 0u);

  // Removing the first wildcard hands the rest to the next one.
  buffers.RemovePinPids(wildcard, 1, 0);
  EXPECT_TRUE(buffers.StorePacket(0x0456, other.data()));
  EXPECT_EQ(buffers.Buffer(1)->Available(), 188u);
}

TEST(DataPinInBuffers, AddPinPidsResults) {
  struct Case {
    const char* name;
    std::vector<DWORD> before;  // mapped to buffer 0 first
    std::vector<DWORD> pids;
    LONG bufferIndex;
    HRESULT result;
    LONG countAfter;
    bool enabled;
  };
  std::vector<DWORD> full;
  for (DWORD pid = 0x200; pid < 0x200 + PidMap::kCapacity; ++pid) full.push_back(pid);
  const Case cases[] = {
      {"all new", {}, {0x10, 0x11, 0x12}, 1, S_OK, 3, true},
      {"stops at a present PID", {0x11}, {0x10, 0x11, 0x12}, 1, S_OK, 1, true},
      {"first PID present", {0x10}, {0x10, 0x11}, 1, S_OK, 2, false},
      {"full map", full, {0x10}, 1, AVSRC_E_PID_MAP_FULL, 1, false},
      {"fills the map", std::vector<DWORD>(full.begin() + 1, full.end()), {0x10, 0x11}, 1, S_OK, 1, true},
      {"count 0", {}, {}, 1, S_OK, 0, false},
      {"index 4", {}, {0x10}, 4, E_INVALIDARG, 1, false},
      {"index -1", {}, {0x10}, -1, E_INVALIDARG, 1, false},
      {"low 16 bits only", {}, {0xABCD0010}, 3, S_OK, 1, true},
  };
  for (const Case& c : cases) {
    CDataPinInBuffers buffers;
    LONG beforeCount = static_cast<LONG>(c.before.size());
    buffers.AddPinPids(c.before.data(), &beforeCount, 0);
    LONG count = static_cast<LONG>(c.pids.size());
    EXPECT_EQ(buffers.AddPinPids(c.pids.data(), &count, c.bufferIndex), c.result) << c.name;
    EXPECT_EQ(count, c.countAfter) << c.name;
    EXPECT_EQ(buffers.IsEnabled(c.bufferIndex), c.enabled) << c.name;
    // Storage comes with every call that names a valid buffer and does not fail.
    if (c.bufferIndex >= 0 && c.bufferIndex < 4) {
      EXPECT_EQ(buffers.Buffer(c.bufferIndex)->HasStorage(), SUCCEEDED(c.result)) << c.name;
    }
  }
}

TEST(DataPinInBuffers, RemovePinPidsDisablesOnlyWhenNothingNamesTheBufferAndKeepsPackets) {
  CDataPinInBuffers buffers;
  const DWORD pids[] = {0x10, 0x11};
  LONG count = 2;
  ASSERT_EQ(buffers.AddPinPids(pids, &count, 1), S_OK);
  const TsPacketBytes p = MakeTsPacket(0x10, 7);
  buffers.StorePacket(0x10, p.data());

  const DWORD first[] = {0x10, 0x999};  // an absent PID is skipped
  EXPECT_EQ(buffers.RemovePinPids(first, 2, 1), S_OK);
  EXPECT_TRUE(buffers.IsEnabled(1));
  // The listed PID goes whatever buffer it is mapped to; the index only picks the flag.
  const DWORD second[] = {0x11};
  EXPECT_EQ(buffers.RemovePinPids(second, 1, 3), S_OK);
  EXPECT_TRUE(buffers.IsEnabled(1));
  EXPECT_EQ(buffers.Map().Count(), 0);
  EXPECT_EQ(buffers.RemovePinPids(second, 1, 1), S_OK);
  EXPECT_FALSE(buffers.IsEnabled(1));
  EXPECT_EQ(buffers.RemovePinPids(second, 1, 7), S_OK);

  EXPECT_TRUE(buffers.Buffer(1)->HasStorage());
  EXPECT_EQ(buffers.Buffer(1)->Available(), 188u);
  EXPECT_FALSE(buffers.IsEnabled(4));
}

TEST(DataPinInBuffers, NullListsAreRefused) {
  CDataPinInBuffers buffers;
  LONG count = 2;
  EXPECT_EQ(buffers.AddPinPids(nullptr, &count, 0), E_POINTER);
  EXPECT_EQ(buffers.AddPinPids(nullptr, nullptr, 0), E_POINTER);
  EXPECT_EQ(buffers.RemovePinPids(nullptr, 2, 0), E_POINTER);
  EXPECT_EQ(buffers.Map().Count(), 0);
  EXPECT_FALSE(buffers.ListPids(nullptr, nullptr));
}

}  // namespace
