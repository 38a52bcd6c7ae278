// The transport-stream data source: owns the reader thread that drains the
// driver's ring queue into the dispatcher, the four data pin buffers and the
// automatic data PID path. Control calls (SetQueue .. Shutdown) come from
// application threads or the driver's removal notice and are serialised by
// controlLock_; one reader pass at a time holds passLock_; the automatic path
// runs under the buffers' routing lock. Flags read by the reader are atomic.
#pragma once

#include <atomic>
#include <vector>

#include "avpath/DataSource.h"
#include "driver/NuboStreamRecords.h"
#include "intake/CDataPinInBuffers.h"
#include "intake/CPacketDispatcher.h"

class CAVSrcStream;

class CTSDataSrc : public DataSource {
 public:
  static constexpr DWORD kStartWaitMs = 100000;
  static constexpr DWORD kIdleSleepMs = 50;
  static constexpr DWORD kBusySleepMs = 10;
  static constexpr DWORD kStopWaitMs = 1000;

  CTSDataSrc();
  // Waits for every reader thread, also one that StopReader gave up on.
  ~CTSDataSrc() override;

  // Clears the active flag and creates the start event when there is none.
  HRESULT Reset() override;
  // The data pins read their buffers directly: nothing to hand out here.
  HRESULT GetData(BYTE* destination, LONG* length, PesTimestamps* timestamps) override;
  // Returns at once; an empty data pin polls its buffer.
  HRESULT WaitForData(LONG dataPinIndex) override;

  // The driver's queue header and its data area (header + dwDataOffset).
  void SetQueue(RingQueueHeader* header, BYTE* data);
  void ForgetQueue();
  // Starts the reader (once the video pin, audio pin and timeshift controller
  // are set); S_FALSE when one is missing. Recreates the start event after a
  // Shutdown so that a reopened adapter streams again.
  HRESULT StartReader();
  void ReleaseStart();
  // Waits up to 1000 ms for the reader; one that has not ended is forgotten
  // here but still waited for by the destructor.
  void StopReader();
  void Shutdown();

  // One pass of the reader over the queue (steps after the sleep); returns the
  // next sleep interval. Reader thread.
  DWORD DrainQueue();
  // Handles the whole packets of one piece; returns their byte count.
  DWORD Dispatch(const BYTE* data, DWORD length) { return dispatcher_.Dispatch(data, length); }

  void SetPacketCallback(PacketCallback callback) { dispatcher_.SetPacketCallback(callback); }
  void SetVideoPin(IPacketParser* pin) { dispatcher_.SetVideoParser(pin); }
  void SetAudioPin(IPacketParser* pin) { dispatcher_.SetAudioParser(pin); }
  void SetTimeshiftCtrl(ITimeshiftPacketSink* timeshift) { dispatcher_.SetTimeshift(timeshift); }
  void SetMulticastCtrl(IPacketSender* multicast) { dispatcher_.SetMulticast(multicast); }
  // The data pin registered for a buffer index (set by the pin itself).
  void SetDataPin(LONG index, CAVSrcStream* pin);
  CAVSrcStream* DataPin(LONG index) const;

  CDataPinInBuffers& DataPinBuffers() { return dataPinBuffers_; }

  // The automatic path: one buffer per PID, the lowest free one.
  HRESULT AddDataPid(WORD pid);
  HRESULT AddDataPids(LONG count, const DWORD* pids);
  void RemoveDataPid(WORD pid);
  HRESULT RemoveDataPids(LONG count, const DWORD* pids);
  LONG DataPidCount();

  // Whether a reader thread is started and not yet stopped.
  bool HasReaderThread();

 private:
  struct ReaderStart;
  static unsigned ReaderThread(void* argument);
  void RunReader(DWORD generation);
  DWORD ReadPass(DWORD generation);
  bool KeepsRunning(DWORD generation) const;
  void CloseEndedForgottenThreads();

  CDataPinInBuffers dataPinBuffers_;
  CPacketDispatcher dispatcher_{&dataPinBuffers_};
  LONG dataPidCount_ = 0;  // guarded by the routing lock

  CCritSec controlLock_;
  HANDLE readerThread_ = nullptr;            // guarded by controlLock_
  std::vector<HANDLE> forgottenThreads_;     // guarded by controlLock_
  std::atomic<HANDLE> startEvent_{nullptr};  // written under controlLock_
  HANDLE exitEvent_ = nullptr;               // wakes a forgotten reader for the destructor
  std::atomic<bool> runFlag_{true};
  // Each reader started gets its own number; an older, forgotten one ends
  // instead of draining the queue alongside its successor.
  std::atomic<DWORD> readerGeneration_{0};
  CCritSec passLock_;

  std::atomic<CAVSrcStream*> dataPins_[CDataPinInBuffers::kBufferCount] = {};
};
