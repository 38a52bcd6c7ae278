// The dispatcher: pieces split into whole packets, the fixed consumer order,
// each consumer's piece held alone (the doubles fail a test otherwise), video
// before audio on a shared PID, holding, and the data pin buffers.
#include <gtest/gtest.h>

#include "intake/CPacketDispatcher.h"
#include "tests/intake/PacketConsumerDoubles.h"

namespace {

// The callback is a plain function with no context argument, so it reaches the running test's log
// through this global. The fixture sets it on construction and clears it on destruction; a
// callback outside that span would dereference null.
DeliveryLog* g_callbackLog = nullptr;
LONG RecordingCallback(ULONG pid, const BYTE* packet) {
  g_callbackLog->Add("callback", static_cast<WORD>(pid), packet);
  return 0;
}

using Entry = DeliveryLog::Entry;

// Wires one dispatcher to doubles that share a single log, so the order across consumers can be
// compared. PID 0x100 belongs to video, 0x101 to audio and 0x300 to data pin buffer 1; tests
// replace single consumers by calling a setter again.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    g_callbackLog = &log;
    dispatcher.SetPacketCallback(&RecordingCallback);
    dispatcher.SetTimeshift(&timeshift);
    dispatcher.SetVideoParser(&video);
    dispatcher.SetAudioParser(&audio);
    dispatcher.SetMulticast(&sender);
    // AddPinPids reads the list length through this pointer and writes a count back, so a literal
    // cannot be passed.
    LONG one = 1;
    const DWORD dataPid[] = {0x300};
    buffers.AddPinPids(dataPid, &one, 1);
  }
  ~DispatcherTest() override { g_callbackLog = nullptr; }

  DeliveryLog log;
  CDataPinInBuffers buffers;
  CPacketDispatcher dispatcher{&buffers};
  TimeshiftDouble timeshift{&log};
  ParserDouble video{&log, "video", 0x100};
  ParserDouble audio{&log, "audio", 0x101};
  SenderDouble sender{&log};
};

TEST_F(DispatcherTest, HandlesWholePacketsOfAPieceOnly) {
  struct Case {
    DWORD length;
    DWORD handled;
  };
  // The result is the length rounded down to a multiple of 188: 200 gives 188 and leaves 12 bytes
  // over, and 1416 gives 1316. The longest case stays inside the 1504 bytes of the eight packets.
  const Case cases[] = {{376, 376}, {187, 0}, {200, 188}, {0, 0}, {188 * 7 + 100, 188 * 7}};
  const std::vector<BYTE> stream = MakeTsPackets(0x555, 0, 8);
  for (const Case& c : cases) {
    // Sequence numbers restart at 0 in each case, so entries left from the previous one would
    // spoil the comparison.
    log.entries.clear();
    EXPECT_EQ(dispatcher.Dispatch(stream.data(), c.length), c.handled) << c.length;
    std::vector<DWORD> expected;
    for (DWORD i = 0; i < c.handled / 188; ++i) expected.push_back(i);
    EXPECT_EQ(log.SequencesOf("send"), expected) << c.length;
  }
  EXPECT_EQ(dispatcher.Dispatch(nullptr, 376), 0u);
}

TEST_F(DispatcherTest, OffersEachPacketInTheFixedOrder) {
  std::vector<BYTE> piece = MakeTsPackets(0x100, 1, 1);
  const std::vector<BYTE> audioPacket = MakeTsPackets(0x101, 2, 1);
  const std::vector<BYTE> dataPacket = MakeTsPackets(0x300, 3, 1);
  piece.insert(piece.end(), audioPacket.begin(), audioPacket.end());
  piece.insert(piece.end(), dataPacket.begin(), dataPacket.end());
  // Offset 188 is the first byte of the second packet, the audio one, which must still reach its
  // parser under PID 0x101.
  piece[188] = 0x00;  // a broken sync byte is dispatched like any other

  ASSERT_EQ(dispatcher.Dispatch(piece.data(), static_cast<DWORD>(piece.size())), 3u * 188);
  // Each consumer takes the whole piece in ring order before the next one
  // does, so that each holds its lock once a piece and alone.
  const std::vector<Entry> expected = {
      {"callback", 0x100, 1}, {"callback", 0x101, 2}, {"callback", 0x300, 3},
      {"record", 0x100, 1},   {"record", 0x101, 2},   {"record", 0x300, 3},
      {"flush", 0, 0},  // the recorder hands the piece on once, after its last packet
      {"video", 0x100, 1},    {"audio", 0x101, 2},
      {"send", 0x100, 1},     {"send", 0x101, 2},     {"send", 0x300, 3},
      {"sent", 0, 0},  // and the sender sends what it queued
  };
  EXPECT_EQ(log.Snapshot(), expected);
  // Data pin delivery leaves no log entry, so it shows only in the buffer's fill: one packet, the
  // one with PID 0x300.
  EXPECT_EQ(buffers.Buffer(1)->Available(), 188u);
}

TEST_F(DispatcherTest, VideoTakesASharedPidBeforeAudioAndTheDataPinStillGetsIt) {
  ParserDouble sharedVideo{&log, "video", 0x300};
  ParserDouble sharedAudio{&log, "audio", 0x300};
  dispatcher.SetVideoParser(&sharedVideo);
  dispatcher.SetAudioParser(&sharedAudio);
  const std::vector<BYTE> piece = MakeTsPackets(0x300, 0, 4);
  dispatcher.Dispatch(piece.data(), static_cast<DWORD>(piece.size()));
  EXPECT_EQ(log.SequencesOf("video").size(), 4u);
  // Both doubles would accept 0x300, so an empty audio list shows that a packet taken by video is
  // not offered to audio.
  EXPECT_TRUE(log.SequencesOf("audio").empty());
  EXPECT_EQ(buffers.Buffer(1)->Available(), 4u * 188);
}

TEST_F(DispatcherTest, HoldingSuspendsOnlyTheAvAndDataPinDeliveries) {
  timeshift.holding = true;
  std::vector<BYTE> piece = MakeTsPackets(0x100, 0, 2);
  const std::vector<BYTE> data = MakeTsPackets(0x300, 2, 1);
  piece.insert(piece.end(), data.begin(), data.end());
  dispatcher.Dispatch(piece.data(), static_cast<DWORD>(piece.size()));
  EXPECT_TRUE(log.SequencesOf("video").empty());
  EXPECT_EQ(buffers.Buffer(1)->Available(), 0u);
  EXPECT_EQ(log.SequencesOf("callback"), (std::vector<DWORD>{0, 1, 2}));
  EXPECT_EQ(log.SequencesOf("record"), (std::vector<DWORD>{0, 1, 2}));
  EXPECT_EQ(log.SequencesOf("send"), (std::vector<DWORD>{0, 1, 2}));

  timeshift.holding = false;
  dispatcher.Dispatch(piece.data(), static_cast<DWORD>(piece.size()));
  EXPECT_EQ(log.SequencesOf("video"), (std::vector<DWORD>{0, 1}));
  // One packet, not two: what arrived during holding was dropped for the data pin, not kept for
  // later delivery.
  EXPECT_EQ(buffers.Buffer(1)->Available(), 188u);
}

TEST_F(DispatcherTest, APinWithoutPidTakesNullPackets) {
  // The double accepts a packet by comparing PIDs alone, so one set to the null PID matches null
  // packets.
  ParserDouble unsetVideo{&log, "video", kNullPid};
  dispatcher.SetVideoParser(&unsetVideo);
  const std::vector<BYTE> piece = MakeTsPackets(kNullPid, 5, 1);
  dispatcher.Dispatch(piece.data(), 188);
  EXPECT_EQ(log.SequencesOf("video"), (std::vector<DWORD>{5}));
}

TEST_F(DispatcherTest, MissingConsumersAreSkipped) {
  // Shares the fixture's buffers but has no callback, recorder, parsers or sender, so both packets
  // land in buffer 1 while the log stays empty.
  CPacketDispatcher bare{&buffers};
  const std::vector<BYTE> piece = MakeTsPackets(0x300, 0, 2);
  EXPECT_EQ(bare.Dispatch(piece.data(), 376), 376u);
  EXPECT_EQ(buffers.Buffer(1)->Available(), 376u);
  EXPECT_TRUE(log.Snapshot().empty());
}

}  // namespace
