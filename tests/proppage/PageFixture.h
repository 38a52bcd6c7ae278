// The "Satellite Info" page made directly, on a test filter that answers
// IAVSrcCtrl (and IAVSrcPvtCtrl2 unless told not to) from fields a test sets
// and records what the page sends; a site that counts dirty reports; message
// boxes captured; a registry store of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "IAVSrcCtrl.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "platform/ui/MessageBox.h"
#include "proppage/AVSrcPropertiesDialog.h"
#include "proppage/CAVSrcProperties.h"

namespace proppage_test {

class CTestFilter final : public IAVSrcCtrl, public IAVSrcPvtCtrl2 {
 public:

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the test's stack

  STDMETHODIMP SetAvPids(const WORD* pids, LONG apply) override;
  STDMETHODIMP LockVideoSource() override { return S_OK; }
  STDMETHODIMP UnlockVideoSource() override { return S_OK; }
  STDMETHODIMP LockAudioSource() override { return S_OK; }
  STDMETHODIMP UnlockAudioSource() override { return S_OK; }
  STDMETHODIMP GetAvPids(WORD* pids) override;
  STDMETHODIMP SetTuning(const AvTuningRecord* tuning) override;
  STDMETHODIMP GetTuning(AvTuningRecord* tuning) override;
  STDMETHODIMP ReservedNoOp(LONG) override { return S_OK; }
  STDMETHODIMP SetClosedCaption(LONG enable) override;
  STDMETHODIMP OpenDefaultAdapter() override { return S_OK; }
  STDMETHODIMP CloseAdapter() override { return S_OK; }
  STDMETHODIMP OpenAdapter(LONG) override { return S_OK; }

  ULONG refs = 0;
  bool withPvtCtrl = true;
  // What GetTuning and GetAvPids answer; a successful SetTuning becomes the tuning.
  AvTuningRecord tuning{11778, 27500, 0, 0, 3, 0, 9750};
  WORD pids[6] = {0x100, 0x101, 0, 0, 0, 0};
  HRESULT getTuningResult = S_OK;
  HRESULT getPidsResult = S_OK;
  HRESULT setTuningResult = S_OK;
  HRESULT setPidsResult = S_OK;
  // What the page sent.
  std::vector<AvTuningRecord> tunings;
  std::vector<std::vector<WORD>> pidSets;  // the two PIDs SetAvPids reads, and apply
  std::vector<LONG> captions;
};

class CTestSite final : public IPropertyPageSite {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP OnStatusChange(DWORD flags) override {
    if (flags & PROPPAGESTATUS_DIRTY) ++dirtyReports;
    return S_OK;
  }
  STDMETHODIMP GetLocaleID(LCID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  ULONG refs = 0;
  int dirtyReports = 0;
};

// Message boxes shown while the object lives.
class CapturedBoxes {
 public:
  CapturedBoxes();
  ~CapturedBoxes();
  std::vector<platform::ui::MessageBoxRecord> boxes;

 private:
  platform::ui::MessageBoxSink previous_;
};

class PageTest : public ::testing::Test {
 protected:
  ~PageTest() override;

  // Makes the page, gives it the site and the filter and activates it.
  // Makes the page, gives it its site and the filter; SetObjects's result.
  HRESULT CreateAndConnect();
  void Open();
  void Close();
  HWND Dialog() const;
  std::string Text(int id) const;
  int Selection(int id) const;
  std::vector<std::string> Items(int id) const;
  bool Checked(int id) const;
  // Typing into an edit and leaving it.
  void Enter(int id, const std::string& text);
  void Select(int id, int index);
  void Click(int id);
  HRESULT Apply();
  bool Dirty();

  platform::ScopedRegistryStore store;
  CapturedBoxes captured;
  CTestFilter filter;
  CTestSite site;
  IPropertyPage* page = nullptr;
  HWND host = nullptr;
};

}  // namespace proppage_test
