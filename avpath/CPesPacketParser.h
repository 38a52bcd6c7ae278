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
  // Store step results (0 = stored; anything else resets the parser).
  static constexpr int kStored = 0;
  static constexpr int kNoPayload = 4;
  static constexpr int kAudioStagingMissing = 44;
  static constexpr int kVideoStagingMissing = 144;
  static constexpr int kShortAudioStart = 502;
  static constexpr int kShortPrivateStart = 1502;
  static constexpr int kPendingOverflow = 901;
  static constexpr int kMoveOverflow = 902;
  static constexpr int kStagingOverflow = 904;
  static constexpr int kPendingOverflowAtStart = 905;
  static constexpr int kStagingOverflowAtStart = 916;
  static constexpr int kAudioPacketTooLong = 917;
  // H.264/HEVC: the PES locked on was no access unit a decoder can start from.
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
