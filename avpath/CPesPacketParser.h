// A pin's parser: takes the TS packets of one PID, locks on to a PES start and
// writes whole PES packets into the pin's AvQueue. Video PES packets are cut to
// at most 65536 bytes; audio packets start at a frame sync. It is the queue's
// only writer and runs, without a lock, on the thread that feeds the pin.
#pragma once

#include "avpath/AvQueue.h"
#include "avpath/CTsPacketParser.h"
#include "avpath/TsPacketInfo.h"
#include "platform/win32/WinTypes.h"

class CPesPacketParser : public CTsPacketParser {
 public:
  // Store step results. 0 = stored; any other code makes ParseTsPacket drop
  // the partly written PES packet and search for the next PES start, so none
  // of them ever reaches an application as a result. Each number is the fixed
  // name of one failure point, the same in debug output and tests, and they
  // are numbered by families: the video code is the audio one + 100 (44,
  // 144), the private-stream-1 code the MPEG audio one + 1000 (502, 1502),
  // 9xx an audio staging half (131072 bytes) that would overflow. The copy into a staging area or the queue adds
  // AvQueue's kAvCopyMissingBuffer (101) and kAvCopyQueueFull (1001); only
  // these two surface: in the debug lines "Video PES -> QUEUE ... Error code:"
  // and "Failed to copy PES packet to QUEUE (2) ... Error code:", and a full
  // queue (1001) also prints the "Error_1001" report, holds the parser off
  // until the queue is 90% free and counts the packet as dropped
  // (IAVSrcIntakeStats ullVideoQueueDrops / ullAudioQueueDrops).
  static constexpr int kStored = 0;
  // The adaptation field leaves no payload (payload offset outside 4..187).
  static constexpr int kNoPayload = 4;
  // The audio / video staging buffer could not be allocated.
  static constexpr int kAudioStagingMissing = 44;
  static constexpr int kVideoStagingMissing = 144;
  // Searching: an MPEG audio PES start with fewer than 17 payload bytes, or a
  // PES header longer than its packet's payload.
  static constexpr int kShortAudioStart = 502;
  // Searching: a private-stream-1 (AC-3) PES start with fewer than 8 payload bytes.
  static constexpr int kShortPrivateStart = 1502;
  // Audio, inside a PES packet: the bytes awaiting a frame sync would overflow
  // the pending half; moving them behind the staged ones would overflow staging;
  // the staged packet would overflow its half.
  static constexpr int kPendingOverflow = 901;
  static constexpr int kMoveOverflow = 902;
  static constexpr int kStagingOverflow = 904;
  // Audio, a TS packet that ends one PES packet and starts the next: as 901
  // and 904 for the bytes before the new start.
  static constexpr int kPendingOverflowAtStart = 905;
  static constexpr int kStagingOverflowAtStart = 916;
  // Audio: a packet longer than its 16-bit PES_packet_length can say; it
  // would hand out a cut payload.
  static constexpr int kAudioPacketTooLong = 917;
  // H.264/HEVC: the PES locked on was no access unit a decoder can start
  // from. Not a reset: the search goes on from the same TS packet.
  static constexpr int kNoRandomAccess = 920;

  static constexpr DWORD kMaxVideoPiece = 0x10000;
  static constexpr DWORD kAudioHalf = 0x20000;

  enum class Flush { kFinal, kPartial };

  // One TS packet of this parser's PID into queue.
  void ParseTsPacket(const BYTE* packet, AvQueue* queue);
  // Back to searching after an error; drops the partly written packet.
  void ResetParser(AvQueue* queue);
  // Back to searching without touching the queue (filter stop, playback).
  void ClearParserState();

  // The store step, given the header check's info and whether the parser was
  // searching before it; returns kStored or a code that resets the parser.
  int StoreVideoData(const BYTE* packet, const TsPacketInfo& info, AvQueue* queue);
  int StoreAudioData(const BYTE* packet, const TsPacketInfo& info, bool searching, AvQueue* queue);
  // Writes the staged video bytes to the queue, cut to 65536-byte packets; a
  // partial flush keeps the rest (under a header template) staged.
  int FlushVideoPes(Flush mode, AvQueue* queue);
  // Offset from start of the first MPEG audio frame sync in buffer[start, start + length),
  // or length when there is none. AAC in LATM: a LOAS frame that begins the
  // PES payload (or the buffer) is the start when it carries its
  // StreamMuxConfig, else there is none in it.
  static DWORD FindAudioFrameStart(const BYTE* buffer, DWORD start, DWORD length);

 protected:
  explicit CPesPacketParser(DWORD streamType) : CTsPacketParser(streamType) {}
  ~CPesPacketParser() = default;

 private:
  // What the header check and the store step do with most packets of a
  // locked stream (the next 184 payload bytes, continuity in order, nothing
  // to flush or to look for), done without them; false for any other packet,
  // untouched.
  bool AppendPlainPayload(const BYTE* packet, AvQueue* queue);
  // Whether the staged PES packet is an H.264/HEVC access unit a decoder can start from.
  bool StagedRandomAccessUnit(DWORD fill) const;
  int CopyToStaging(BYTE* area, DWORD position, const BYTE* source, DWORD count);
  int CopyToQueue(const BYTE* source, DWORD count, AvQueue* queue);
  // Marks the packet at nCommitted (discontinuity, length) and publishes it.
  void MarkAndCommit(AvQueue* queue, LONG length, bool onlyIfZero);
  // Stages a part that begins with a PES header: header, then from the first frame sync.
  int StartAudioPacket(const BYTE* packet, DWORD offset, DWORD length);
  int CommitAudioPacket(AvQueue* queue);
  // Commits the staged packet and stages info's second part as the next one.
  int StartNextAudioPacket(const BYTE* packet, const TsPacketInfo& info, AvQueue* queue);
  int AppendPending(const BYTE* source, DWORD count, DWORD* total);
  // Moves the total pending bytes from sync on behind the staged ones.
  int MovePendingFromSync(DWORD total, DWORD sync);
};
