// The timeshift control interface on the engine. It is embedded in the
// filter and answers for it: its IUnknown is the filter's. Application
// threads call it; the callback is called on the reader or playback thread.
#pragma once

#include "include/IVexlorMPEG2TimeshiftCtrl.h"
#include "timeshift/CTimeshiftBase.h"

class CTimeshiftCtrl : public CTimeshiftBase, public IVexlorMPEG2TimeshiftCtrl {
 public:
  // owner: the unknown whose references and interfaces this one shares.
  explicit CTimeshiftCtrl(IUnknown* owner) : unknown_(owner) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return unknown_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return unknown_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return unknown_->Release(); }

  // A name of kTimeshiftNameUnits units or more would not fit the name
  // buffers: refused with 0x800700CE, changing nothing.
  STDMETHODIMP SetTimeshiftFile(const WCHAR* name) override;
  STDMETHODIMP GetTimeshiftFile(WCHAR* name) override;
  STDMETHODIMP StartRecording() override;
  STDMETHODIMP StopRecording() override;
  STDMETHODIMP EnableTimeshift() override;
  STDMETHODIMP DisableTimeshift() override;
  STDMETHODIMP SetTimeshiftAttribute(ULONG index, const ULONG* value) override;
  STDMETHODIMP GetTimeshiftAttribute(ULONG index, ULONG* value) override;
  STDMETHODIMP StartPlayback(ULONGLONG bytePosition) override;
  STDMETHODIMP GetRecordedSize(ULONGLONG* size) override;
  STDMETHODIMP GetPlaybackPosition(ULONGLONG* position) override;
  STDMETHODIMP SetTimeshiftCallback(TimeshiftCallback callback) override;

 private:
  IUnknown* const unknown_;
};
