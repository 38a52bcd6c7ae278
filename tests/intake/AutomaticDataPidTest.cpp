// The automatic data PID path of the TS source: one buffer per PID (the
// lowest one not enabled), the count, and the rollback of a failed list.
#include <gtest/gtest.h>

#include <vector>

#include "include/AVSrcResultCodes.h"
#include "intake/CTSDataSrc.h"

namespace {

std::vector<bool> EnabledFlags(CTSDataSrc& source) {
  std::vector<bool> flags;
  for (LONG i = 0; i < 4; ++i) flags.push_back(source.DataPinBuffers().IsEnabled(i));
  return flags;
}

LONG BufferOf(CTSDataSrc& source, WORD pid) { return source.DataPinBuffers().Map().BufferFor(pid); }

// Maps count PIDs from first upwards to one buffer through the pin path.
void MapThroughPin(CTSDataSrc& source, DWORD first, LONG count, LONG bufferIndex) {
  std::vector<DWORD> pids;
  for (LONG i = 0; i < count; ++i) pids.push_back(first + i);
  ASSERT_EQ(source.DataPinBuffers().AddPinPids(pids.data(), &count, bufferIndex), S_OK);
}

TEST(AutomaticDataPid, EachPidGetsTheLowestFreeBufferUntilAllFourAreTaken) {
  CTSDataSrc source;
  MapThroughPin(source, 0x700, 1, 1);  // buffer 1 already belongs to a pin
  const DWORD pids[] = {0x10, 0x11, 0x12, 0x13};
  EXPECT_EQ(source.AddDataPids(4, pids), S_OK);
  EXPECT_EQ(BufferOf(source, 0x10), 0);
  EXPECT_EQ(BufferOf(source, 0x11), 2);
  EXPECT_EQ(BufferOf(source, 0x12), 3);
  EXPECT_EQ(BufferOf(source, 0x13), -1);  // accepted without a route, not counted
  EXPECT_EQ(source.DataPidCount(), 3);
  EXPECT_TRUE(source.DataPinBuffers().Buffer(3)->HasStorage());
  EXPECT_EQ(source.AddDataPid(0x10), AVSRC_S_PID_ALREADY_MAPPED);
  EXPECT_EQ(source.DataPidCount(), 3);
}

TEST(AutomaticDataPid, RemovingClearsTheLowestBufferThatNothingNames) {
  CTSDataSrc source;
  const DWORD pids[] = {0x10, 0x11, 0x12, 0x13};
  ASSERT_EQ(source.AddDataPids(4, pids), S_OK);
  // PIDs left on buffers 0 and 3 only, all four still enabled.
  source.DataPinBuffers().Map().Remove(0x11);
  source.DataPinBuffers().Map().Remove(0x12);
  source.RemoveDataPid(0x13);
  EXPECT_EQ(EnabledFlags(source), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(source.DataPidCount(), 3);
  EXPECT_EQ(source.AddDataPid(0x20), S_OK);
  EXPECT_EQ(BufferOf(source, 0x20), 1);

  const DWORD all[] = {0x10, 0x20};
  EXPECT_EQ(source.RemoveDataPids(2, all), S_OK);
  EXPECT_EQ(source.DataPidCount(), 2);
  EXPECT_EQ(source.DataPinBuffers().Map().Count(), 0);
}

TEST(AutomaticDataPid, RemoveDoesNothingWhileTheCountIsZero) {
  CTSDataSrc source;
  MapThroughPin(source, 0x700, 1, 2);
  source.RemoveDataPid(0x700);
  EXPECT_EQ(BufferOf(source, 0x700), 2);
  EXPECT_TRUE(source.DataPinBuffers().IsEnabled(2));
}

TEST(AutomaticDataPid, AFailingPidTakesBackWhatTheListAddedBeforeIt) {
  CTSDataSrc source;
  MapThroughPin(source, 0x700, 37, 0);  // two entries left
  const DWORD pids[] = {0x10, 0x11, 0x12};
  EXPECT_EQ(source.AddDataPids(3, pids), AVSRC_E_PID_MAP_FULL);
  EXPECT_EQ(BufferOf(source, 0x10), -1);
  EXPECT_EQ(BufferOf(source, 0x11), -1);
  EXPECT_EQ(source.DataPidCount(), 0);
  EXPECT_EQ(source.DataPinBuffers().Map().Count(), 37);
}

TEST(AutomaticDataPid, RollbackKeepsPidsThatWereMappedBeforeTheCall) {
  CTSDataSrc source;
  ASSERT_EQ(source.AddDataPid(0x10), S_OK);  // buffer 0
  MapThroughPin(source, 0x700, 37, 1);       // one entry left
  const DWORD pids[] = {0x10, 0x11, 0x12};
  EXPECT_EQ(source.AddDataPids(3, pids), AVSRC_E_PID_MAP_FULL);
  EXPECT_EQ(BufferOf(source, 0x10), 0);
  EXPECT_EQ(BufferOf(source, 0x11), -1);
  EXPECT_EQ(source.DataPidCount(), 1);
}

TEST(AutomaticDataPid, ListArguments) {
  CTSDataSrc source;
  const DWORD pids[] = {0x10};
  EXPECT_EQ(source.AddDataPids(1, nullptr), E_FAIL);
  EXPECT_EQ(source.AddDataPids(0, pids), S_OK);
  EXPECT_EQ(source.AddDataPids(-3, pids), S_OK);
  EXPECT_EQ(source.RemoveDataPids(1, nullptr), E_FAIL);
  EXPECT_EQ(source.RemoveDataPids(0, pids), S_OK);
  EXPECT_EQ(source.DataPinBuffers().Map().Count(), 0);
}

}  // namespace
