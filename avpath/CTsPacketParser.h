// The TS level of a pin's parser: framing, continuity and the search for a
// PES start in the 188-byte packets of one PID. Runs on the thread that feeds
// the pin (intake or timeshift playback) and takes no lock. Other threads only
// write wPid, call ClearParserState and read nPayloadSeen, hence the atomics.
#pragma once

#include <atomic>
#include <memory>

#include "avpath/AvQueue.h"
#include "avpath/TsPacketInfo.h"
#include "driver/NuboStreamRecords.h"
#include "platform/win32/WinTypes.h"
#include "transport/TsPacket.h"

class CTsPacketParser {
 public:
  static constexpr DWORD kVideoStagingSize = 0xA0000;
  static constexpr DWORD kAudioStagingSize = 0x40000;
  // Collected bytes after which a video search without a sequence header starts over.
  static constexpr DWORD kSequenceHeaderWindow = 564;

  // Header check results.
  static constexpr int kPayload = 0;
  static constexpr int kNothingToStore = 1;
  static constexpr int kNoSyncByte = 2;
  static constexpr int kReservedAdaptation = 3;
  static constexpr int kNoPesStart = 10;
  static constexpr int kRepeatedPacket = 0x12344;
  static constexpr int kContinuityGap = 0x12345;

  CTsPacketParser(const CTsPacketParser&) = delete;
  CTsPacketParser& operator=(const CTsPacketParser&) = delete;

  // Examines one packet: continuity, adaptation field, unit start and, while
  // searching, the lock-on (for video, collecting up to the sequence header).
  int CheckTsHeader(const BYTE* packet, AvQueue* queue, TsPacketInfo* info);
  // Locates the PES start in a unit-start packet whose payload begins at p.
  bool FindPesStart(DWORD p, const BYTE* packet, TsPacketInfo* info);
  // Whether the video PES starting at s in packet begins an H.264 or HEVC
  // access unit with its parameter sets; records the kind of PES start seen.
  bool LocksOnNalAccessUnit(const BYTE* packet, DWORD s);

  std::atomic<DWORD> nPayloadSeen{0};  // payload bytes seen while searching (A/V data wait reads it)
  std::atomic<BYTE> bSearching{1};     // 1 = not locked on a PES start
  std::atomic<DWORD> nStagingFill{0};  // bytes staged (audio: in the first half)
  std::atomic<DWORD> nPendingFill{0};  // audio: bytes in the second half, awaiting a frame sync
  BYTE* pStaging = nullptr;            // owned staging buffer, null if it could not be allocated
  DWORD dwStreamType;                  // kNuboStreamVideo or kNuboStreamAudio
  std::atomic<WORD> wPid{kNullPid};      // written by the A/V control at any time
  // Video: the codec (a VideoCodec) of the access unit the parser last locked
  // on, and a bit (1 << VideoCodec) for each kind of PES start it saw while
  // searching since the last ClearParserState; read by the format detection.
  std::atomic<BYTE> bVideoCodec{0};
  std::atomic<BYTE> bKindsSeen{0};
  // Video, H.264 and HEVC: locked on a PES whose access unit begins with its
  // parameter sets, but not yet sure that a decoder can start from it.
  std::atomic<BYTE> bRandomAccessPending{0};

 protected:
  explicit CTsPacketParser(DWORD streamType);
  ~CTsPacketParser() = default;
  bool IsVideo() const { return dwStreamType == kNuboStreamVideo; }

 private:
  std::unique_ptr<BYTE[]> staging_;
};
