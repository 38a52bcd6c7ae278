/*
 * Takes the page through its COM life by hand: create, set site, set objects, activate, and later
 * the reverse. In between, the helpers play the user on the dialog found under host, so Open has
 * to come before them. The test filter answers from its fields and appends what it is sent to
 * vectors, which lets a test read back the effect of an apply. Filter and site count references
 * without deleting themselves, and Close expects both counts at zero, so a leaked interface fails
 * the test.
 */
#include "tests/proppage/PageFixture.h"

namespace proppage_test {

STDMETHODIMP CTestFilter::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // The class has two IUnknown bases. IUnknown is answered through IAVSrcCtrl each time, which
  // keeps one identity pointer as COM requires.
  if (riid == IID_IUnknown || riid == IID_IAVSrcCtrl) {
    *ppv = static_cast<IAVSrcCtrl*>(this);
  } else if (riid == IID_IAVSrcPvtCtrl2 && withPvtCtrl) {
    *ppv = static_cast<IAVSrcPvtCtrl2*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP CTestFilter::SetAvPids(const WORD* set, LONG apply) {
  // Recorded even when setPidsResult is a failure. apply is narrowed to a WORD to share the
  // vector, as in {0x200, 0x101, 1}.
  pidSets.push_back({set[0], set[1], static_cast<WORD>(apply)});
  return setPidsResult;
}

STDMETHODIMP CTestFilter::GetAvPids(WORD* out) {
  if (FAILED(getPidsResult)) return getPidsResult;
  for (int i = 0; i < 6; ++i) out[i] = pids[i];
  return S_OK;
}

STDMETHODIMP CTestFilter::SetTuning(const AvTuningRecord* record) {
  tunings.push_back(*record);
  if (SUCCEEDED(setTuningResult)) tuning = *record;
  return setTuningResult;
}

STDMETHODIMP CTestFilter::GetTuning(AvTuningRecord* record) {
  if (FAILED(getTuningResult)) return getTuningResult;
  *record = tuning;
  return S_OK;
}

STDMETHODIMP CTestFilter::SetClosedCaption(LONG enable) {
  captions.push_back(enable);
  return S_OK;
}

STDMETHODIMP CTestSite::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IPropertyPageSite) return E_NOINTERFACE;
  *ppv = this;
  AddRef();
  return S_OK;
}

CapturedBoxes::CapturedBoxes() {
  // The sink holds this, so the object must stay in place while installed. Returning IDOK answers
  // the box at once instead of blocking the test.
  previous_ = platform::ui::SetMessageBoxSink([this](const platform::ui::MessageBoxRecord& box) {
    boxes.push_back(box);
    return IDOK;
  });
}

CapturedBoxes::~CapturedBoxes() { platform::ui::SetMessageBoxSink(std::move(previous_)); }

// Members are still alive here, so the page can release the filter and site before they are
// destroyed.
PageTest::~PageTest() { Close(); }

HRESULT PageTest::CreateAndConnect() {
  HRESULT hr = S_OK;
  CUnknown* made = CAVSrcProperties::CreateInstance(nullptr, &hr);
  EXPECT_NE(made, nullptr);
  if (made == nullptr) return E_OUTOFMEMORY;
  // A new CUnknown starts with a count of zero. This query takes the reference that Close later
  // releases.
  EXPECT_EQ(made->NonDelegatingQueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
  if (page == nullptr) return E_NOINTERFACE;
  EXPECT_EQ(page->SetPageSite(&site), S_OK);
  IUnknown* objects[] = {static_cast<IAVSrcCtrl*>(&filter)};
  return page->SetObjects(1, objects);
}

void PageTest::Open() {
  ASSERT_EQ(CreateAndConnect(), S_OK);
  host = platform::ui::CreateHostWindow();
  const RECT rect{0, 0, 382, 252};
  ASSERT_EQ(page->Activate(host, &rect, TRUE), S_OK);
  ASSERT_NE(Dialog(), nullptr);
}

// Does nothing without a page, so a test may call it in a loop and the destructor may call it
// again.
void PageTest::Close() {
  if (page == nullptr) return;
  if (Dialog() != nullptr) page->Deactivate();
  page->SetObjects(0, nullptr);
  page->SetPageSite(nullptr);
  page->Release();
  page = nullptr;
  platform::ui::DestroyHostWindow(host);
  EXPECT_EQ(filter.refs, 0u) << "the page released the filter";
  EXPECT_EQ(site.refs, 0u) << "the page released its site";
}

HWND PageTest::Dialog() const { return platform::ui::FirstChildDialog(host); }

std::string PageTest::Text(int id) const {
  char text[64] = {};
  GetDlgItemTextA(Dialog(), id, text, sizeof text);
  return text;
}

int PageTest::Selection(int id) const {
  return static_cast<int>(SendDlgItemMessageA(Dialog(), id, CB_GETCURSEL, 0, 0));
}

std::vector<std::string> PageTest::Items(int id) const {
  platform::ui::DialogState state;
  platform::ui::ReadDialog(Dialog(), &state);
  for (const auto& c : state.controls)
    if (c.control.id == id) return c.items;
  return {};
}

bool PageTest::Checked(int id) const { return IsDlgButtonChecked(Dialog(), id) == BST_CHECKED; }

void PageTest::Enter(int id, const std::string& text) {
  ASSERT_TRUE(platform::ui::UserTypes(Dialog(), id, text));
  ASSERT_TRUE(platform::ui::UserLeavesEdit(Dialog(), id));
}

void PageTest::Select(int id, int index) { ASSERT_TRUE(platform::ui::UserSelects(Dialog(), id, index)); }

void PageTest::Click(int id) { ASSERT_TRUE(platform::ui::UserClicks(Dialog(), id)); }

HRESULT PageTest::Apply() { return page->Apply(); }

// A clean page answers S_FALSE, which also counts as success, so the result is compared with S_OK.
bool PageTest::Dirty() { return page->IsPageDirty() == S_OK; }

}  // namespace proppage_test
