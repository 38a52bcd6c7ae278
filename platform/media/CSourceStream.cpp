#include "platform/media/CSourceStream.h"

#include "platform/com/ComRef.h"
#include "platform/win32/Time.h"

CSourceStream::CSourceStream(LPCTSTR objectName, HRESULT* phr, CSource* filter, LPCWSTR pinName)
    : CBaseOutputPin(objectName, filter, filter->pStateLock(), phr, pinName), source_(filter) {
  HRESULT hr = filter->AddPin(this);
  // Only a failure is written, so success here does not hide an error already stored by the base
  // constructor.
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CSourceStream::~CSourceStream() {
  // The thread uses this pin and source_, so it has to end before either goes away.
  EndWorker();
  source_->RemovePin(this);
}

void CSourceStream::EndWorker() {
  if (ThreadExists()) {
    // The worker may be waiting for a sample.
    if (allocator_ != nullptr) allocator_->Decommit();
    if (SUCCEEDED(Stop())) Exit();
  }
  Close();
}

// Derived pins with one type override this. The overload with a position and CheckMediaType both
// ask it, so without an override they fail.
HRESULT CSourceStream::GetMediaType(CMediaType*) { return E_UNEXPECTED; }

HRESULT CSourceStream::GetMediaType(int position, CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(mt);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* mt) {
  if (mt == nullptr) return E_POINTER;
  CAutoLock guard(lock_);
  CMediaType ours;
  if (FAILED(GetMediaType(&ours))) return E_FAIL;
  return ours == *mt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
  CAutoLock guard(lock_);
  if (source_->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) {
    Exit();
    Close();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock guard(lock_);
  if (!IsConnected()) return S_OK;
  // Decommit first: the worker may be waiting for a sample of this allocator.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) {
    // Stop has to come before Exit: the processing loop answers CMD_EXIT with E_UNEXPECTED and
    // goes on, and only CMD_STOP brings the worker back to ThreadProc.
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
  }
  Close();
  return S_OK;
}

BOOL CSourceStream::CheckRequest(Command* command) {
  DWORD param = 0;
  if (!CAMThread::CheckRequest(&param)) return FALSE;
  if (command != nullptr) *command = static_cast<Command>(param);
  return TRUE;
}

DWORD CSourceStream::ThreadProc() {
  Command command;
  do {
    command = GetRequest();
    if (command != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (command != CMD_INIT);

  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);

  do {
    command = GetRequest();
    switch (command) {
      case CMD_EXIT:
      case CMD_STOP:
        // Also answers the CMD_STOP that the processing loop saw and left pending.
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // Replies before entering the loop, because the caller is waiting and the loop may last
        // for the whole stream.
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      default:
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        break;
    }
  } while (command != CMD_EXIT);

  OnThreadDestroy();
  return 0;
}

void CSourceStream::WaitForSample() { Sleep(1); }

HRESULT CSourceStream::DoBufferProcessingLoop() {
  OnThreadStartPlay();
  Command command;
  do {
    while (!CheckRequest(&command)) {
      HRESULT hr;
      HRESULT delivered = S_OK;
      {
        ComRef<IMediaSample> sample;
        if (FAILED(GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0)) || !sample) {
          Sleep(1);
          continue;
        }
        BeforeFill();
        hr = FillBuffer(sample.Get());
        if (hr == S_OK) delivered = Deliver(sample.Get());
      }  // the sample goes back here, before any wait or end of stream
      if (hr == S_OK) {
        // The downstream pin refused: wait for the next command.
        if (delivered != S_OK) return S_OK;
      } else if (hr == kNoSample) {
        WaitForSample();
      } else if (hr == S_FALSE) {
        DeliverEndOfStream();
        return S_OK;
      } else {
        DeliverEndOfStream();
        source_->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    if (command == CMD_RUN || command == CMD_PAUSE) {
      Reply(S_OK);
    } else if (command != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (command != CMD_STOP);
  return S_FALSE;
}
