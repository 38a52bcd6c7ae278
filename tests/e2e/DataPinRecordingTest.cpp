// An application's view: the module registered in a store of its own, the
// filter created by class identifier, a recording sink on "Data 0" and
// "Data 1", the sample stream's video PID (0x100) routed to the first
// through the data control and its audio PID (0x101) to the second through
// the pin's own interface, on the card's default transponder (mpeg2-mp2.ts
// in real time, looping).
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/VexlorAVSrc.h"
#include "driver/sim/NuboControl.h"
#include "platform/com/CoCreate.h"
#include "platform/media/CFilterGraph.h"
#include "tests/support/CRecordingSink.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "tests/e2e/ModuleUnderTest.h"
#include "platform/win32/MessageWindow.h"
#include "platform/win32/WindowMessage.h"
#include "transport/TsPacket.h"

namespace {
constexpr LONG kVideoPid = 0x100;
constexpr LONG kAudioPid = 0x101;
constexpr DWORD kWaitMs = 10000;

std::vector<BYTE> PacketsOfPid(const std::vector<BYTE>& stream, LONG pid) {
  std::vector<BYTE> out;
  for (size_t at = 0; at + kTsPacketSize <= stream.size(); at += kTsPacketSize) {
    const BYTE* p = stream.data() + at;
    if (TsPacketPid(p) == pid) out.insert(out.end(), p, p + kTsPacketSize);
  }
  return out;
}

// True when `got` is a run of consecutive packets of `reference`, which the
// card plays in a loop.
bool IsCyclicRun(const std::vector<BYTE>& got, const std::vector<BYTE>& reference) {
  const size_t packets = reference.size() / kTsPacketSize;
  if (got.empty() || packets == 0) return false;
  for (size_t start = 0; start < packets; ++start) {
    bool all = true;
    for (size_t i = 0; all && i < got.size() / kTsPacketSize; ++i) {
      const size_t at = (start + i) % packets;
      all = std::equal(got.begin() + static_cast<std::ptrdiff_t>(i * kTsPacketSize),
                       got.begin() + static_cast<std::ptrdiff_t>((i + 1) * kTsPacketSize),
                       reference.begin() + static_cast<std::ptrdiff_t>(at * kTsPacketSize));
    }
    if (all) return true;
  }
  return false;
}

class WholeSystem : public e2e::ModuleGraphTest {
 protected:
  void SetUp() override {
    NuboControlReset();
    ASSERT_NO_FATAL_FAILURE(CreateFilter());
    ASSERT_NO_FATAL_FAILURE(ConnectToSinks(u"Data 0", u"Data 1"));
  }

  void RoutePids() {
    LONG video = kVideoPid;
    LONG count = 1;
    EXPECT_EQ(e2e::Query<IVexlorMPEG2DataCtrl6>(filter_.Get(), IID_IVexlorMPEG2DataCtrl6)->AddPidsToPin(&count, &video, 0),
              S_OK);
    LONG audio = kAudioPid;
    count = 1;
    EXPECT_EQ(e2e::Query<IVexlorMPEG2DataPin>(pins_[1].Get(), IID_IVexlorMPEG2DataPin)->AddDataPinPids(&count, &audio),
              S_OK);
  }

  std::vector<BYTE> Recorded(int sink) {
    std::vector<BYTE> bytes;
    for (const RecordedSample& sample : sinks_[sink]->Samples()) {
      EXPECT_EQ(sample.bytes.size() % kTsPacketSize, 0u);
      EXPECT_LE(sample.bytes.size(), 348 * kTsPacketSize);
      EXPECT_FALSE(sample.hasStart);
      bytes.insert(bytes.end(), sample.bytes.begin(), sample.bytes.end());
    }
    return bytes;
  }
};

TEST_F(WholeSystem, DataPinsRecordTheirPidsWithoutLoss) {
  RoutePids();
  EXPECT_EQ(NuboControlPidMask(0), (std::vector<WORD>{kVideoPid, kAudioPid}));
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForSamples(8, kWaitMs));
  ASSERT_TRUE(sinks_[1]->WaitForSamples(5, kWaitMs));
  ASSERT_EQ(control_->Stop(), S_OK);

  AM_MEDIA_TYPE type{};
  ASSERT_EQ(pins_[0]->ConnectionMediaType(&type), S_OK);
  EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_MPEG2_TRANSPORT);
  FreeMediaType(type);

  std::ifstream file(NuboControlStreamsDirectory() + "/mpeg2-mp2.ts", std::ios::binary);
  const std::vector<BYTE> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(stream.empty());
  const LONG pids[2] = {kVideoPid, kAudioPid};
  for (int i = 0; i < 2; ++i) {
    const std::vector<BYTE> got = Recorded(i);
    const std::vector<BYTE> reference = PacketsOfPid(stream, pids[i]);
    EXPECT_EQ(PacketsOfPid(got, pids[i]).size(), got.size()) << "foreign PIDs on Data " << i;
    EXPECT_TRUE(IsCyclicRun(got, reference)) << "Data " << i << " lost or reordered packets";
  }
}

TEST_F(WholeSystem, SurpriseRemovalWhileRunningStopsTheFilterAndTellsTheApplication) {
  const HWND window = platform::CreateMessageWindow();
  const UINT closeServer = RegisterWindowMessageA("IPC Close Server");
  RoutePids();
  ASSERT_EQ(control_->Run(), S_OK);
  ASSERT_TRUE(sinks_[0]->WaitForSamples(5, kWaitMs));
  ASSERT_EQ(NuboControlTriggerSurpriseRemoval(0), 0);
  MSG msg{};
  EXPECT_EQ(platform::GetMessageTimeout(&msg, window, closeServer, closeServer, kWaitMs), TRUE);
  FILTER_STATE state = State_Running;
  EXPECT_EQ(filter_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  // The card has gone: the mask cannot be read back, but the graph stops cleanly.
  EXPECT_EQ(control_->Stop(), S_OK);
  DestroyWindow(window);
}

}  // namespace
