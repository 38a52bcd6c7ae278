/*
 * Lets the user view and change a source's tuning, PIDs and closed captions. OnConnect fetches the
 * two interfaces, and OnActivate has LoadPage copy the source's values into page fields and
 * controls. Control messages then change only those fields, set a changed flag for their group and
 * mark the page dirty. OnApplyChanges sends just the flagged groups back. The pageLoaded_ flag
 * decides whether the next activation shows the page's own copy or reads the source again.
 */
#include "proppage/CAVSrcProperties.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "proppage/AVSrcPropertiesDialog.h"
#include "settings/FilterSettings.h"
#include "platform/ui/MessageBox.h"

namespace {

// Results of SetAvPids that mean no A/V data came.
constexpr HRESULT kNoAvData = static_cast<HRESULT>(0x91000100);
constexpr HRESULT kNoVideoData = static_cast<HRESULT>(0x91000101);
constexpr HRESULT kNoAudioData = static_cast<HRESULT>(0x91000102);

// A typed number is at most this long; a longer one is refused rather than cut.
constexpr size_t kMaxNumberChars = 9;

// The list index itself is stored as the tone, so "22" is 1, the value SwitchWord tests for.
const char* const kToneTexts[] = {"0", "22", "33", "44"};
const char* const kFecTexts[] = {"1/2", "2/3", "3/4", "5/6", "6/7", "7/8", "Auto"};
// Runs parallel to kFecTexts. 6/7 and Auto share code 6, which FecIndexOfCode shows as Auto.
const LONG kFecCodes[] = {1, 2, 3, 4, 6, 5, 6};
const char* const kDiseqcTexts[] = {"None",
                                    "Simple A",
                                    "Simple B",
                                    "Level 1.0 - Pos A - Opt A",
                                    "Level 1.0 - Pos B - Opt A",
                                    "Level 1.0 - Pos A - Opt B",
                                    "Level 1.0 - Pos B - Opt B"};

// The PID edits in the order of the PID record.
const int kPidEdits[] = {IDC_VIDEO_PID, IDC_AUDIO_PID, IDC_CC_PID, IDC_ECM_PID, IDC_EMM_PID, IDC_PCR_PID};

// The format must contain exactly one conversion, for an unsigned value.
void ShowResult(HWND owner, const char* format, const char* caption, HRESULT hr) {
  char text[200];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(hr));
  MessageBoxA(owner, text, caption, MB_OK);
}

void SetNumber(HWND dialog, int id, LONG value) {
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  SetDlgItemTextA(dialog, id, text);
}

// Clears the list first, since a page activated twice would otherwise show each entry twice. A
// selection outside the list, such as -1, leaves nothing selected.
void FillList(HWND dialog, int id, const char* const* texts, size_t count, int selection) {
  SendDlgItemMessageA(dialog, id, CB_RESETCONTENT, 0, 0);
  for (size_t i = 0; i < count; ++i) SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts[i]));
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(static_cast<INT_PTR>(selection)), 0);
}

// The position in the PID record, or -1, which tells OnEditLeft that the edit belongs to the
// tuning.
int PidIndexOf(int id) {
  for (int i = 0; i < 6; ++i)
    if (kPidEdits[i] == id) return i;
  return -1;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDecimal(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

CUnknown* CAVSrcProperties::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  CUnknown* page = new (std::nothrow) CAVSrcProperties(outer);
  if (page == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return page;
}

CAVSrcProperties::CAVSrcProperties(LPUNKNOWN outer)
    : CBasePropertyPage("Satellite Info page", outer, &kAVSrcPropertiesResources, IDD_SATELLITE_INFO,
                        IDS_SATELLITE_INFO_TITLE) {
  InitCommonControls();
}

// Releases the interfaces of a page destroyed while still connected.
CAVSrcProperties::~CAVSrcProperties() { OnDisconnect(); }

// Both interfaces are required. If only one is found the call fails, but that reference stays in
// its field until OnDisconnect or the destructor releases it.
HRESULT CAVSrcProperties::OnConnect(IUnknown* object) {
  if (object == nullptr) return E_POINTER;
  if (FAILED(object->QueryInterface(IID_IAVSrcCtrl, reinterpret_cast<void**>(&avSrcCtrl_)))) avSrcCtrl_ = nullptr;
  if (FAILED(object->QueryInterface(IID_IAVSrcPvtCtrl2, reinterpret_cast<void**>(&pvtCtrl_)))) pvtCtrl_ = nullptr;
  if (avSrcCtrl_ == nullptr || pvtCtrl_ == nullptr) return E_NOINTERFACE;
  return S_OK;
}

HRESULT CAVSrcProperties::OnDisconnect() {
  SafeRelease(avSrcCtrl_);
  SafeRelease(pvtCtrl_);
  return S_OK;
}

HRESULT CAVSrcProperties::OnActivate() {
  // Loads while pageInactive_ is still set after a deactivation, so OnReceiveMessage ignores the
  // notifications that filling the controls causes.
  LoadPage();
  pageInactive_ = false;
  return S_OK;
}

HRESULT CAVSrcProperties::OnDeactivate() {
  pageInactive_ = true;
  return S_OK;
}

void CAVSrcProperties::LoadPage() {
  captionChanged_ = false;
  closedCaption_ = ReadClosedCaptionEnable();
  if (closedCaption_ != 0) CheckDlgButton(dialog_, IDC_CLOSED_CAPTION, BST_CHECKED);

  // Skipped when the page was loaded and not applied since: the fields may hold edits not yet
  // sent, and reading the source would overwrite them.
  if (avSrcCtrl_ != nullptr && pvtCtrl_ != nullptr && !pageLoaded_) {
    tuningChanged_ = false;
    pidsChanged_ = false;
    if (HRESULT hr = avSrcCtrl_->GetTuning(&pageTuning_); FAILED(hr)) {
      ShowResult(GetFocus(), "Error retrieving satellite info, 0x%08x", "ERROR: Satellite Info", hr);
      SetDlgItemTextA(dialog_, IDC_FREQUENCY, "0");
      // Leaving here keeps pageLoaded_ false, so the next activation tries again.
      return;
    }
    if (HRESULT hr = avSrcCtrl_->GetAvPids(pagePids_); FAILED(hr)) {
      ShowResult(GetFocus(), "Error retrieving PID info, 0x%08x", "ERROR: PID Info", hr);
      return;
    }
  }

  for (int i = 0; i < 6; ++i) SetNumber(dialog_, kPidEdits[i], pagePids_[i]);
  SetNumber(dialog_, IDC_FREQUENCY, pageTuning_.frequencyMHz);
  SetNumber(dialog_, IDC_LNB_FREQUENCY, pageTuning_.lnbFrequencyMHz);
  SetNumber(dialog_, IDC_SYMBOL_RATE, pageTuning_.symbolRate);

  FillList(dialog_, IDC_LNB_TONE, kToneTexts, 4, pageTuning_.lnbTone);
  FillList(dialog_, IDC_FEC, kFecTexts, 7, FecIndexOfCode(pageTuning_.fec));
  FillList(dialog_, IDC_DISEQC, kDiseqcTexts, 7, pageTuning_.diseqc);

  CheckRadioButton(dialog_, IDC_POLARITY_HIGH, IDC_POLARITY_LOW,
                   pageTuning_.polarity != 0 ? IDC_POLARITY_LOW : IDC_POLARITY_HIGH);
  pageLoaded_ = true;
}

void CAVSrcProperties::SetDirty() {
  pageDirty_ = true;
  if (pageSite_ != nullptr) pageSite_->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

// Returns 1 for messages it has dealt with and 0 for those left to others.
INT_PTR CAVSrcProperties::OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)lParam;
  if (pageInactive_) return 0;
  if (message == WM_DESTROY) return 1;
  if (message != WM_COMMAND) return 0;
  // WM_COMMAND packs the control id low and the notification high: 0x02000401 is id 1025, the
  // frequency edit, with EN_KILLFOCUS.
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  if (id < IDC_FREQUENCY || id > IDC_DISEQC) return 1;
  (void)window;

  switch (id) {
    case IDC_FREQUENCY:
    case IDC_SYMBOL_RATE:
    case IDC_LNB_FREQUENCY:
    case IDC_VIDEO_PID:
    case IDC_AUDIO_PID:
    case IDC_CC_PID:
    case IDC_ECM_PID:
    case IDC_EMM_PID:
    case IDC_PCR_PID:
      // Numbers are read when the focus leaves, so a half-typed "0x" is not refused.
      if (code == EN_KILLFOCUS) return OnEditLeft(id);
      return 1;
    case IDC_POLARITY_HIGH:
    case IDC_POLARITY_LOW:
      if (code == BN_CLICKED) {
        const LONG polarity = id == IDC_POLARITY_LOW ? 1 : 0;
        // Clicking the button already chosen must not make the page dirty.
        if (polarity != pageTuning_.polarity) {
          pageTuning_.polarity = polarity;
          tuningChanged_ = true;
          SetDirty();
        }
      }
      return 1;
    case IDC_FEC:
    case IDC_LNB_TONE:
    case IDC_DISEQC: {
      if (code != CBN_SELCHANGE) return 1;
      const LRESULT index = SendDlgItemMessageA(dialog_, id, CB_GETCURSEL, 0, 0);
      if (index == CB_ERR) return 1;
      LONG value = static_cast<LONG>(index);
      // The DiSEqC field is the default; the two other lists replace it below.
      LONG* field = &pageTuning_.diseqc;
      if (id == IDC_FEC) {
        value = FecCodeOfIndex(static_cast<int>(index));
        field = &pageTuning_.fec;
      } else if (id == IDC_LNB_TONE) {
        field = &pageTuning_.lnbTone;
      }
      if (value != *field) {
        *field = value;
        tuningChanged_ = true;
        SetDirty();
      }
      return 1;
    }
    case IDC_CLOSED_CAPTION:
      if (code == BN_CLICKED) {
        // The box flips itself, so the copy is flipped in step instead of being read back.
        closedCaption_ = closedCaption_ ? 0 : 1;
        captionChanged_ = true;
        SetDirty();
      }
      return 1;
    default:
      return 1;
  }
}

// Takes over the number in an edit the user has left. Text that does not parse leaves the field as
// it was and puts the focus back on that edit.
INT_PTR CAVSrcProperties::OnEditLeft(int id) {
  char text[64] = {};
  GetDlgItemTextA(dialog_, id, text, sizeof text);
  ULONG value = 0;
  // Nine characters allow at most 999999999 in decimal or 0xFFFFFFF in hex, so the casts to LONG
  // below cannot turn negative.
  if (std::strlen(text) > kMaxNumberChars || !ParseNumber(text, &value)) {
    MessageBoxA(GetFocus(), "Please enter a correct format of number, start with 0x for Hex", nullptr, MB_OK);
    SetFocus(GetDlgItem(dialog_, id));
    return 1;
  }
  if (const int pid = PidIndexOf(id); pid >= 0) {
    const WORD word = static_cast<WORD>(value);
    if (word != pagePids_[pid]) {
      pagePids_[pid] = word;
      pidsChanged_ = true;
      SetDirty();
    }
    return 1;
  }
  // PIDs are done by now, so an id that is neither of the first two is the LNB frequency.
  LONG* field = id == IDC_FREQUENCY ? &pageTuning_.frequencyMHz
                : id == IDC_SYMBOL_RATE ? &pageTuning_.symbolRate
                                        : &pageTuning_.lnbFrequencyMHz;
  if (static_cast<LONG>(value) != *field) {
    *field = static_cast<LONG>(value);
    tuningChanged_ = true;
    SetDirty();
  }
  return 1;
}

HRESULT CAVSrcProperties::OnApplyChanges() {
  // Makes the next activation read back what the source really holds.
  pageLoaded_ = false;
  if (avSrcCtrl_ == nullptr || pvtCtrl_ == nullptr) return S_OK;
  HRESULT result = S_OK;
  if (tuningChanged_) {
    // Replaces the list index in the field with the encoded word. If SetTuning fails, the next
    // apply passes that word in again, which SwitchWord accepts.
    pageTuning_.diseqc = SwitchWord(pageTuning_.diseqc, pageTuning_.lnbTone, pageTuning_.polarity);
    if (HRESULT hr = avSrcCtrl_->SetTuning(&pageTuning_); FAILED(hr)) {
      ShowResult(nullptr, "Error set frequency, 0x%08x", nullptr, hr);
      // tuningChanged_ stays set for a retry, and PIDs and captions wait with their flags
      // untouched.
      return hr;
    }
    // Sent: a later apply of PIDs alone need not tune again.
    tuningChanged_ = false;
  }
  if (pidsChanged_) {
    pidsChanged_ = false;
    result = avSrcCtrl_->SetAvPids(pagePids_, 1);
    // Only these three results bring up a message; other failures are just returned.
    if (result == kNoAvData || result == kNoVideoData || result == kNoAudioData)
      ShowResult(nullptr,
                 "No Video or Audio data, check whether the satellite is locked, check whether the PIDs are correct "
                 "(0x%08x)",
                 nullptr, result);
  }
  if (captionChanged_) {
    captionChanged_ = false;
    const HRESULT caption = avSrcCtrl_->SetClosedCaption(static_cast<LONG>(closedCaption_));
    // A failed PID apply stays the apply's result.
    if (SUCCEEDED(result)) result = caption;
  }
  return result;
}

// Leading zeros are skipped and an x after them selects hex: "0x1F" gives 31, while "0010" gives
// 10, not an octal 8. The output is written only on success.
bool CAVSrcProperties::ParseNumber(const char* text, ULONG* value) {
  if (text == nullptr || value == nullptr || text[0] == 0) return false;
  const char* p = text;
  unsigned base = 10;
  if (*p == '0') {
    while (*p == '0') ++p;
    if (*p == 'x' || *p == 'X') {
      ++p;
      if (*p == 0) return false;
      base = 16;
    }
  }
  ULONGLONG result = 0;
  for (; *p != 0; ++p) {
    const int digit = base == 16 ? HexValue(*p) : (IsDecimal(*p) ? *p - '0' : -1);
    if (digit < 0) return false;
    result = result * base + static_cast<ULONGLONG>(digit);
    // Checked after each digit, so the 64-bit result cannot overflow however long the text is.
    if (result > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<ULONG>(result);
  return true;
}

// Packs tone, polarity and switch position into one word: bit 0 for tone index 1, bit 1 for an
// even polarity, bits 2 and 3 for the position, and higher bits for the kind of switch. Entry 4
// with tone 1 and polarity 0 gives 0x20000 + 4 + 2 + 1 = 0x20007.
LONG CAVSrcProperties::SwitchWord(LONG diseqc, LONG lnbTone, LONG polarity) {
  const LONG t = lnbTone == 1 ? 1 : 0;
  const LONG p = (polarity & 1) == 0 ? 2 : 0;
  // Already encoded: switch and position are kept, tone and polarity are set anew. 0x20007 with
  // tone 1 and polarity 1 becomes 0x20005.
  if (diseqc >= 0x10000) return (diseqc & 0xF000C) | t | p;
  if (diseqc == 1 || diseqc == 2) return 0x10000 | t | p | (diseqc - 1) * 4;
  if (diseqc >= 3 && diseqc <= 6) return 0x20000 | t | p | (diseqc - 3) * 4;
  // "None" and values outside the list give 0, without tone or polarity bits.
  return 0;
}

// An index outside the list counts as Auto.
LONG CAVSrcProperties::FecCodeOfIndex(int index) {
  return index >= 0 && index < 7 ? kFecCodes[index] : 6;
}

// Codes 1 to 4 sit one place lower in the list, 5 is 7/8 at index 5, and anything else shows as
// Auto.
int CAVSrcProperties::FecIndexOfCode(LONG code) {
  switch (code) {
    case 1:
    case 2:
    case 3:
    case 4:
      return code - 1;
    case 5:
      return 5;
    default:
      return 6;
  }
}
