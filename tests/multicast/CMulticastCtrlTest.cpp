// The multicast controller against BSD-socket receivers joined to test groups
// on the loopback interface; every group sends from 127.0.0.1. The host stands
// in for the filter's PID mask and records each change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "multicast/CMulticastCtrl.h"
#include "tests/support/LoopbackPeers.h"
#include "transport/TsPacket.h"

namespace {
struct MaskChange {
  bool add;
  std::vector<LONG> pids;
  bool operator==(const MaskChange&) const = default;
};

// Applies every change to a mask of its own, as the driver does. Armed, it
// holds the next call until released, so that a test can change the groups
// while a mask update is under way.
class RecordingHost : public CMulticastCtrl::Host {
 public:
  HRESULT UpdatePidMask(LONG count, const LONG* pids, bool add) override {
    if (inside_.fetch_add(1) != 0) overlapped = true;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (armed_) {
        armed_ = false;
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
      }
      changes.push_back({add, std::vector<LONG>(pids, pids + count)});
      for (LONG i = 0; i < count; ++i) {
        if (add)
          mask.insert(pids[i]);
        else
          mask.erase(pids[i]);
      }
    }
    inside_.fetch_sub(1);
    return S_OK;
  }

  void HoldNextCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

  // Read once the calls are over.
  std::vector<MaskChange> changes;
  std::set<LONG> mask;
  std::atomic<bool> overlapped{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;  // guarded by mutex_
  bool held_ = false;   // guarded by mutex_
  std::atomic<int> inside_{0};
};

// What the test tells a group's socket to do with the datagrams it is given.
struct SendControl {
  std::atomic<bool> refuse{false};
  // Sends of more than one datagram fail as on a device that cannot cut them.
  std::atomic<bool> refuseSegmented{false};
  std::atomic<int> attempts{0};
};

// A real group socket that refuses sends, as a full send buffer does, while told to.
class RefusingSocket : public CMulticastSocket {
 public:
  explicit RefusingSocket(SendControl* control) : control_(control) {}
  int Send(const void* bytes, DWORD length) override {
    ++control_->attempts;
    if (control_->refuse.load()) {
      WSASetLastError(WSAEWOULDBLOCK);
      return -1;
    }
    if (control_->refuseSegmented.load() && length > CMulticastCtrl::kDatagramSize) {
      WSASetLastError(WSAEINVAL);
      return -1;
    }
    return CMulticastSocket::Send(bytes, length);
  }

 private:
  SendControl* control_;
};

class TestMulticastCtrl : public CMulticastCtrl {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // Given, the groups opened from now on send through sockets it controls.
  SendControl* sends = nullptr;

 protected:
  std::unique_ptr<CMulticastSocket> NewGroupSocket() override {
    if (sends == nullptr) return CMulticastCtrl::NewGroupSocket();
    return std::make_unique<RefusingSocket>(sends);
  }
};

// A receiver on a test group, and a group of the controller that sends to it
// through a socket the test controls.
struct CountedGroup {
  CountedGroup(TestMulticastCtrl& ctrl, int index, WORD pid)
      : address(nettest::TestGroupAddress(index)), receiver(address) {
    ctrl.sends = &sends;
    const ULONG pids[1] = {pid};
    added = receiver.Error().empty() && ctrl.AddMulticastGroup(address.c_str(), receiver.Port(), 1, pids) == S_OK;
  }
  std::string address;
  nettest::LoopbackGroupReceiver receiver;
  SendControl sends;
  bool added = false;
};

// A packet of that PID whose payload says which one it is.
std::vector<BYTE> Packet(WORD pid, int serial) {
  std::vector<BYTE> p(kTsPacketSize, static_cast<BYTE>(serial));
  p[0] = 0x47;
  p[1] = static_cast<BYTE>(pid >> 8);
  p[2] = static_cast<BYTE>(pid);
  p[3] = static_cast<BYTE>(serial >> 8);
  return p;
}

std::vector<BYTE> Packets(WORD pid, int first, int count) {
  std::vector<BYTE> out;
  for (int i = first; i < first + count; ++i) {
    std::vector<BYTE> p = Packet(pid, i);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

class MulticastCtrl : public ::testing::Test {
 protected:
  void SetUp() override {
    ctrl_.SetHost(&host_);
    ASSERT_EQ(ctrl_.SetMulticastInterface("127.0.0.1"), S_OK);
  }

  // One packet as a piece of its own: the dispatcher's two calls.
  HRESULT Send(WORD pid, int serial) {
    std::vector<BYTE> p = Packet(pid, serial);
    PacketPiece piece;
    const HRESULT listed = ctrl_.SendPacket(pid, p.data(), &piece);
    ctrl_.SendQueued(&piece);
    return listed;
  }

  static std::vector<BYTE> NextDatagram(nettest::LoopbackGroupReceiver& receiver) {
    auto datagram = receiver.Receive();
    return datagram ? datagram->bytes : std::vector<BYTE>{};
  }

  RecordingHost host_;
  TestMulticastCtrl ctrl_;
};

TEST_F(MulticastCtrl, EverySeventhPacketOfAListedPidSendsTheSevenInOneDatagram) {
  const std::string group = nettest::TestGroupAddress(11);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "");
  const ULONG pids[2] = {0x100, 0x101};
  // Enabled from construction: the group opens and its PIDs are masked at once.
  ASSERT_EQ(ctrl_.AddMulticastGroup(group.c_str(), receiver.Port(), 2, pids), S_OK);
  EXPECT_EQ(host_.changes, (std::vector<MaskChange>{{true, {0x100, 0x101}}}));
  EXPECT_EQ(ctrl_.StartMulticast(), S_OK);
  EXPECT_EQ(host_.changes.size(), 1u) << "already started";

  std::vector<BYTE> expected;
  for (int i = 0; i < 14; ++i) {
    const WORD pid = i % 3 == 0 ? 0x101 : 0x100;
    EXPECT_EQ(Send(pid, i), 1);
    EXPECT_EQ(Send(0x102, 100 + i), 0);
    std::vector<BYTE> p = Packet(pid, i);
    expected.insert(expected.end(), p.begin(), p.end());
  }
  // The first datagram to arrive holds the first seven: none went out earlier.
  EXPECT_EQ(NextDatagram(receiver), std::vector<BYTE>(expected.begin(), expected.begin() + 7 * kTsPacketSize));
  EXPECT_EQ(NextDatagram(receiver), std::vector<BYTE>(expected.begin() + 7 * kTsPacketSize, expected.end()));
  // Thirteen more are one datagram and six waiting.
  for (int i = 0; i < 13; ++i) Send(0x100, 200 + i);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup(group.c_str(), receiver.Port()), S_OK);
  EXPECT_EQ(host_.changes.back(), (MaskChange{false, {0x100, 0x101}}));
  EXPECT_EQ(NextDatagram(receiver), Packets(0x100, 200, 7));
}

TEST_F(MulticastCtrl, APidListedByTwoGroupsGoesToBoth) {
  const std::string groupA = nettest::TestGroupAddress(12);
  const std::string groupB = nettest::TestGroupAddress(13);
  nettest::LoopbackGroupReceiver a(groupA);
  nettest::LoopbackGroupReceiver b(groupB);
  ASSERT_EQ(a.Error(), "");
  ASSERT_EQ(b.Error(), "");
  const ULONG both[1] = {0x200};
  const ULONG onlyB[2] = {0x201, 0x200};
  ASSERT_EQ(ctrl_.AddMulticastGroup(groupA.c_str(), a.Port(), 1, both), S_OK);
  ASSERT_EQ(ctrl_.AddMulticastGroup(groupB.c_str(), b.Port(), 2, onlyB), S_OK);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Send(0x200, i), 1);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Send(0x201, 50 + i), 1);
  EXPECT_EQ(NextDatagram(a), Packets(0x200, 0, 7));
  EXPECT_EQ(NextDatagram(b), Packets(0x200, 0, 7));
  EXPECT_EQ(NextDatagram(b), Packets(0x201, 50, 7));
  EXPECT_EQ(ctrl_.DatagramsSent(), 3u);
  EXPECT_EQ(Send(0x2200, 1), 0) << "a value past the 13 bits of a PID is not 0x200";

  // The shared PID stays in the mask while a group still lists it.
  ASSERT_EQ(ctrl_.RemoveMulticastGroup(groupA.c_str(), a.Port()), S_OK);
  EXPECT_EQ(host_.mask, (std::set<LONG>{0x200, 0x201}));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Send(0x200, 100 + i), 1);
  EXPECT_EQ(NextDatagram(b), Packets(0x200, 100, 7));
  ASSERT_EQ(ctrl_.RemoveMulticastGroup(groupB.c_str(), b.Port()), S_OK);
  EXPECT_TRUE(host_.mask.empty());
  EXPECT_EQ(Send(0x200, 200), 0);

  // A group added where a removed one was takes its own PIDs only.
  const ULONG other[1] = {0x300};
  ASSERT_EQ(ctrl_.AddMulticastGroup(groupA.c_str(), a.Port(), 1, other), S_OK);
  EXPECT_EQ(Send(0x200, 201), 0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(Send(0x300, 300 + i), 1);
  EXPECT_EQ(NextDatagram(a), Packets(0x300, 300, 7));
  EXPECT_EQ(ctrl_.DroppedPackets(), 0u);
}

TEST_F(MulticastCtrl, StopClosesTheGroupsAndKeepsWhatWasQueuedForTheNextStart) {
  const std::string group = nettest::TestGroupAddress(14);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "");
  const int users = nettest::LoopbackGroupUsers(group);
  ASSERT_GE(users, 0);
  const ULONG pids[1] = {0x300};
  ASSERT_EQ(ctrl_.AddMulticastGroup(group.c_str(), receiver.Port(), 1, pids), S_OK);
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), users + 1);
  for (int i = 0; i < 3; ++i) Send(0x300, i);

  EXPECT_EQ(ctrl_.StopMulticast(), S_OK);
  EXPECT_EQ(ctrl_.StopMulticast(), S_OK);
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), users) << "the socket left the group";
  EXPECT_EQ(host_.changes, (std::vector<MaskChange>{{true, {0x300}}, {false, {0x300}}}));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Send(0x300, 10 + i), 0) << "stopped";
  // Stopped, a removal neither closes nor unmasks anything again; an add only records.
  const ULONG other[1] = {0x301};
  ASSERT_EQ(ctrl_.AddMulticastGroup("239.255.254.1", 6000, 1, other), S_OK);
  ASSERT_EQ(ctrl_.RemoveMulticastGroup("239.255.254.1", 6000), S_OK);
  EXPECT_EQ(host_.changes.size(), 2u);

  EXPECT_EQ(ctrl_.StartMulticast(), S_OK);
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), users + 1) << "a new socket";
  EXPECT_EQ(host_.changes.back(), (MaskChange{true, {0x300}}));
  for (int i = 0; i < 4; ++i) Send(0x300, 20 + i);
  std::vector<BYTE> expected = Packets(0x300, 0, 3);
  std::vector<BYTE> after = Packets(0x300, 20, 4);
  expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(NextDatagram(receiver), expected);
}

// A stop or a removal while the reader is in the middle of a piece waits for
// the piece's end: its whole datagrams go out before the socket closes; only
// the rest of a datagram stays (for the next start) or is dropped (with the
// group), and counted.
TEST_F(MulticastCtrl, AStopOrRemovalMidPieceWaitsForThePieceAndItsDatagrams) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removal" : "stop");
    TestMulticastCtrl ctrl;
    RecordingHost host;
    ctrl.SetHost(&host);
    ASSERT_EQ(ctrl.SetMulticastInterface("127.0.0.1"), S_OK);
    CountedGroup g(ctrl, remove ? 22 : 21, 0x600);
    ASSERT_TRUE(g.added) << g.receiver.Error();
    PacketPiece piece;
    for (int i = 0; i < 17; ++i) ctrl.SendPacket(0x600, Packet(0x600, i).data(), &piece);
    std::atomic<bool> stopped{false};
    std::thread application([&] {
      EXPECT_EQ(remove ? ctrl.RemoveMulticastGroup(g.address.c_str(), g.receiver.Port()) : ctrl.StopMulticast(),
                S_OK);
      stopped.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load()) << "the piece is still being queued";
    ctrl.SendQueued(&piece);
    application.join();
    EXPECT_EQ(NextDatagram(g.receiver), Packets(0x600, 0, 7));
    EXPECT_EQ(NextDatagram(g.receiver), Packets(0x600, 7, 7));
    EXPECT_EQ(ctrl.DatagramsSent(), 2u);
    EXPECT_EQ(ctrl.DroppedPackets(), remove ? 3u : 0u);
  }
}

TEST_F(MulticastCtrl, AGroupWithoutPidsHasASocketButNoMaskAndNoPackets) {
  const std::string group = nettest::TestGroupAddress(15);
  const int users = nettest::LoopbackGroupUsers(group);
  ASSERT_GE(users, 0);
  ASSERT_EQ(ctrl_.AddMulticastGroup(group.c_str(), 5000, 0, nullptr), S_OK);
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), users + 1);
  for (WORD pid : {WORD{0}, WORD{0x1FFF}}) EXPECT_EQ(Send(pid, 1), 0);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup(group.c_str(), 5000), S_OK);
  EXPECT_EQ(nettest::LoopbackGroupUsers(group), users);
  EXPECT_TRUE(host_.changes.empty());
}

TEST_F(MulticastCtrl, TheRingWrapsAndAGroupThatCannotSendDisturbsNoOther) {
  // No address to connect to: that group's sends do nothing.
  const ULONG pids[1] = {0x400};
  ASSERT_EQ(ctrl_.AddMulticastGroup("not.an.address", 5000, 1, pids), S_OK);
  const std::string group = nettest::TestGroupAddress(16);
  nettest::LoopbackGroupReceiver receiver(group);
  ASSERT_EQ(receiver.Error(), "");
  ASSERT_EQ(ctrl_.AddMulticastGroup(group.c_str(), receiver.Port(), 1, pids), S_OK);
  // Past the ring's 700 slots, one datagram at a time so the receiver keeps up.
  for (int d = 0; d < 150; ++d) {
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Send(0x400, 7 * d + i), 1);
    ASSERT_EQ(NextDatagram(receiver), Packets(0x400, 7 * d, 7)) << d;
  }
  EXPECT_EQ(ctrl_.DatagramsSent(), 150u);
  EXPECT_EQ(ctrl_.DroppedPackets(), 150u * 7) << "the group that cannot send discarded them all";
}

TEST_F(MulticastCtrl, ARefusedSendKeepsThePacketsAndAFullRingDropsOnlyNewOnesCounted) {
  CountedGroup g(ctrl_, 18, 0x700);
  ASSERT_TRUE(g.added) << g.receiver.Error();

  g.sends.refuse = true;
  // From the seventh packet on, every piece's end tries one send, which is refused.
  for (int i = 0; i < 699; ++i) EXPECT_EQ(Send(0x700, i), 1);
  EXPECT_EQ(g.sends.attempts.load(), 699 - 6);
  // The packet that fills the ring has its send retried four times at once,
  // before the piece's end tries again.
  Send(0x700, 699);
  EXPECT_EQ(g.sends.attempts.load(), 693 + 1 + 4 + 1);
  EXPECT_EQ(ctrl_.DroppedPackets(), 0u);
  // A full ring takes no more: the new packet is dropped, the old ones stay.
  Send(0x700, 700);
  EXPECT_EQ(g.sends.attempts.load(), 699 + 1);
  EXPECT_EQ(ctrl_.DroppedPackets(), 1u);
  EXPECT_EQ(ctrl_.DatagramsSent(), 0u);

  // Sending again: the next packet still finds the ring full, then the
  // piece's end sends all of it, the oldest packets first.
  g.sends.refuse = false;
  Send(0x700, 1000);
  for (int d = 0; d < 100; ++d) ASSERT_EQ(NextDatagram(g.receiver), Packets(0x700, 7 * d, 7)) << d;
  EXPECT_EQ(ctrl_.DatagramsSent(), 100u);
  EXPECT_EQ(ctrl_.DroppedPackets(), 2u);
  for (int i = 1001; i < 1011; ++i) Send(0x700, i);
  EXPECT_EQ(NextDatagram(g.receiver), Packets(0x700, 1001, 7));
  EXPECT_EQ(ctrl_.DatagramsSent(), 101u);
  // What a removed group still held is lost, and counted.
  ASSERT_EQ(ctrl_.RemoveMulticastGroup(g.address.c_str(), g.receiver.Port()), S_OK);
  EXPECT_EQ(ctrl_.DroppedPackets(), 2u + 3);
}

// A full transponder's padding group queues many datagrams a piece: they go
// out in order, 48 to a send that the system cuts into datagrams, and a run
// that reaches the ring's end is sent in two parts.
TEST_F(MulticastCtrl, APieceOfManyDatagramsGoesOutInFewSendsAndInOrder) {
  CountedGroup g(ctrl_, 19, 0x1FFF);
  ASSERT_TRUE(g.added) << g.receiver.Error();
  struct Piece {
    int packets;
    int sendsAfter;
  };
  // 50 datagrams: 48 + 2; then 60 from slot 350: 48 + 2 up to the ring's end, then 10.
  const Piece pieces[] = {{350, 2}, {420, 5}};
  int serial = 0;
  int sendsBefore = 0;
  for (const Piece& piece : pieces) {
    const int first = serial;
    PacketPiece held;
    for (int i = 0; i < piece.packets; ++i, ++serial) {
      const std::vector<BYTE> p = Packet(0x1FFF, serial);
      ctrl_.SendPacket(0x1FFF, p.data(), &held);
    }
    EXPECT_EQ(g.sends.attempts.load(), sendsBefore) << "nothing is sent before the piece ends";
    ctrl_.SendQueued(&held);
    EXPECT_EQ(g.sends.attempts.load(), piece.sendsAfter);
    sendsBefore = piece.sendsAfter;
    for (int d = first; d < serial; d += 7) ASSERT_EQ(NextDatagram(g.receiver), Packets(0x1FFF, d, 7)) << d;
  }
  EXPECT_EQ(ctrl_.DatagramsSent(), 110u);
  EXPECT_EQ(ctrl_.DroppedPackets(), 0u);
}

// A system that takes the option but refuses every send it would have to cut:
// after the first refusal the group sends one datagram a send, and loses none.
TEST_F(MulticastCtrl, WhereASendCannotBeCutEachDatagramGoesAlone) {
  CountedGroup g(ctrl_, 20, 0x1FFF);
  ASSERT_TRUE(g.added) << g.receiver.Error();
  g.sends.refuseSegmented = true;
  int serial = 0;
  for (const auto& [packets, sendsAfter] : {std::pair{350, 1 + 50}, std::pair{14, 51 + 2}}) {
    const int first = serial;
    PacketPiece piece;
    for (int i = 0; i < packets; ++i, ++serial) ctrl_.SendPacket(0x1FFF, Packet(0x1FFF, serial).data(), &piece);
    ctrl_.SendQueued(&piece);
    EXPECT_EQ(g.sends.attempts.load(), sendsAfter);
    for (int d = first; d < serial; d += 7) ASSERT_EQ(NextDatagram(g.receiver), Packets(0x1FFF, d, 7)) << d;
  }
  EXPECT_EQ(ctrl_.DatagramsSent(), 52u);
  EXPECT_EQ(ctrl_.DroppedPackets(), 0u);
}

TEST_F(MulticastCtrl, ThirtyGroupsOfFivePidsReachTheMaskInCallsItTakes) {
  ASSERT_EQ(ctrl_.StopMulticast(), S_OK);
  std::set<LONG> all;
  for (int g = 0; g < CMulticastCtrl::kMaxGroups; ++g) {
    ULONG pids[CMulticastCtrl::kMaxGroupPids];
    for (ULONG i = 0; i < CMulticastCtrl::kMaxGroupPids; ++i) {
      pids[i] = 0x800 + g * CMulticastCtrl::kMaxGroupPids + i;
      all.insert(static_cast<LONG>(pids[i]));
    }
    ASSERT_EQ(ctrl_.AddMulticastGroup("239.255.251.1", static_cast<WORD>(6200 + g), 5, pids), S_OK);
  }
  EXPECT_TRUE(host_.changes.empty()) << "stopped";
  ASSERT_EQ(ctrl_.StartMulticast(), S_OK);
  EXPECT_EQ(host_.mask, all);
  for (const MaskChange& change : host_.changes) EXPECT_LE(change.pids.size(), 39u);
  ASSERT_EQ(ctrl_.StopMulticast(), S_OK);
  EXPECT_TRUE(host_.mask.empty());
}

// An application thread changes the groups while another one's change of the
// mask is under way; afterwards the mask holds exactly the PIDs the open
// groups list, and the host never sees two changes at once.
TEST(MulticastCtrlMask, ChangesRacingAMaskUpdateLeaveTheMaskAsTheGroupsNeedIt) {
  using Step = std::function<void(CMulticastCtrl&)>;
  static const ULONG pids[2] = {0x100, 0x101};
  const Step add = [](CMulticastCtrl& c) { EXPECT_EQ(c.AddMulticastGroup("239.255.252.1", 6100, 2, pids), S_OK); };
  const Step remove = [](CMulticastCtrl& c) { EXPECT_EQ(c.RemoveMulticastGroup("239.255.252.1", 6100), S_OK); };
  const Step start = [](CMulticastCtrl& c) { c.StartMulticast(); };
  const Step stop = [](CMulticastCtrl& c) { c.StopMulticast(); };
  const Step addStopped = [&](CMulticastCtrl& c) {
    add(c);
    stop(c);
  };
  const Step nothing = [](CMulticastCtrl&) {};
  struct Race {
    const char* what;
    Step before, first, second;
    std::set<LONG> mask;
  };
  const Race races[] = {
      {"a start while a stop updates the mask", add, stop, start, {0x100, 0x101}},
      {"a stop while a start updates the mask", addStopped, start, stop, {}},
      {"an add while a removal updates the mask", add, remove, add, {0x100, 0x101}},
      {"a removal while an add updates the mask", nothing, add, remove, {}},
  };
  for (const Race& race : races) {
    SCOPED_TRACE(race.what);
    RecordingHost host;
    TestMulticastCtrl ctrl;
    ctrl.SetHost(&host);
    race.before(ctrl);
    host.HoldNextCall();
    std::thread first([&] { race.first(ctrl); });
    const bool held = host.WaitUntilHeld();
    EXPECT_TRUE(held) << "the first change did not reach the mask";
    if (held) race.second(ctrl);
    host.Release();
    first.join();
    EXPECT_EQ(host.mask, race.mask);
    EXPECT_FALSE(host.overlapped);
  }
}

TEST_F(MulticastCtrl, TheTableHoldsThirtyGroupsFoundByAddressAndPort) {
  const ULONG pids[1] = {0x500};
  for (int i = 0; i < CMulticastCtrl::kMaxGroups; ++i) {
    ASSERT_EQ(ctrl_.AddMulticastGroup("239.255.253.1", static_cast<WORD>(7000 + i), 1, pids), S_OK) << i;
  }
  EXPECT_EQ(ctrl_.AddMulticastGroup("239.255.253.1", 8000, 1, pids), E_FAIL);
  // Removal compares the whole address and the port's low 16 bits.
  for (auto [address, port] : {std::pair<const char*, ULONG>{"239.255.253.1", 8000},
                               {"239.255.253.10", 7000},
                               {"239.255.253.", 7000},
                               {"239.255.253.1 ", 7000}}) {
    EXPECT_EQ(ctrl_.RemoveMulticastGroup(address, port), E_FAIL) << address << ":" << port;
  }
  EXPECT_EQ(ctrl_.RemoveMulticastGroup("239.255.253.1", 0x10000 + 7005), S_OK);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup("239.255.253.1", 7005), E_FAIL);
  // The freed entry is taken again, and a duplicate is allowed.
  EXPECT_EQ(ctrl_.AddMulticastGroup("239.255.253.1", 7006, 1, pids), S_OK);
  EXPECT_EQ(ctrl_.AddMulticastGroup("239.255.253.1", 7007, 1, pids), E_FAIL);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup("239.255.253.1", 7006), S_OK);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup("239.255.253.1", 7006), S_OK);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup("239.255.253.1", 7006), E_FAIL);
}

TEST_F(MulticastCtrl, BadArgumentsAndAMissingHostAreRefusedWithoutChange) {
  const ULONG six[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ctrl_.AddMulticastGroup(nullptr, 5000, 1, six), E_POINTER);
  EXPECT_EQ(ctrl_.AddMulticastGroup("239.255.0.1", 5000, 1, nullptr), E_POINTER);
  EXPECT_EQ(ctrl_.AddMulticastGroup("239.255.0.1", 5000, 6, six), E_INVALIDARG);
  EXPECT_EQ(ctrl_.AddMulticastGroup("239.255.0.1.........", 5000, 5, six), S_OK) << "20 characters fit";
  EXPECT_EQ(ctrl_.AddMulticastGroup("239.255.0.1..........", 5000, 5, six), E_INVALIDARG);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup("239.255.0.1..........", 5000), E_FAIL);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup(nullptr, 5000), E_POINTER);
  EXPECT_EQ(ctrl_.RemoveMulticastGroup("239.255.0.1.........", 5000), S_OK);

  char buffer[32];
  EXPECT_EQ(ctrl_.SetMulticastInterface("192.168.100.200.......X"), E_INVALIDARG);
  EXPECT_EQ(ctrl_.SetMulticastInterface(nullptr), E_POINTER);
  EXPECT_EQ(ctrl_.GetMulticastInterface(nullptr), E_POINTER);
  ASSERT_EQ(ctrl_.GetMulticastInterface(buffer), S_OK);
  EXPECT_STREQ(buffer, "127.0.0.1");
  EXPECT_EQ(ctrl_.SetMulticastInterface("192.168.100.200......."), S_OK);
  ASSERT_EQ(ctrl_.GetMulticastInterface(buffer), S_OK);
  EXPECT_STREQ(buffer, "192.168.100.200.......");

  TestMulticastCtrl hostless;
  EXPECT_EQ(hostless.AddMulticastGroup("239.255.0.1", 5000, 1, six), E_FAIL);
  EXPECT_EQ(hostless.RemoveMulticastGroup("239.255.0.1", 5000), E_FAIL);
  EXPECT_EQ(host_.changes.size(), 2u);
}

// The reader thread sends while two application threads change the groups;
// once they are done, the mask holds exactly the PIDs of the open groups.
TEST_F(MulticastCtrl, SendingRacesNoGroupChangeAndTheMaskSettlesOnWhatTheGroupsNeed) {
  const std::string group = nettest::TestGroupAddress(17);
  const ULONG kept[1] = {0x601};
  ASSERT_EQ(ctrl_.AddMulticastGroup("239.255.250.1", 5001, 1, kept), S_OK);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<BYTE> p = Packet(0x600, 0);
    while (!done.load()) {
      PacketPiece piece;
      for (int i = 0; i < 10; ++i) ctrl_.SendPacket(0x600, p.data(), &piece);
      ctrl_.SendQueued(&piece);
    }
  });
  std::thread toggler([&] {
    for (int i = 0; i < 200; ++i) {
      ctrl_.StopMulticast();
      ctrl_.StartMulticast();
    }
  });
  const ULONG pids[2] = {0x600, 0x601};
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(ctrl_.AddMulticastGroup(group.c_str(), 5000, 2, pids), S_OK);
    if (i % 3 == 0) ctrl_.StopMulticast();
    if (i % 5 == 0) ctrl_.SetMulticastInterface(i % 2 ? "127.0.0.1" : "");
    ctrl_.StartMulticast();
    EXPECT_EQ(ctrl_.RemoveMulticastGroup(group.c_str(), 5000), S_OK);
  }
  toggler.join();
  done.store(true);
  reader.join();
  ctrl_.StartMulticast();
  EXPECT_EQ(host_.mask, std::set<LONG>{0x601});
  EXPECT_FALSE(host_.overlapped);
}

}  // namespace
