// The "Satellite Info" property page: shows the filter's tuning, A/V PIDs and
// closed-caption switch in dialog 103, keeps the user's edits in copies of
// its own, and on apply hands them back through IAVSrcCtrl. Runs on the
// property frame's thread, one call at a time; no lock. Its filter calls may
// block that thread (a tune polls the tuner, PIDs wait for data).
#pragma once

#include "IAVSrcCtrl.h"
#include "platform/ui/CBasePropertyPage.h"

class CAVSrcProperties : public CBasePropertyPage {
 public:
  // For the class factory: null with *phr = E_OUTOFMEMORY when it cannot be made.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  explicit CAVSrcProperties(LPUNKNOWN outer);
  ~CAVSrcProperties() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

  // Decimal, or hexadecimal after "0x"/"0X" past any leading zeros; nothing
  // else (no sign, no space). False for an empty text or one past 32 bits.
  static bool ParseNumber(const char* text, ULONG* value);
  // The switch control word sent for a DiSEqC choice (or a word already made),
  // the LNB tone choice and the polarity.
  static LONG SwitchWord(LONG diseqc, LONG lnbTone, LONG polarity);
  // FEC list index ↔ FEC code.
  static LONG FecCodeOfIndex(int index);
  static int FecIndexOfCode(LONG code);

 private:
  void LoadPage();
  void SetDirty();
  // An edit left: its number into *field (PIDs compared and stored in 16 bits).
  INT_PTR OnEditLeft(int id);

  IAVSrcCtrl* avSrcCtrl_ = nullptr;
  IAVSrcPvtCtrl2* pvtCtrl_ = nullptr;
  bool pageInactive_ = true;
  AvTuningRecord pageTuning_{};
  WORD pagePids_[6] = {};
  ULONG closedCaption_ = 0;
  bool captionChanged_ = false;
  bool tuningChanged_ = false;
  bool pidsChanged_ = false;
  bool pageLoaded_ = false;
};
