// The video window caption from "TvAppName": a real graph with a video sink
// for what reaches the window, and a stand-in graph whose window fails, for
// the result and the reference it must give back.
#include <string>

#include "platform/com/CoCreate.h"
#include "platform/com/ComRef.h"
#include "platform/media/CFilterGraph.h"
#include "platform/media/CVideoSink.h"
#include "platform/media/MediaClasses.h"
#include "settings/VideoWindowCaption.h"
#include "tests/settings/SettingsStoreFixture.h"

namespace {

// Gives each test a real graph and a video sink that is not yet part of it, so a test can choose
// whether the graph has a video window by calling AddSink.
class VideoWindowCaption : public SettingsStoreFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, platform::RegisterMediaClasses());
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                                     graph_.PutVoid()));
    // Starts as S_OK because filter constructors by convention write the result only when they
    // fail.
    HRESULT hr = S_OK;
    sink_ = ComRef<CVideoSink>::Share(new CVideoSink(nullptr, &hr));
    ASSERT_EQ(S_OK, hr);
  }
  void AddSink() { ASSERT_EQ(S_OK, graph_->AddFilter(sink_.Get(), u"Video")); }
  // Puts a known caption in place, so that a later "old" proves the call left the window alone.
  void PreviousCaption() {
    BSTR old = SysAllocString(u"old");
    ASSERT_EQ(S_OK, sink_->put_Caption(old));
    SysFreeString(old);
  }

  ComRef<CVideoSink> sink_;  // goes after the graph that holds it
  ComRef<IFilterGraph> graph_;
};

// The next test shows that reading the name creates the registry value when there is none. A key
// that is still absent therefore proves that both failures came before the read.
TEST_F(VideoWindowCaption, FailsWithoutAGraphOrAVideoWindow) {
  EXPECT_EQ(E_FAIL, SetVideoWindowCaption(nullptr));
  EXPECT_EQ(E_NOINTERFACE, SetVideoWindowCaption(graph_.Get()));
  // Neither got as far as the name.
  EXPECT_FALSE(KeyExists(kInstallKey));
}

TEST_F(VideoWindowCaption, FirstPauseWritesAndShowsTheDefaultName) {
  AddSink();
  EXPECT_EQ(S_OK, SetVideoWindowCaption(graph_.Get()));
  EXPECT_EQ(u"TV", sink_->Caption());
  // The default is stored as a 255-byte value though the caption shows two characters, so the size
  // of the data is not the length of the name.
  EXPECT_EQ(255u, Get(kInstallKey, "TvAppName").data.size());
}

// The boundary lies between 31 and 32: 31 letters become the caption, 32 leave the old one.
// Multi-byte text is converted from UTF-8, so the six bytes of the third name give four
// characters, and a 0xFF byte, which UTF-8 never contains, makes the whole name unusable.
TEST_F(VideoWindowCaption, NameBecomesTheCaptionOnlyWhenItFitsAndConverts) {
  struct Case {
    std::string name;
    std::u16string caption;
  };
  const Case cases[] = {
      {"Living Room", u"Living Room"},
      {std::string(31, 'a'), std::u16string(31, u'a')},
      {"Gr\xC3\xBC\xC3\x9F", u"Gr\u00FC\u00DF"},
      {"", u""},
      {std::string(32, 'a'), u"old"},
      {std::string(40, 'a'), u"old"},
      {"bad \xFF byte", u"old"},
  };
  AddSink();
  for (const Case& c : cases) {
    // Reset for every case, otherwise a refused name would be compared with the caption the case
    // before it had set.
    PreviousCaption();
    PutString(kInstallKey, "TvAppName", c.name);
    // A name that cannot be used is still S_OK, so only the caption tells the two outcomes apart.
    EXPECT_EQ(S_OK, SetVideoWindowCaption(graph_.Get())) << c.name;
    EXPECT_EQ(c.caption, sink_->Caption()) << c.name;
  }
}

// A graph that answers only IVideoWindow, with a window whose put_Caption fails.
class StandInWindow final : public IVideoWindow {
 public:
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Counts without ever deleting, as the window is a member of the graph. The count starts at 0
  // instead of 1, so balanced calls bring it back to 0.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++references); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--references); }
  STDMETHODIMP put_Caption(BSTR caption) override {
    // Copies the text, because the caller owns the BSTR and may free it after the call. The length
    // comes from the BSTR's own prefix.
    lastCaption = std::u16string(caption, SysStringLen(caption));
    return captionResult;
  }
  STDMETHODIMP get_Caption(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Visible(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Visible(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetWindowPosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  STDMETHODIMP GetWindowPosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }

  int references = 0;
  HRESULT captionResult = E_UNEXPECTED;
  std::u16string lastCaption;
};

class StandInGraph final : public IFilterGraph {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IVideoWindow) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // The pointer handed out carries a reference the caller must release, which is what the test
    // checks through the window's count.
    window.AddRef();
    *ppv = static_cast<IVideoWindow*>(&window);
    return S_OK;
  }
  // The graph lives on the test's stack, so its count is a constant and means nothing.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

  StandInWindow window;
};

using VideoWindowCaptionResult = SettingsStoreFixture;

// E_UNEXPECTED differs from the E_FAIL and E_NOINTERFACE of the earlier failures, so getting it
// back shows that it came from put_Caption.
TEST_F(VideoWindowCaptionResult, IsTheWindowsAnswerAndTheWindowIsReleased) {
  StandInGraph graph;
  PutString(kInstallKey, "TvAppName", "Den");
  EXPECT_EQ(E_UNEXPECTED, SetVideoWindowCaption(&graph));
  EXPECT_EQ(u"Den", graph.window.lastCaption);
  EXPECT_EQ(0, graph.window.references);

  PutString(kInstallKey, "TvAppName", std::string(40, 'a'));
  // Without this, "Den" from the first call would remain and hide whether put_Caption was called
  // again.
  graph.window.lastCaption.clear();
  // The window would still answer E_UNEXPECTED, so S_OK means that it was not asked to change its
  // caption. Its reference must be given back on this path too.
  EXPECT_EQ(S_OK, SetVideoWindowCaption(&graph));
  EXPECT_TRUE(graph.window.lastCaption.empty());
  EXPECT_EQ(0, graph.window.references);
}

}  // namespace
