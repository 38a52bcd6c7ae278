// The filter's other controls through avsrc: multicast groups received by a
// real socket on loopback, the IP tables, keys read from standard input and
// never shown, the remote-control receiver and the codes a card schedules,
// the status and --debug.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/e2e/avsrc_Process.h"

namespace avsrc_e2e {
namespace {

// Runs avsrc with real argument lists and compares its exit status and both output streams with
// the expected text. The fixture registers the filter before each test body, and the runs within a
// test go through the same AvsrcProcess. For multicast, either ffprobe or a GroupReader on its own
// thread receives what avsrc sends on loopback. The reader's thread and the test share atomics,
// and the test sets the stop flag and joins the thread before it judges the counts.
class AvsrcControls : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test reports confusing errors
  // from an unregistered filter.
  void SetUp() override {
    const AvsrcResult r = avsrc_.Run({"register"});
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
  }

  AvsrcProcess avsrc_;
};

// Joins the group on loopback and counts datagrams until `stop`, with a bound.
struct GroupReader {
  std::atomic<int> datagrams{0};
  // Set for missing sync bytes as well as for a wrong length, and never cleared, so one bad
  // datagram fails the test.
  std::atomic<bool> wrongSize{false};
  std::atomic<bool> stop{false};
  // -1 means there is nothing to close. The member hides the system call of the same name, hence
  // ::socket in Open.
  int socket = -1;

  // Has to succeed before Read starts. A failed socket call is not tested by itself: the -1 it
  // leaves makes bind fail, which returns false. On a later failure the descriptor stays in the
  // member for the destructor to close.
  bool Open(const char* group, uint16_t port) {
    socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Binding to the group's address instead of any address keeps out datagrams sent to other
    // groups on the same port.
    address.sin_addr.s_addr = inet_addr(group);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    ip_mreq membership{};
    membership.imr_multiaddr.s_addr = inet_addr(group);
    // Must be the interface avsrc is told to send from with -i; otherwise the kernel picks one by
    // its routes and the datagrams may not arrive.
    membership.imr_interface.s_addr = inet_addr("127.0.0.1");
    if (::setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) return false;
    // 0 s and 100000 µs: recv gives up after 100 ms, so Read gets to look at the stop flag.
    // Without this it would block once the sending ends, and the test's join would hang.
    timeval wait{0, 100000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return true;
  }
  void Read() {
    char buffer[2048];
    while (!stop.load()) {
      const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
      // A timeout comes back as a negative count too, so it only leads to another look at the stop
      // flag.
      if (n < 0) continue;
      // 1316 is 7 x 188, seven TS packets to a datagram, and 0x47 is the sync byte, checked on the
      // first two. The length is compared first, so buffer[188] is not read for a short datagram.
      // A longer datagram differs from 1316 even if the 2048-byte buffer cuts it.
      if (n != 1316 || buffer[0] != 0x47 || buffer[188] != 0x47) wrongSize.store(true);
      datagrams.fetch_add(1);
    }
  }
  // The thread in Read uses this descriptor, so it has to be joined before the reader goes away.
  ~GroupReader() {
    if (socket >= 0) ::close(socket);
  }
};

// A programme sent to a group by name: ffprobe, reading the group as a
// player does, finds that one programme with its video and audio.
TEST_F(AvsrcControls, AServiceSentToAGroupPlaysFromTheGroup) {
  std::string probed;
  // There is no -d, so the run lasts until it is interrupted. The probe sits in the callback so
  // that ffprobe reads the group while avsrc is still sending.
  const AvsrcResult r = avsrc_.RunAndInterrupt(
      {"multicast", "-S", "mpeg2-mp2.ts", "-g", "239.255.42.9:5008", "-i", "127.0.0.1"}, [&] {
        // ffprobe's own timeout is in microseconds, 20 s, and so ends before the outer 30 s bound.
        // With nw=1 the listing is plain key=value lines, which the searches below depend on.
        probed = CommandOutput("timeout 30 " + std::string(AVSRC_FFPROBE) +
                               " -v error -show_entries program=program_num:stream=codec_type -of default=nw=1 "
                               "'udp://@239.255.42.9:5008?localaddr=127.0.0.1&timeout=20000000' 2>/dev/null");
        return true;
      });
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("avsrc: sending 0x1000, 0x0100, 0x0101 and a PAT of the programme alone to 239.255.42.9:5008"),
            std::string::npos)
      << r.err;
  EXPECT_NE(probed.find("program_num=1\n"), std::string::npos) << probed;
  // The first and the last match are at the same place only if there is one programme. With none,
  // both would be npos and equal, so the check above is needed as well.
  EXPECT_EQ(probed.find("program_num="), probed.rfind("program_num=")) << probed;
  EXPECT_NE(probed.find("codec_type=video\n"), std::string::npos) << probed;
  EXPECT_NE(probed.find("codec_type=audio\n"), std::string::npos) << probed;
}

TEST_F(AvsrcControls, AnInterfaceThatIsNoneOfThisMachinesIsRefused) {
  struct Case {
    const char* address;
    const char* says;
  };
  // The second text stops after "there are " because the list that follows depends on the
  // machine's interfaces.
  for (const Case& c : {Case{"notanip", "avsrc: sending from notanip: 'notanip' is not a dotted IPv4 address\n"},
                        Case{"10.254.254.254", "avsrc: sending from 10.254.254.254: no interface of this machine that "
                                               "is up has 10.254.254.254; there are "}}) {
    const AvsrcResult r = avsrc_.Run({"multicast", "-g", "239.255.42.7:5004=0x100", "-i", c.address, "-d", "1"});
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1) << r.err;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
  }
  // Of the interface list only the loopback entry is checked, as the other addresses differ
  // between machines.
  const AvsrcResult r = avsrc_.Run({"multicast", "-g", "239.255.42.7:5004=0x100", "-i", "10.254.254.254", "-d", "1"});
  EXPECT_NE(r.err.find("127.0.0.1 (lo)"), std::string::npos) << r.err;
}

TEST_F(AvsrcControls, MulticastReachesAReaderOnLoopback) {
  GroupReader reader;
  // The group is joined before avsrc starts, so the first datagrams are not missed.
  ASSERT_TRUE(reader.Open("239.255.42.7", 5004));
  std::thread thread([&] { reader.Read(); });
  const AvsrcResult r = avsrc_.Run({"multicast", "-g", "239.255.42.7:5004=0x100,0x101", "-i", "127.0.0.1", "-d", "1.5"});
  // Stop and join come before the assertions: an ASSERT that returned with the thread still
  // joinable would end the whole test program through std::terminate.
  reader.stop.store(true);
  thread.join();
  ASSERT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("avsrc: sending 0x0100, 0x0101 to 239.255.42.7:5004 (TTL 5, from 127.0.0.1)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" packets of the groups' PIDs taken in for sending; no packet lost"), std::string::npos)
      << r.err;
  // A floor, not an exact count, since the number depends on timing: 51 datagrams are 67116 bytes
  // in 1.5 s.
  EXPECT_GT(reader.datagrams.load(), 50);
  EXPECT_FALSE(reader.wrongSize.load());
}

TEST_F(AvsrcControls, IpTablesAreChangedAndShown) {
  AvsrcResult r = avsrc_.Run({"ip", "--add-pids", "0x200", "--unicast-mac", "02:00:00:00:00:07",
                              "--add-multicast-macs", "01:00:5e:00:00:01", "--mac-filter-mode", "63"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "IP PIDs: 0x0200\n"
            "unicast MAC address: 02:00:00:00:00:07\n"
            "hardware MAC address: 02:4e:42:00:00:01\n"
            "multicast MAC addresses: 01:00:5e:00:00:01\n"
            "MAC filter mode: 63\n"
            "counters (the card's): 0, 0\n");
  // A run without options shows empty tables: what the previous run set ended with that run.
  r = avsrc_.Run({"ip"});
  EXPECT_NE(r.out.find("IP PIDs: none\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("multicast MAC addresses: none\n"), std::string::npos) << r.out;
  // A PID alone: no MAC address appears that nobody set. Adding and deleting
  // one PID leaves it deleted.
  r = avsrc_.Run({"ip", "--add-pids", "0x200,0x300", "--delete-pids", "0x300"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "IP PIDs: 0x0200\n"
            "unicast MAC address: none\n"
            "hardware MAC address: 02:4e:42:00:00:01\n"
            "multicast MAC addresses: none\n"
            "MAC filter mode: 62\n"
            "counters (the card's): 0, 0\n");
}

TEST_F(AvsrcControls, AKeyComesFromStandardInputAndIsNeverShown) {
  const std::string key = "1a2b3c4d5e6f7788";
  avsrc_.SetInput(key + "\n");
  AvsrcResult r = avsrc_.Run({"keys", "--set", "2:0x101", "--key-file", "-"});
  avsrc_.SetInput("");
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "set key type 2 for PID 0x0101 (1a...88)\nkey type 2 for PID 0x0101\n");
  // The three parts together are the 12 middle digits of the 16. The first two and last two are
  // left out because the output shows them on purpose.
  for (const char* part : {"2b3c", "4d5e", "6f77"}) EXPECT_EQ((r.out + r.err).find(part), std::string::npos);

  const std::string file = avsrc_.PathOf("short.key");
  // The temporary stream closes at the end of the statement, so the 5 bytes are on disk before
  // avsrc reads them.
  std::ofstream(file) << "12345";
  r = avsrc_.Run({"keys", "--set", "adapter", "--key-file", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "avsrc: reading the key from " + file +
                       ": a key is 8 bytes, or 16 hexadecimal digits; " + file + " holds 5 bytes\n");
  r = avsrc_.Run({"keys"});
  // The key set in the first run does not outlast it, and the refused one was not loaded.
  EXPECT_EQ(r.out, "no key loaded\n");
}

TEST_F(AvsrcControls, StatusIrAndDebugShowWhatTheFilterAnswers) {
  AvsrcResult r = avsrc_.Run({"status"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  // The loss counters are matched by their label alone, so their values are left open.
  for (const char* line : {"lock: locked\n", "reception: n/a (no PID is routed, so nothing is received)\n",
                           "TS stream: open, running, PIDs: none\n", "IP stream: closed, not running, PIDs: none\n",
                           "loss counters: "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;

  // The default card schedules no remote-control code.
  r = avsrc_.Run({"ir", "-d", "0.3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Hearing no code is not a failure, and the notice goes to standard error, apart from the
  // listing of codes.
  EXPECT_EQ(r.err, "avsrc: no remote-control code arrived\n");

  r = avsrc_.Run({"--debug", "record", "-P", "0x100", "-d", "0.5", "-o", avsrc_.PathOf("debug.ts")});
  EXPECT_EQ(r.status, 0) << r.err;
  // Searched for within the text, because --debug writes other lines around these.
  for (const char* line : {"avsrc: filter: Initialize (opens adapter 0): ok\n",
                           "avsrc: filter: AddDataPinPids(\"Data 0\", 0x0100) routed 1: ok\n"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
}

// A card whose configuration schedules remote-control codes: avsrc ir shows
// each, in order, more than one call's worth at once included.
TEST_F(AvsrcControls, IrShowsTheCodesTheCardSchedules) {
  const std::string config = avsrc_.PathOf("ir-card.json");
  // Five codes fall due at once at 0 ms and a sixth at 200 ms, well inside the 1 s run. The sixth
  // is given as a number instead of a hexadecimal string: 3085 is 0x0C0D, the last line expected
  // below.
  std::ofstream(config) << R"({"adapters": [{"irSchedule": [)"
                           R"({"atMs": 0, "code": "0x0C01"}, {"atMs": 0, "code": "0x0C02"}, {"atMs": 0, "code": "0x0C03"},)"
                           R"({"atMs": 0, "code": "0x0C04"}, {"atMs": 0, "code": "0x0C05"}, {"atMs": 200, "code": 3085}],)"
                           R"("transponders": [{"frequencyKHz": 11778000, "stream": "mpeg2-mp2.ts"}]}]})";
  const AvsrcResult r = avsrc_.Run({"--card-config", config, "ir", "-d", "1"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0x0C01\n0x0C02\n0x0C03\n0x0C04\n0x0C05\n0x0C0D\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace avsrc_e2e
