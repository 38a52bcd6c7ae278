// End to end with the simulated card: its card thread plays mpeg2-mp2.ts
// (video 0x100, audio 0x101) unpaced into a 256-packet ring; the reader drains
// the ring and the video PID, mapped to a data pin buffer, must arrive there
// packet for packet as in the file. The mask passes video and audio, so the
// buffer also shows that the unmapped audio PID is not routed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "intake/CTSDataSrc.h"
#include "driver/sim/NuboControl.h"
#include "platform/win32/Time.h"
#include "tests/intake/PacketConsumerDoubles.h"

namespace {

constexpr WORD kVideoPid = 0x100;
constexpr WORD kAudioPid = 0x101;

std::vector<BYTE> PacketsOfPid(const std::vector<BYTE>& file, WORD pid) {
  std::vector<BYTE> out;
  for (size_t at = 0; at + kTsPacketSize <= file.size(); at += kTsPacketSize)
    if (TsPacketPid(&file[at]) == pid) out.insert(out.end(), file.begin() + at, file.begin() + at + kTsPacketSize);
  return out;
}

class SimulatedCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NuboAdapterConfig adapter;
    NuboTransponderConfig transponder;
    transponder.dwFrequencyKHz = 11000000;
    transponder.stream = "mpeg2-mp2.ts";
    transponder.pacing = NuboPacing::kUnpaced;
    adapter.transponders.push_back(transponder);
    adapter.lInitialTransponder = 0;
    adapter.dwRingPackets = 256;  // the ring wraps a dozen times within one loop of the file
    ASSERT_EQ(NuboControlConfigure({adapter}), 0);

    const std::string path = NuboControlStreamsDirectory() + "/mpeg2-mp2.ts";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_EQ(file_.size() % kTsPacketSize, 0u);
  }
  void TearDown() override { NuboControlReset(); }

  std::vector<BYTE> file_;
};

TEST_F(SimulatedCardTest, AMappedPidArrivesInItsBufferWholeAndInOrder) {
  DWORD adapterNumber = 0;
  LONG handle = -1;
  ASSERT_EQ(NuboOpen(0, &adapterNumber, kNuboStreamTs, 0), 0);
  ASSERT_EQ(NuboAdapterGetHandle(adapterNumber, &handle), 0);
  StreamRecord streams{};
  streams.dwStreamType = kNuboStreamTs;
  streams.dwPid0 = kNullPid;
  streams.dwPid1 = kNullPid;
  ASSERT_EQ(NuboAdapterOpenStreams(handle, &streams, sizeof streams), 0);
  RingQueueHeader* header = nullptr;
  ASSERT_EQ(NuboAdapterGetRing3QueueAddr(handle, kNuboRingQueueTs, &header), 0);
  ASSERT_NE(header, nullptr);
  PidMaskRecord mask{};
  mask.dwStreamType = kNuboStreamTs;
  mask.dwPidCount = 2;
  mask.awPids[0] = kVideoPid;
  mask.awPids[1] = kAudioPid;
  mask.dwOperation = 1;
  ASSERT_EQ(NuboAdapterMaskPidSetExtra(handle, &mask, sizeof mask), 0);

  DeliveryLog log;
  ParserDouble video{&log, "video", 0x1FF0};  // pins on other PIDs: nothing is taken
  ParserDouble audio{&log, "audio", 0x1FF1};
  TimeshiftDouble timeshift{&log};
  CTSDataSrc source;
  source.SetVideoPin(&video);
  source.SetAudioPin(&audio);
  source.SetTimeshiftCtrl(&timeshift);
  ASSERT_EQ(source.AddDataPid(kVideoPid), S_OK);
  source.SetQueue(header, reinterpret_cast<BYTE*>(header) + header->dwDataOffset);
  source.bActive.store(1);
  ASSERT_EQ(source.StartReader(), S_OK);
  StreamingRecord streaming{};
  streaming.dwStreamType = kNuboStreamTs;
  streaming.dwParameter = 1;
  ASSERT_EQ(NuboAdapterStreamingStart(handle, &streaming, sizeof streaming), 0);
  source.ReleaseStart();

  // The buffer keeps the first 5120 packets it gets, so one loop of the file's
  // video packets is there whole however fast the card plays.
  const std::vector<BYTE> expected = PacketsOfPid(file_, kVideoPid);
  CPinBuffer& buffer = *source.DataPinBuffers().Buffer(0);
  for (int i = 0; i < 10000 && buffer.Available() < expected.size(); ++i) Sleep(1);
  source.StopReader();
  NuboAdapterStreamingStop(handle, &streaming, sizeof streaming);
  ASSERT_GE(buffer.Available(), expected.size());

  std::vector<BYTE> received(expected.size());
  DWORD at = 0;
  while (at < received.size()) {
    DWORD length = static_cast<DWORD>(received.size()) - at;
    buffer.Read(received.data() + at, &length);
    ASSERT_NE(length, 0u);
    at += length;
  }
  EXPECT_TRUE(received == expected) << "the video packets differ from the file's";
  EXPECT_EQ(NuboControlPacketCounts(adapterNumber).ullDropped, 0u);

  source.Shutdown();
  NuboAdapterCloseStreams(handle, &streams, sizeof streams);
  NuboClose(kNuboStreamTs);
}

}  // namespace
