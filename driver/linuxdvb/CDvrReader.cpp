/*
 * Moves packets from the DVR descriptor into the ring on its own thread: Run polls and reads, Take
 * cuts the bytes into packets, Deliver counts and appends them. A fatal error ends Run after one
 * onRemoved_ call. The thread stays joinable after that, so Start does nothing until Stop has
 * joined it.
 */
#include "driver/linuxdvb/CDvrReader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transport/TsPacket.h"

namespace linuxdvb {

namespace {

constexpr size_t kReadBytes = kTsPacketSize * 512;
constexpr int kPollMs = 200;

}  // namespace

CDvrReader::CDvrReader(int dvrFd, DWORD bufferPackets, CDvbRingQueue* ring, DvrCounts* counts,
                       std::function<void(int)> onRemoved)
    : dvrFd_(dvrFd), bufferPackets_(bufferPackets), ring_(ring), counts_(counts), onRemoved_(std::move(onRemoved)) {}

CDvrReader::~CDvrReader() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool CDvrReader::Start() {
  if (thread_.joinable()) return true;
  if (wakeFd_ < 0) wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) return false;
  carry_.clear();
  try {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return false;
  }
  return true;
}

void CDvrReader::Stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  const uint64_t one = 1;
  // Makes wakeFd_ readable so that the poll returns at once; without it the thread would notice
  // the stop only after up to kPollMs.
  [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  thread_.join();
  // Takes the eventfd back to 0 for the next Start, which reuses it. Left readable, it would end
  // each poll of the new thread immediately.
  uint64_t drained;
  [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &drained, sizeof drained);
}

void CDvrReader::Run(std::stop_token stop) {
  std::vector<BYTE> buffer(kReadBytes);
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{dvrFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      onRemoved_(errno);
      return;
    }
    if (stop.stop_requested()) return;
    if (ready == 0 || fds[0].revents == 0) continue;
    // An error flag together with POLLIN still goes on to the read, so waiting data is taken and
    // the read's own errno decides.
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && (fds[0].revents & POLLIN) == 0) {
      onRemoved_(ENODEV);
      return;
    }
    const ssize_t n = ::read(dvrFd_, buffer.data(), buffer.size());
    if (n > 0) {
      Take(buffer.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || errno == EAGAIN || errno == EINTR) continue;
    if (errno == EOVERFLOW) {
      // The buffer overflows only when full, and the kernel then flushes it:
      // at least a whole buffer is gone. The ring's count marks the gap.
      counts_->overflows.fetch_add(1);
      counts_->overflowLost.fetch_add(bufferPackets_);
      ring_->CountOverflow(bufferPackets_);
      // The bytes after a flush do not continue the packet begun before it, so the held part must
      // go.
      carry_.clear();
      continue;
    }
    onRemoved_(errno);
    return;
  }
}

void CDvrReader::Take(const BYTE* bytes, size_t length) {
  size_t at = 0;
  // Completes a packet cut by the previous read. If that read gave 300 bytes starting on a packet,
  // 188 were delivered and 112 kept, so the first 76 bytes now finish the second packet.
  if (!carry_.empty()) {
    const size_t wanted = kTsPacketSize - carry_.size();
    const size_t taken = wanted < length ? wanted : length;
    carry_.insert(carry_.end(), bytes, bytes + taken);
    at = taken;
    if (carry_.size() < kTsPacketSize) return;
    const std::vector<BYTE> packet = std::move(carry_);
    // A moved-from vector has no specified content; clear makes it surely empty for the next cut
    // packet.
    carry_.clear();
    if (packet[0] == kTsSyncByte)
      Deliver(packet.data());
    else
      counts_->skippedBytes.fetch_add(kTsPacketSize);
  }
  while (at < length) {
    // Out of step with the packets, the search moves on byte by byte until a sync byte; in step it
    // advances a whole packet at a time.
    if (bytes[at] != kTsSyncByte) {
      counts_->skippedBytes.fetch_add(1);
      ++at;
      continue;
    }
    if (length - at < kTsPacketSize) {
      carry_.assign(bytes + at, bytes + length);
      return;
    }
    Deliver(bytes + at);
    at += kTsPacketSize;
  }
}

void CDvrReader::Deliver(const BYTE* packet) {
  counts_->read.fetch_add(1);
  // The top bit of the second byte is the transport error indicator. Such a packet is counted but
  // still delivered.
  if (packet[1] & 0x80) counts_->errored.fetch_add(1);
  if (ring_->Append(packet)) {
    counts_->delivered.fetch_add(1);
  } else {
    counts_->ringDropped.fetch_add(1);
    ring_->CountOverflow(1);
  }
}

}  // namespace linuxdvb
