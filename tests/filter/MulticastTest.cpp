// The filter re-sending the sample stream's video PID (0x100 of
// mpeg2-mp2.ts, the card's default transponder, real time, looping) to a
// test group on the loopback interface, with no graph running: the card
// streams as soon as the group's PID opens the adapter.
#include <gtest/gtest.h>

#include "filter/CAVSrcFilter.h"
#include "include/IVexlorMPEG2MulticastCtrl.h"
#include "tests/support/FilterTestSupport.h"
#include "tests/support/NuboTestSupport.h"
#include "tests/support/LoopbackPeers.h"

namespace {

using namespace filter_test;

TEST(FilterMulticast, AGroupGetsTheVideoPidsPacketsInOrderInDatagramsOfSeven) {
  FilterOnCard filter;
  ASSERT_EQ(filter.constructed, S_OK);
  ComRef<IVexlorMPEG2MulticastCtrl> multicast;
  ASSERT_EQ(filter->NonDelegatingQueryInterface(IID_IVexlorMPEG2MulticastCtrl, multicast.PutVoid()),
            S_OK);
  EXPECT_EQ(multicast.Get(), static_cast<IVexlorMPEG2MulticastCtrl*>(filter.filter));

  const std::string group = nettest::TestGroupAddress(31);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "");
  const int users = nettest::LoopbackGroupUsers(group);
  ASSERT_GE(users, 0);
  ASSERT_EQ(multicast->SetMulticastInterface("127.0.0.1"), S_OK);
  const ULONG pids[1] = {kVideoPid};
  ASSERT_EQ(multicast->AddMulticastGroup(group.c_str(), receiver.Port(), 1, pids), S_OK);
  EXPECT_NE(filter->AdapterHandle(), -1) << "the group's PID opened the adapter";
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), users + 1);
  EXPECT_EQ(NuboControlPidMask(0), (std::vector<WORD>{kVideoPid}));

  std::vector<BYTE> got;
  for (int i = 0; i < 30; ++i) {
    auto datagram = receiver.Receive();
    ASSERT_TRUE(datagram.has_value()) << i;
    ASSERT_EQ(datagram->bytes.size(), 1316u);
    got.insert(got.end(), datagram->bytes.begin(), datagram->bytes.end());
  }
  const std::vector<BYTE> reference = nubo_test::PacketsOfPid(nubo_test::SampleStream("mpeg2-mp2.ts"), kVideoPid);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(nubo_test::PacketsOfPid(got, kVideoPid).size(), got.size()) << "foreign PIDs";
  EXPECT_TRUE(nubo_test::IsCyclicRun(got, reference)) << "lost or reordered packets";
  EXPECT_GE(filter->DatagramsSent(), 30u);
  EXPECT_EQ(filter->DroppedPackets(), 0u);

  // Closing the adapter stops multicasting: the socket has left the group.
  EXPECT_EQ(filter->CloseAdapter(), S_OK);
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), users);
}

}  // namespace
