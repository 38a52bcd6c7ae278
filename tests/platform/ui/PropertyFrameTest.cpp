// The property frame over an object with one page of the test's own, served
// in-process: pages made from what the object lists, Apply enabled by the
// page's dirty report, a failed apply keeping it, OK closing, a page shown
// again on a fresh dialog.
#include <gtest/gtest.h>

#include "platform/com/ClassFactory.h"
#include "platform/com/CoCreate.h"
#include "platform/com/ComRef.h"
#include "platform/com/TaskMem.h"
#include "platform/ui/CBasePropertyPage.h"
#include "platform/ui/CPropertyFrame.h"

namespace {

// Runs a property frame against a page and an object defined here, without a user or a registered
// module. SetUp registers a class factory for the page, the object names the page's class in
// GetPages, and the frame creates the page from that and connects it. Leaving the edit makes the
// page report itself dirty, which enables Apply; Apply and Ok then lead to OnApplyChanges. The
// page is made out of the test's reach, so results and call counts pass through globals that SetUp
// resets.
DEFINE_GUID(CLSID_TestPage, 0x1D2C3B4A, 0x0001, 0x0002, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A);

// The tests type into this edit by its id, 20.
const DialogControl kControls[] = {{ControlKind::kEdit, 20, "", 5, 5, 40, 12, WS_CHILD | WS_BORDER}};
const DialogTemplate kDialog = {5, 100, 50, WS_CHILD, "MS Sans Serif", 8, kControls, 1};
const DialogTemplate* const kDialogs[] = {&kDialog};
const StringResource kStrings[] = {{2, "Test Page"}};
// The counts must match the arrays, which carry no length of their own.
const ModuleResources kResources = {kDialogs, 1, kStrings, 1};

HRESULT gApplyResult = S_OK;
int gApplies = 0;
int gConnects = 0;

// Dirty as soon as its edit is left; applies with gApplyResult.
class CTestPage : public CBasePropertyPage {
 public:
  // 5 is the dialog and 2 the title string, as numbered in the resources above.
  explicit CTestPage(LPUNKNOWN outer) : CBasePropertyPage("test page", outer, &kResources, 5, 2) {}
  static CUnknown* Create(LPUNKNOWN outer, HRESULT*) { return new CTestPage(outer); }
  HRESULT OnConnect(IUnknown*) override {
    ++gConnects;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    ++gApplies;
    return gApplyResult;
  }
  INT_PTR OnReceiveMessage(HWND, UINT message, WPARAM wParam, LPARAM) override {
    if (message == WM_COMMAND && HIWORD(wParam) == EN_KILLFOCUS) {
      // Set before the site is told, because the frame may ask the page whether it is dirty while
      // handling the report.
      pageDirty_ = true;
      if (pageSite_) pageSite_->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
    return 1;
  }
};

const CFactoryTemplate kTemplate = {u"test page", &CLSID_TestPage, &CTestPage::Create, nullptr, nullptr};

// An object that lists the test page, or lists nothing.
class CObject final : public ISpecifyPropertyPages {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_ISpecifyPropertyPages) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  // Only counts and never deletes, since the object is a member of the fixture.
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  STDMETHODIMP GetPages(CAUUID* pages) override {
    pages->cElems = listsPage ? 1 : 0;
    // The caller frees the array, so it has to come from the COM task allocator. It is allocated
    // even when no page is listed.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    pages->pElems[0] = CLSID_TestPage;
    return S_OK;
  }
  // The test takes no reference itself, so 0 at the end means that frame and pages have released
  // all of theirs.
  ULONG refs = 0;
  bool listsPage = true;
};

class PropertyFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    gApplyResult = S_OK;
    gApplies = gConnects = 0;
    // The local reference ends with SetUp; the registration keeps the factory alive until TearDown
    // revokes it.
    const auto factory = ComRef<CClassFactory>::Share(new CClassFactory(&kTemplate));
    ASSERT_EQ(CoRegisterClassObject(CLSID_TestPage, factory.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  void TearDown() override { CoRevokeClassObject(cookie_); }

  // Typing alone does not make the page dirty; it is leaving the edit that sends EN_KILLFOCUS.
  void LeaveEdit(CPropertyFrame& frame) {
    ASSERT_TRUE(platform::ui::UserTypes(frame.ActiveDialog(), 20, "x"));
    ASSERT_TRUE(platform::ui::UserLeavesEdit(frame.ActiveDialog(), 20));
  }

  CObject object;
  DWORD cookie_ = 0;
};

TEST_F(PropertyFrame, OpensTheListedPagesAndEnablesApplyOnceAPageIsDirty) {
  CPropertyFrame frame;
  ASSERT_EQ(frame.Open(&object, "Caption"), S_OK);
  ASSERT_EQ(frame.Pages().size(), 1u);
  EXPECT_EQ(frame.Pages()[0].title, "Test Page");
  // Dialog units become pixels with a base unit of 6 by 13: 100 * 6 / 4 = 150, and 50 * 13 / 8 =
  // 81.25, cut to 81.
  EXPECT_EQ(frame.Pages()[0].size.cx, 150);
  EXPECT_EQ(frame.Pages()[0].size.cy, 81);
  EXPECT_EQ(gConnects, 1);
  ASSERT_NE(frame.ActiveDialog(), nullptr);
  EXPECT_FALSE(frame.ApplyEnabled());
  EXPECT_EQ(frame.Apply(), S_OK);
  EXPECT_EQ(gApplies, 0) << "a clean page applies nothing";

  LeaveEdit(frame);
  EXPECT_TRUE(frame.ApplyEnabled());
  gApplyResult = E_FAIL;
  // Ok applies before it closes, so this failure is the first counted apply.
  EXPECT_EQ(frame.Ok(), E_FAIL);
  EXPECT_TRUE(frame.IsOpen()) << "a failed apply keeps the frame";
  EXPECT_TRUE(frame.ApplyEnabled());
  gApplyResult = S_OK;
  EXPECT_EQ(frame.Apply(), S_OK);
  EXPECT_FALSE(frame.ApplyEnabled());
  // The failed Ok and the Apply after it; the call on the clean page added none.
  EXPECT_EQ(gApplies, 2);
  LeaveEdit(frame);
  EXPECT_EQ(frame.Ok(), S_OK);
  EXPECT_FALSE(frame.IsOpen());
  EXPECT_EQ(frame.ActiveDialog(), nullptr);
  EXPECT_EQ(object.refs, 0u) << "the pages let go of the object";
}

// Shown again, the page gets a fresh dialog: the old one's typing is gone,
// and what the page holds (dirty, so Apply) stays.
TEST_F(PropertyFrame, APageShownAgainHasAFreshDialog) {
  CPropertyFrame frame;
  ASSERT_EQ(frame.Open(&object, "Caption"), S_OK);
  LeaveEdit(frame);
  platform::ui::DialogState typed;
  ASSERT_TRUE(platform::ui::ReadDialog(frame.ActiveDialog(), &typed));
  // Shows that the text was there before, so the empty edit below means a new dialog.
  ASSERT_EQ(typed.controls.at(0).text, "x");
  ASSERT_EQ(frame.ShowActivePageAgain(), S_OK);
  platform::ui::DialogState shown;
  ASSERT_TRUE(platform::ui::ReadDialog(frame.ActiveDialog(), &shown));
  EXPECT_EQ(shown.controls.at(0).text, "");
  EXPECT_TRUE(frame.ApplyEnabled());
  EXPECT_EQ(gConnects, 1) << "the same page, not a new one";
  EXPECT_EQ(frame.Ok(), S_OK);
  EXPECT_EQ(frame.ShowActivePageAgain(), E_UNEXPECTED) << "a closed frame shows nothing";
}

TEST_F(PropertyFrame, AnObjectWithoutPagesOpensNoFrame) {
  CPropertyFrame frame;
  object.listsPage = false;
  // The listed count of 0 decides, although the array still holds a class id.
  EXPECT_EQ(frame.Open(&object, "Caption"), E_FAIL);
  EXPECT_FALSE(frame.IsOpen());
  EXPECT_EQ(object.refs, 0u);
}

}  // namespace
