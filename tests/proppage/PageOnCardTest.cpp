// The page in a property frame over the real filter on the simulated card,
// its class served in-process from the module's template: the card starts on
// 11778 MHz (mpeg2-mp2.ts); the page retunes it to 11836 MHz, low, DiSEqC
// position A/option A (mpeg2-ac3.ts) and applies video 0x100 and audio 0x101.
#include <gtest/gtest.h>

#include "filter/CAudioSourceStream.h"
#include "filter/CVideoSourceStream.h"
#include "filter/FilterRegistration.h"
#include "include/AVSrcGuids.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/CoCreate.h"
#include "platform/com/ComRef.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "platform/ui/CPropertyFrame.h"
#include "tests/support/FilterTestSupport.h"
#include "tests/proppage/PageFixture.h"

namespace {

using filter_test::FilterOnCard;
using filter_test::PinGraph;

// The page's class registered in-process for the test's life.
class PageClass {
 public:
  // Looks the page's class up in the module's own template table, so the test also fails if the
  // module stops listing it. When it is missing, the constructor returns before it builds a
  // factory on a null template.
  PageClass() {
    const CFactoryTemplate* page = nullptr;
    for (int i = 0; i < kAVSrcTemplateCount; ++i)
      if (kAVSrcTemplates[i].IsClassID(CLSID_SatelliteInfoPage)) page = &kAVSrcTemplates[i];
    EXPECT_NE(page, nullptr) << "the module registers the page";
    if (page == nullptr) return;
    // The local reference may end with the constructor, because the registration keeps its own on
    // the factory until it is revoked.
    const auto factory = ComRef<CClassFactory>::Share(new CClassFactory(page));
    EXPECT_EQ(CoRegisterClassObject(CLSID_SatelliteInfoPage, factory.Get(), CLSCTX_INPROC_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  ~PageClass() { CoRevokeClassObject(cookie_); }

 private:
  DWORD cookie_ = 0;
};

// An ASSERT in a helper leaves only the helper: the calling test records the failure and runs on.
void Enter(HWND dialog, int id, const std::string& text) {
  ASSERT_TRUE(platform::ui::UserTypes(dialog, id, text));
  ASSERT_TRUE(platform::ui::UserLeavesEdit(dialog, id));
}

TEST(PageOnCard, AFrequencyAndPidsAppliedFromThePageRetuneTheCardAndReachThePins) {
  platform::ScopedRegistryStore store;
  proppage_test::CapturedBoxes captured;
  // Declared before the filter and the frame, so it is destroyed after them and the class stays
  // registered while a page may still exist.
  PageClass pageClass;
  FilterOnCard filter;
  // Has to come before the frame opens, as the page is expected to show the card's current tuning
  // as soon as it is active.
  ASSERT_EQ(filter->OpenDefaultAdapter(), S_OK);

  CPropertyFrame frame;
  ASSERT_EQ(frame.Open(filter->GetOwner(), "Vexlor MPEG-2 Source Properties"), S_OK);
  ASSERT_EQ(frame.Pages().size(), 1u);
  EXPECT_EQ(frame.Pages()[0].title, "Satellite Info");
  HWND dialog = frame.ActiveDialog();
  ASSERT_NE(dialog, nullptr);
  char text[16] = {};
  GetDlgItemTextA(dialog, IDC_FREQUENCY, text, sizeof text);
  EXPECT_STREQ(text, "11778") << "the card's tuning, read through the filter";
  EXPECT_FALSE(frame.ApplyEnabled());

  Enter(dialog, IDC_FREQUENCY, "11836");
  ASSERT_TRUE(platform::ui::UserClicks(dialog, IDC_POLARITY_LOW));
  ASSERT_TRUE(platform::ui::UserSelects(dialog, IDC_DISEQC, 3));
  Enter(dialog, IDC_VIDEO_PID, "0x100");
  Enter(dialog, IDC_AUDIO_PID, "0x101");
  EXPECT_TRUE(frame.ApplyEnabled());
  ASSERT_EQ(frame.Apply(), S_OK);
  EXPECT_FALSE(frame.ApplyEnabled());
  EXPECT_TRUE(captured.boxes.empty()) << (captured.boxes.empty() ? "" : captured.boxes[0].text);

  const std::vector<TunerRecord> sent = NuboControlTunerRecords(0);
  ASSERT_FALSE(sent.empty());
  // Only the last record counts, whatever was tuned before. The 11836 typed in MHz reaches the
  // driver multiplied by 1000, as 11836000.
  EXPECT_EQ(sent.back().dwFrequency, 11836000u);
  EXPECT_EQ(sent.back().dwPolarity & 1, 1u);
  // Page and filter number this DiSEqC choice 3, while the upper 16 bits of the driver's word
  // carry 2 for it. The lower 16 bits are not compared.
  EXPECT_EQ(sent.back().dwSwitchControlWord >> 16, 2u);
  AvTuningRecord tuned{};
  ASSERT_EQ(filter->GetTuning(&tuned), S_OK);
  EXPECT_EQ(tuned.frequencyMHz, 11836);
  EXPECT_EQ(tuned.diseqc, 3);
  EXPECT_EQ(*filter->AudioPin()->CurrentType().Subtype(), MEDIASUBTYPE_DOLBY_AC3) << "the new transponder's audio";

  // Built only after Apply, so the pins connect with the media types of the new tuning. Being
  // declared last, the graph is also torn down before the frame and the filter.
  PinGraph graph{filter.filter};
  CRecordingSink* video = graph.Attach(static_cast<IPin*>(filter->VideoPin()));
  CRecordingSink* audio = graph.Attach(static_cast<IPin*>(filter->AudioPin()));
  ASSERT_NE(video, nullptr);
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(graph.control->Run(), S_OK);
  EXPECT_TRUE(video->WaitForSamples(5, nubo_test::kWaitMs));
  EXPECT_TRUE(audio->WaitForSamples(5, nubo_test::kWaitMs));
  ASSERT_EQ(graph.control->Stop(), S_OK);

  ASSERT_EQ(frame.Ok(), S_OK) << "nothing left to apply";
  EXPECT_FALSE(frame.IsOpen());
}

}  // namespace
