// An output pin with a worker thread that fills samples and pushes them
// downstream. The filter's state changes drive the thread through commands:
// Active creates it and sends CMD_INIT then CMD_PAUSE, Inactive sends
// CMD_STOP and CMD_EXIT and waits for it to end. The thread runs ThreadProc,
// which serves commands and runs DoBufferProcessingLoop while paused or
// running. The filter's state lock guards Active, Inactive and the media type.
#pragma once

#include "platform/media/CAMThread.h"
#include "platform/media/CBaseOutputPin.h"
#include "platform/media/CSource.h"

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

  CSourceStream(LPCTSTR objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName);
  ~CSourceStream() override;

  // FillBuffer's answer when there is nothing to deliver yet: the sample goes
  // back and the loop asks again after WaitForSample.
  static constexpr HRESULT kNoSample = 2;

  // Fills one sample: S_OK to deliver it, kNoSample for nothing yet, S_FALSE
  // for end of stream, an error to abort the stream.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  // Just before each FillBuffer, and after one that gave kNoSample (which by
  // default waits 1 ms): a pin that waits for news of data takes its count
  // first, so that nothing that comes between is missed. Worker thread.
  virtual void BeforeFill() {}
  virtual void WaitForSample();
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }
  // Fills and delivers until a command arrives; S_FALSE on CMD_STOP (which it
  // leaves for ThreadProc to answer).
  virtual HRESULT DoBufferProcessingLoop();

  // The single type this pin offers; position 0 of its list.
  virtual HRESULT GetMediaType(CMediaType* mt);
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  // Accepts exactly the type GetMediaType gives.
  HRESULT CheckMediaType(const CMediaType* mt) override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  // Commands to the worker; each returns the worker's reply.
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  using CBasePin::Run;

  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* command);

 protected:
  DWORD ThreadProc() override;
  // Ends a worker that is still there. A derived pin calls it first thing in
  // its destructor: the worker calls the derived pin's overrides.
  void EndWorker();

  CSource* source_;
};
