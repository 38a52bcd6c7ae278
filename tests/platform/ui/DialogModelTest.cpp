// The dialog model: controls made from a template, what the page's calls do
// to them, and the notifications a user's actions send.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/DialogWindow.h"
#include "platform/ui/MessageBox.h"

namespace {

// The order matters: the tests read the two lists as controls[6] and controls[7], and WS_GROUP
// starts a new radio group at the control that carries it. Buttons 10 and 11 therefore form one
// group and 12 another. Only list 30 has CBS_SORT, so the two lists can be compared on the same
// items.
const DialogControl kControls[] = {
    {ControlKind::kLabel, IDC_STATIC, "Polarity:", 9, 88, 33, 9, WS_CHILD | WS_GROUP},
    {ControlKind::kRadioButton, 10, "&High", 47, 88, 29, 11, WS_CHILD | WS_GROUP | BS_AUTORADIOBUTTON},
    {ControlKind::kRadioButton, 11, "&Low", 83, 88, 29, 11, WS_CHILD | BS_AUTORADIOBUTTON},
    {ControlKind::kLabel, IDC_STATIC, "Other", 9, 100, 33, 9, WS_CHILD | WS_GROUP},
    {ControlKind::kRadioButton, 12, "Elsewhere", 47, 100, 29, 11, WS_CHILD | WS_GROUP | BS_AUTORADIOBUTTON},
    {ControlKind::kEdit, 20, "", 55, 28, 46, 12, WS_CHILD | WS_BORDER | ES_RIGHT},
    {ControlKind::kDropDownList, 30, "", 130, 22, 31, 37, WS_CHILD | CBS_DROPDOWNLIST | CBS_SORT},
    {ControlKind::kDropDownList, 31, "", 130, 60, 31, 37, WS_CHILD | CBS_DROPDOWNLIST},
    {ControlKind::kCheckBox, 40, "CC ?", 185, 57, 41, 11, WS_CHILD | BS_AUTOCHECKBOX},
};
const DialogTemplate kTemplate = {7, 255, 155, WS_CHILD, "MS Sans Serif", 8, kControls, std::size(kControls)};

// One call of the dialog procedure, already unpacked. The fields fit WM_COMMAND, with the
// control's id in the low word, the notification in the high word and the handle in lParam. For
// other messages they hold the raw parameters, so for WM_INITDIALOG control is the creation
// parameter.
struct Message {
  UINT message;
  int id;
  UINT code;
  HWND control;
};
// Shared by all tests here, since the dialog procedure is a plain function with no object to store
// into. Each test starts by clearing it, in SetUp or by itself.
std::vector<Message> gMessages;

INT_PTR Record(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  (void)dialog;
  gMessages.push_back({message, LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam)});
  return 1;
}

class DialogModel : public ::testing::Test {
 protected:
  // The log is cleared before the dialog is made, as creation itself sends WM_INITDIALOG and that
  // must be its first entry.
  void SetUp() override {
    gMessages.clear();
    dialog = CreateDialogIndirectParamA(nullptr, &kTemplate, nullptr, &Record, 42);
    ASSERT_NE(dialog, nullptr);
  }
  // A test may have destroyed the dialog itself, so the handle is checked first.
  void TearDown() override {
    if (platform::ui::IsDialog(dialog)) platform::ui::DestroyDialog(dialog);
  }
  HWND dialog = nullptr;
};

TEST_F(DialogModel, CreationSendsInitDialogAndDestructionDestroy) {
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].message, WM_INITDIALOG);
  // The 42 passed at creation arrives as lParam, which Record stores in the handle field, so it is
  // cast back here.
  EXPECT_EQ(reinterpret_cast<LPARAM>(gMessages[0].control), 42);
  HWND edit = GetDlgItem(dialog, 20);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(GetDlgCtrlID(edit), 20);
  EXPECT_EQ(GetParent(edit), dialog);
  // Both labels share this id, so it names no single control and the lookup finds none.
  EXPECT_EQ(GetDlgItem(dialog, IDC_STATIC), nullptr);
  ASSERT_EQ(platform::ui::DestroyDialog(dialog), TRUE);
  EXPECT_EQ(gMessages.back().message, WM_DESTROY);
  EXPECT_FALSE(platform::ui::IsDialog(dialog));
  EXPECT_EQ(GetDlgItem(dialog, 20), nullptr) << "a stale handle fails cleanly";
  EXPECT_EQ(SetDlgItemTextA(dialog, 20, "1"), FALSE);
  // The control's handle goes stale with its dialog, and not only the dialog's own.
  EXPECT_EQ(SetFocus(edit), nullptr);
}

TEST_F(DialogModel, ListsSortWhenAskedAndRefuseASelectionTheyDoNotHave) {
  for (const char* item : {"b", "Auto", "a"}) {
    SendDlgItemMessageA(dialog, 30, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendDlgItemMessageA(dialog, 31, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  platform::ui::DialogState state;
  ASSERT_TRUE(platform::ui::ReadDialog(dialog, &state));
  // Sorting ignores case. By byte value "Auto" would come first, since 'A' is 0x41 and 'a' is
  // 0x61; here it falls between "a" and "b". The other list keeps the order of insertion.
  EXPECT_EQ(state.controls[6].items, (std::vector<std::string>{"a", "Auto", "b"}));
  EXPECT_EQ(state.controls[7].items, (std::vector<std::string>{"b", "Auto", "a"}));
  EXPECT_EQ(SendDlgItemMessageA(dialog, 31, CB_SETCURSEL, 2, 0), 2);
  // The list has three items, so 2 is the last valid index. A failed set also drops the selection
  // made just before, and does not keep it.
  EXPECT_EQ(SendDlgItemMessageA(dialog, 31, CB_SETCURSEL, 3, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dialog, 31, CB_GETCURSEL, 0, 0), CB_ERR) << "out of range clears the selection";
  // A user can only pick an item that exists, so this fails instead of clearing the selection as
  // the message does.
  EXPECT_FALSE(platform::ui::UserSelects(dialog, 31, 3));
  ASSERT_TRUE(platform::ui::UserSelects(dialog, 31, 1));
  EXPECT_EQ(SendDlgItemMessageA(dialog, 31, CB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(gMessages.back().message, WM_COMMAND);
  EXPECT_EQ(gMessages.back().id, 31);
  EXPECT_EQ(gMessages.back().code, CBN_SELCHANGE);
  EXPECT_EQ(gMessages.back().control, GetDlgItem(dialog, 31));
}

TEST_F(DialogModel, AutomaticButtonsFollowTheirGroupOnAClick) {
  CheckRadioButton(dialog, 10, 11, 10);
  // Button 12 is in a group of its own, so clicking it leaves 10 checked; clicking 11 afterwards
  // clears 10 and leaves 12 alone.
  ASSERT_TRUE(platform::ui::UserClicks(dialog, 12));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 10), BST_CHECKED) << "another group";
  ASSERT_TRUE(platform::ui::UserClicks(dialog, 11));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 10), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 11), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog, 12), BST_CHECKED);
  EXPECT_EQ(gMessages.back().code, BN_CLICKED);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 11));
  // A check box belongs to no radio group: each click just flips it, so two clicks bring it back.
  ASSERT_TRUE(platform::ui::UserClicks(dialog, 40));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 40), BST_CHECKED);
  ASSERT_TRUE(platform::ui::UserClicks(dialog, 40));
  EXPECT_EQ(IsDlgButtonChecked(dialog, 40), BST_UNCHECKED);
  EXPECT_FALSE(platform::ui::UserClicks(dialog, 20)) << "an edit is not clicked";
}

TEST_F(DialogModel, TypingAndLeavingAnEditNotifyInOrder) {
  // SetFocus returns the control that had the focus before, which is none in a new dialog. The log
  // is cleared afterwards, so only typing and leaving are counted.
  ASSERT_EQ(SetFocus(GetDlgItem(dialog, 20)), nullptr);
  gMessages.clear();
  ASSERT_TRUE(platform::ui::UserTypes(dialog, 20, "0x1FF"));
  ASSERT_TRUE(platform::ui::UserLeavesEdit(dialog, 20));
  ASSERT_EQ(gMessages.size(), 2u);
  EXPECT_EQ(gMessages[0].code, EN_CHANGE);
  EXPECT_EQ(gMessages[1].code, EN_KILLFOCUS);
  EXPECT_EQ(GetFocus(), nullptr);
  // Four bytes hold three characters and the terminator, so "0x1FF" is cut to "0x1" and the
  // returned count leaves out the terminator.
  char text[4];
  EXPECT_EQ(GetDlgItemTextA(dialog, 20, text, sizeof text), 3u) << "cut to the buffer";
  EXPECT_STREQ(text, "0x1");
  EXPECT_FALSE(platform::ui::UserTypes(dialog, 30, "x")) << "a list takes no typing";
}

TEST_F(DialogModel, DialogUnitsMapThroughTheFontsBaseUnits) {
  // The results fit base units of 6 by 13, with x scaled by 6/4 and y by 13/8, both rounded down:
  // 55 gives 82.5 and so 82, 28 gives 45.5 and so 45, and 40 gives exactly 65.
  RECT rect{55, 28, 101, 40};
  ASSERT_EQ(MapDialogRect(dialog, &rect), TRUE);
  EXPECT_EQ(rect.left, 82);
  EXPECT_EQ(rect.top, 45);
  EXPECT_EQ(rect.right, 151);
  EXPECT_EQ(rect.bottom, 65);
}

TEST(MessageBoxSink, ABoxReachesTheSinkWithItsOwnerAndTheDefaultCaption) {
  std::vector<platform::ui::MessageBoxRecord> boxes;
  // The sink holds a reference to boxes, so it must be replaced before this test returns. That is
  // why the old sink is put back ahead of the first ASSERT.
  auto previous = platform::ui::SetMessageBoxSink([&](const platform::ui::MessageBoxRecord& box) {
    boxes.push_back(box);
    return IDOK;
  });
  gMessages.clear();
  HWND dialog = CreateDialogIndirectParamA(nullptr, &kTemplate, nullptr, &Record, 0);
  // The owner is the edit and not the dialog, so the record carries the edit's id, 20. A box
  // without an owner is recorded with 0.
  EXPECT_EQ(MessageBoxA(GetDlgItem(dialog, 20), "text", nullptr, MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "other", "Caption", MB_OK), IDOK);
  platform::ui::DestroyDialog(dialog);
  platform::ui::SetMessageBoxSink(std::move(previous));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].ownerId, 20);
  EXPECT_EQ(boxes[0].caption, platform::ui::kDefaultMessageBoxCaption);
  EXPECT_EQ(boxes[1].ownerId, 0);
  EXPECT_EQ(boxes[1].caption, "Caption");
}

}  // namespace
