// The "Satellite Info" page on a test filter: what it shows, how typed
// numbers, choices and clicks become the page's values, and what an apply sends.
#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "settings/FilterSettings.h"
#include "tests/proppage/PageFixture.h"

namespace {

using proppage_test::PageTest;

constexpr const char* kBadNumber = "Please enter a correct format of number, start with 0x for Hex";

TEST(ParseNumber, ReadsDecimalAndHexAndRefusesTheRest) {
  // Leading zeros may stand before the 0x prefix, so "00x10" is 16, but hex digits without a
  // prefix are refused, as in "1FF". Signs, blanks and a bare prefix are refused too. 0xFFFFFFFF
  // is the largest value; one more is refused in both notations, 0x100000000 and 4294967296.
  const struct {
    const char* text;
    bool ok;
    ULONG value;
  } cases[] = {
      {"0x1FF", true, 511}, {"0X1ff", true, 511}, {"000123", true, 123}, {"0", true, 0},
      {"000", true, 0},     {"00x10", true, 16},  {"11778", true, 11778}, {"0xFFFFFFFF", true, 0xFFFFFFFF},
      {"", false, 0},       {"0X", false, 0},     {"0x", false, 0},       {"1FF", false, 0},
      {"-1", false, 0},     {" 1", false, 0},     {"1 ", false, 0},       {"+1", false, 0},
      {"0x1G", false, 0},   {"12.5", false, 0},   {"0x100000000", false, 0}, {"4294967296", false, 0},
  };
  for (const auto& c : cases) {
    // A start value that no case expects, so an accepted "0" passes only if the parser really
    // wrote the result.
    ULONG value = 0xDEAD;
    EXPECT_EQ(CAVSrcProperties::ParseNumber(c.text, &value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(SwitchWord, BuildsTheWordFromTheChoiceToneAndPolarity) {
  // The upper half is the kind: 1 for simple, 2 for level 1.0. Below it, bit 0 is set for tone 1,
  // bit 1 for polarity 0, and bits 2 and 3 hold the input. Choice 2 with tone 1 and polarity 0 is
  // 0x10000 + 4 + 2 + 1 = 0x10007. In the last row 0x20087 keeps 0x20000 and input bit 4, drops
  // 0x80 and clears the two low bits, giving 0x20004.
  const struct {
    LONG diseqc, tone, polarity, word;
  } cases[] = {
      {2, 1, 0, 0x10007},       // "Simple B", "22", "&High"
      {5, 0, 1, 0x20008},       // "Level 1.0 - Pos A - Opt B", "0", "&Low"
      {0, 1, 0, 0},             // "None"
      {6, 0, 0, 0x2000E},       // "Level 1.0 - Pos B - Opt B"
      {7, 1, 0, 0},             // no such choice
      {-1, 1, 0, 0},
      {0x20087, 0, 1, 0x20004}, // a word already made keeps its kind and inputs, tone and polarity anew
  };
  for (const auto& c : cases)
    EXPECT_EQ(CAVSrcProperties::SwitchWord(c.diseqc, c.tone, c.polarity), c.word)
        << c.diseqc << "/" << c.tone << "/" << c.polarity;
}

TEST_F(PageTest, ShowsTheFiltersTuningAndPids) {
  // Polarity, tone, FEC and DiSEqC all differ from the fixture's defaults, so the checks cannot
  // pass on default values.
  filter.tuning = AvTuningRecord{11836, 27500, 1, 1, 0, 2, 9750};
  filter.pids[2] = 0x102;
  Open();
  EXPECT_EQ(Text(IDC_FREQUENCY), "11836");
  EXPECT_EQ(Text(IDC_LNB_FREQUENCY), "9750");
  EXPECT_EQ(Text(IDC_SYMBOL_RATE), "27500");
  // PIDs are shown in decimal even though they may be typed in hex: 0x100 appears as 256.
  EXPECT_EQ(Text(IDC_VIDEO_PID), "256");
  EXPECT_EQ(Text(IDC_AUDIO_PID), "257");
  EXPECT_EQ(Text(IDC_CC_PID), "258");
  EXPECT_EQ(Text(IDC_PCR_PID), "0");
  EXPECT_TRUE(Checked(IDC_POLARITY_LOW));
  EXPECT_FALSE(Checked(IDC_POLARITY_HIGH));
  EXPECT_FALSE(Checked(IDC_CLOSED_CAPTION));
  EXPECT_EQ(Items(IDC_LNB_TONE), (std::vector<std::string>{"0", "22", "33", "44"}));
  EXPECT_EQ(Selection(IDC_LNB_TONE), 1);
  EXPECT_EQ(Items(IDC_FEC), (std::vector<std::string>{"1/2", "2/3", "3/4", "5/6", "6/7", "7/8", "Auto"}));
  EXPECT_EQ(Selection(IDC_FEC), 6) << "FEC code 0 is shown as Auto";
  ASSERT_EQ(Items(IDC_DISEQC).size(), 7u);
  EXPECT_EQ(Items(IDC_DISEQC)[6], "Level 1.0 - Pos B - Opt B");
  EXPECT_EQ(Selection(IDC_DISEQC), 2);
  EXPECT_FALSE(Dirty());
  EXPECT_TRUE(captured.boxes.empty());
}

TEST_F(PageTest, AValueNoListHasLeavesTheListWithoutASelection) {
  // Tone has entries 0 to 3 and DiSEqC 0 to 6, so 4 and 9 match nothing. FEC holds a code, not an
  // index: code 3 is entry 2, while code 5 is entry 5.
  filter.tuning.lnbTone = 4;
  filter.tuning.diseqc = 9;
  filter.tuning.fec = 5;
  Open();
  EXPECT_EQ(Selection(IDC_LNB_TONE), CB_ERR);
  EXPECT_EQ(Selection(IDC_DISEQC), CB_ERR);
  EXPECT_EQ(Selection(IDC_FEC), 5) << "code 5 is 7/8";
}

TEST_F(PageTest, TypedNumbersAreStoredOrRefusedWithTheFocusBack) {
  const struct {
    const char* typed;
    bool accepted;
    WORD pid;
  } cases[] = {
      {"0x1FF", true, 511}, {"000123", true, 123}, {"0", true, 0},
      {"0X", false, 0},     {"1FF", false, 0},     {"", false, 0},
      {"0x00000100", false, 0},  // ten characters: refused, not cut to 0x0000010
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A fresh filter drops what the last pass recorded. It also zeroes the reference count, so it
    // may be replaced only while no page holds it, which Close at the end of each pass ensures.
    filter = proppage_test::CTestFilter();
    captured.boxes.clear();
    Open();
    Enter(IDC_VIDEO_PID, c.typed);
    if (c.accepted) {
      EXPECT_TRUE(captured.boxes.empty());
      EXPECT_TRUE(Dirty());
      EXPECT_EQ(site.dirtyReports, 1);
      EXPECT_EQ(Apply(), S_OK);
      ASSERT_EQ(filter.pidSets.size(), 1u);
      // The two PIDs travel together, so the untouched audio PID 0x101 goes along with the edited
      // video PID.
      EXPECT_EQ(filter.pidSets[0], (std::vector<WORD>{c.pid, 0x101, 1}));
    } else {
      ASSERT_EQ(captured.boxes.size(), 1u);
      EXPECT_EQ(captured.boxes[0].text, kBadNumber);
      EXPECT_EQ(captured.boxes[0].caption, platform::ui::kDefaultMessageBoxCaption);
      EXPECT_EQ(GetFocus(), GetDlgItem(Dialog(), IDC_VIDEO_PID)) << "the focus is back on the field";
      EXPECT_FALSE(Dirty());
      // Applying a clean page succeeds without sending anything.
      EXPECT_EQ(Apply(), S_OK);
      EXPECT_TRUE(filter.pidSets.empty()) << "a refused number never reaches the page's values";
    }
    EXPECT_TRUE(filter.tunings.empty());
    Close();
    // The site is kept across passes, so its counter is reset by hand to make the next edit count
    // as 1 again.
    site.dirtyReports = 0;
  }
}

TEST_F(PageTest, AnAppliedPidIsShownAtTheNextLoad) {
  Open();
  Enter(IDC_VIDEO_PID, "0x1FF");
  ASSERT_EQ(Apply(), S_OK);
  // The test filter records sent PIDs but does not report them back, so the new value is set by
  // hand. Activating the page again is what reloads it.
  filter.pids[0] = 511;  // what the filter now reports
  ASSERT_EQ(page->Deactivate(), S_OK);
  const RECT rect{0, 0, 382, 252};
  ASSERT_EQ(page->Activate(host, &rect, TRUE), S_OK);
  EXPECT_EQ(Text(IDC_VIDEO_PID), "511");
}

TEST_F(PageTest, ValuesTheFieldsAlreadyHaveLeaveThePageClean) {
  Open();
  // Edits are compared with the page's values as numbers, not as text: "0x100" equals the 256 on
  // display and so is no change.
  Enter(IDC_FREQUENCY, "11778");
  Enter(IDC_VIDEO_PID, "0x100");
  Enter(IDC_AUDIO_PID, "0x10101");  // compared in 16 bits: 0x0101
  Select(IDC_FEC, 2);               // 3/4, the code it has
  Select(IDC_LNB_TONE, 0);
  Select(IDC_DISEQC, 0);
  Click(IDC_POLARITY_HIGH);
  EXPECT_FALSE(Dirty());
  EXPECT_EQ(site.dirtyReports, 0);
  EXPECT_TRUE(captured.boxes.empty());
}

TEST_F(PageTest, EditingOnlyAPidSendsNoTuning) {
  Open();
  Enter(IDC_AUDIO_PID, "0x44");
  ASSERT_EQ(Apply(), S_OK);
  // Tuning, PIDs and caption are tracked as separate changes, and an apply sends only the groups
  // that were edited. A PID edit therefore does not retune the card.
  EXPECT_TRUE(filter.tunings.empty());
  ASSERT_EQ(filter.pidSets.size(), 1u);
  EXPECT_EQ(filter.pidSets[0], (std::vector<WORD>{0x100, 0x44, 1}));
  EXPECT_TRUE(filter.captions.empty());
  EXPECT_FALSE(Dirty());
}

TEST_F(PageTest, ChoosingSixSeventhsSendsCodeSixShownAsAuto) {
  Open();
  // Entry 4 is 6/7 and is stored as code 6, but a load shows code 6 as entry 6. Index and code are
  // two different numberings, and a change to either mapping affects this round trip.
  Select(IDC_FEC, 4);
  ASSERT_TRUE(Dirty());
  ASSERT_EQ(Apply(), S_OK);
  ASSERT_EQ(filter.tunings.size(), 1u);
  EXPECT_EQ(filter.tunings[0].fec, 6);
  ASSERT_EQ(page->Deactivate(), S_OK);
  const RECT rect{0, 0, 382, 252};
  ASSERT_EQ(page->Activate(host, &rect, TRUE), S_OK);
  EXPECT_EQ(Selection(IDC_FEC), 6);
  EXPECT_EQ(Items(IDC_FEC)[6], "Auto");
}

TEST_F(PageTest, TheDiseqcChoiceToneAndPolarityBecomeTheSwitchWord) {
  const struct {
    int diseqc, tone, polarityButton;
    LONG word;
  } cases[] = {
      {2, 1, IDC_POLARITY_HIGH, 0x10007},
      {5, 0, IDC_POLARITY_LOW, 0x20008},
      {0, 1, IDC_POLARITY_HIGH, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    filter = proppage_test::CTestFilter();
    // The filter starts with values other than those the case picks: DiSEqC 3, tone 2 and the
    // opposite polarity. Each choice is then a real change; picking "None" on the default filter
    // would not be one.
    filter.tuning.diseqc = 3;
    filter.tuning.lnbTone = 2;
    filter.tuning.polarity = c.polarityButton == IDC_POLARITY_HIGH ? 1 : 0;
    Open();
    Select(IDC_DISEQC, c.diseqc);
    Select(IDC_LNB_TONE, c.tone);
    Click(c.polarityButton);
    EXPECT_TRUE(Checked(c.polarityButton));
    EXPECT_FALSE(Checked(c.polarityButton == IDC_POLARITY_HIGH ? IDC_POLARITY_LOW : IDC_POLARITY_HIGH));
    ASSERT_EQ(Apply(), S_OK);
    ASSERT_EQ(filter.tunings.size(), 1u);
    EXPECT_EQ(filter.tunings[0].diseqc, c.word);
    EXPECT_EQ(filter.tunings[0].lnbTone, c.tone);
    // Polarity is 1 for low and 0 for high.
    EXPECT_EQ(filter.tunings[0].polarity, c.polarityButton == IDC_POLARITY_LOW ? 1 : 0);
    EXPECT_TRUE(filter.pidSets.empty());
    Close();
  }
}

TEST_F(PageTest, ATuningIsSentOnceAndTheTypedLnbFrequencyWithIt) {
  Open();
  Enter(IDC_FREQUENCY, "11836");
  Enter(IDC_LNB_FREQUENCY, "10600");
  Enter(IDC_SYMBOL_RATE, "22000");
  ASSERT_EQ(Apply(), S_OK);
  // Three edited fields still make one record, sent at the apply and not as each field is left.
  ASSERT_EQ(filter.tunings.size(), 1u);
  EXPECT_EQ(filter.tunings[0].frequencyMHz, 11836);
  EXPECT_EQ(filter.tunings[0].lnbFrequencyMHz, 10600);
  EXPECT_EQ(filter.tunings[0].symbolRate, 22000);
  // A successful apply clears the pending tuning, so this second apply sends the PIDs alone and
  // the tuning count stays at 1.
  Enter(IDC_VIDEO_PID, "0x200");
  ASSERT_EQ(Apply(), S_OK);
  EXPECT_EQ(filter.tunings.size(), 1u) << "the tuning was sent already";
  EXPECT_EQ(filter.pidSets.size(), 1u);
}

TEST_F(PageTest, TheCaptionBoxShowsTheStoredSettingAndAppliesItsToggle) {
  // The check box is loaded from the stored setting and not from the filter, so the value has to
  // be in the store before Open.
  StoreClosedCaptionEnable(1);
  Open();
  EXPECT_TRUE(Checked(IDC_CLOSED_CAPTION));
  Click(IDC_CLOSED_CAPTION);
  EXPECT_FALSE(Checked(IDC_CLOSED_CAPTION));
  EXPECT_TRUE(Dirty());
  ASSERT_EQ(Apply(), S_OK);
  EXPECT_EQ(filter.captions, (std::vector<LONG>{0}));
  EXPECT_TRUE(filter.tunings.empty());
  EXPECT_TRUE(filter.pidSets.empty());
}

TEST_F(PageTest, WithoutThePrivateControlThePageCannotConnect) {
  filter.withPvtCtrl = false;
  // The refusal surfaces through SetObjects, and the reference taken on the filter for its main
  // interface has to be given back.
  EXPECT_EQ(CreateAndConnect(), E_NOINTERFACE);
  EXPECT_EQ(filter.refs, 0u) << "nothing of the filter is kept";
  // The page exists although it never connected, so the fixture's Close still runs on it and needs
  // a host to search for a dialog and to destroy.
  host = platform::ui::CreateHostWindow();
}

TEST_F(PageTest, ALoadThatFailsSaysSoAndFillsNothingElse) {
  // The controls are filled only after both reads succeed. In the second case the tuning was read,
  // yet the frequency stays blank and the FEC list empty. In the first case the frequency field
  // shows 0.
  const struct {
    bool tuningFails;
    const char* text;
    const char* caption;
  } cases[] = {
      {true, "Error retrieving satellite info, 0x90000100", "ERROR: Satellite Info"},
      {false, "Error retrieving PID info, 0x80004005", "ERROR: PID Info"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    filter = proppage_test::CTestFilter();
    if (c.tuningFails) filter.getTuningResult = static_cast<HRESULT>(0x90000100);
    else filter.getPidsResult = E_FAIL;
    captured.boxes.clear();
    Open();
    ASSERT_EQ(captured.boxes.size(), 1u);
    EXPECT_EQ(captured.boxes[0].text, c.text);
    EXPECT_EQ(captured.boxes[0].caption, c.caption);
    EXPECT_EQ(Text(IDC_FREQUENCY), c.tuningFails ? "0" : "");
    EXPECT_EQ(Text(IDC_VIDEO_PID), "");
    EXPECT_TRUE(Items(IDC_FEC).empty());
    Close();
  }
}

TEST_F(PageTest, AFailedTuningEndsTheApplyWithItsResult) {
  filter.setTuningResult = static_cast<HRESULT>(0x90010115);
  Open();
  // All three groups are pending. The tuning goes first and its failure ends the apply, so neither
  // PIDs nor caption are sent and the page stays dirty for another try.
  Enter(IDC_FREQUENCY, "12000");
  Enter(IDC_VIDEO_PID, "0x200");
  Click(IDC_CLOSED_CAPTION);
  EXPECT_EQ(Apply(), static_cast<HRESULT>(0x90010115));
  ASSERT_EQ(captured.boxes.size(), 1u);
  EXPECT_EQ(captured.boxes[0].text, "Error set frequency, 0x90010115");
  EXPECT_EQ(captured.boxes[0].owner, nullptr);
  EXPECT_TRUE(filter.pidSets.empty());
  EXPECT_TRUE(filter.captions.empty());
  EXPECT_TRUE(Dirty()) << "nothing was applied";
}

TEST_F(PageTest, NoAvDataIsShownAndStaysTheApplysResult) {
  const HRESULT codes[] = {static_cast<HRESULT>(0x91000100), static_cast<HRESULT>(0x91000101),
                           static_cast<HRESULT>(0x91000102)};
  for (HRESULT code : codes) {
    // Unlike a failed tuning, a failed PID call does not end the apply: the caption is still sent,
    // and the PID code is still what Apply returns.
    filter = proppage_test::CTestFilter();
    filter.setPidsResult = code;
    captured.boxes.clear();
    Open();
    Enter(IDC_VIDEO_PID, "0x200");
    Click(IDC_CLOSED_CAPTION);  // the caption's success must not hide the failure
    EXPECT_EQ(Apply(), code);
    ASSERT_EQ(captured.boxes.size(), 1u);
    char expected[200];
    // The code is printed as eight hex digits, so 0x91000100 has to appear in full in the box
    // text.
    std::snprintf(expected, sizeof expected,
                  "No Video or Audio data, check whether the satellite is locked, check whether the PIDs are "
                  "correct (0x%08x)",
                  static_cast<unsigned>(code));
    EXPECT_EQ(captured.boxes[0].text, expected);
    EXPECT_EQ(filter.captions.size(), 1u);
    Close();
  }
}

TEST_F(PageTest, AnInactivePageAndOtherMessagesAreLeftUnhandled) {
  HRESULT hr = S_OK;
  auto* made = static_cast<CAVSrcProperties*>(CAVSrcProperties::CreateInstance(nullptr, &hr));
  ASSERT_NE(made, nullptr);
  // A new object has a count of zero. Taking a reference keeps it alive through the calls, and the
  // matching release destroys it.
  made->NonDelegatingAddRef();
  // The same kind of message that stores a field on an active page returns 0 here, because the
  // page has no dialog to read from yet.
  EXPECT_EQ(made->OnReceiveMessage(nullptr, WM_COMMAND, MAKEWPARAM(IDC_FREQUENCY, EN_KILLFOCUS), 0), 0);
  EXPECT_EQ(made->OnReceiveMessage(nullptr, WM_DESTROY, 0, 0), 0);
  made->NonDelegatingRelease();

  Open();
  // OnReceiveMessage is not part of IPropertyPage, so the test needs the class behind the
  // interface.
  auto* active = dynamic_cast<CAVSrcProperties*>(page);
  ASSERT_NE(active, nullptr);
  // 1 means handled and 0 means passed on. WM_DESTROY gives 1 only once the page is active, and
  // WM_SETTEXT gives 0 even then.
  EXPECT_EQ(active->OnReceiveMessage(Dialog(), WM_DESTROY, 0, 0), 1);
  EXPECT_EQ(active->OnReceiveMessage(Dialog(), WM_SETTEXT, 0, 0), 0);
  // Clicks on these two ids count as handled but change no value, so the page stays clean.
  EXPECT_EQ(active->OnReceiveMessage(Dialog(), WM_COMMAND, MAKEWPARAM(1024, BN_CLICKED), 0), 1);
  EXPECT_EQ(active->OnReceiveMessage(Dialog(), WM_COMMAND, MAKEWPARAM(1042, BN_CLICKED), 0), 1);
  EXPECT_FALSE(Dirty());
}

}  // namespace
