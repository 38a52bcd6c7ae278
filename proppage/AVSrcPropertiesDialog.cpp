/*
 * Constant tables describe the satellite page: its controls, its dialog and its title, tied
 * together in one resource record. CAVSrcProperties hands that record to its base class and then
 * reaches the controls by id alone, so ids and list styles here have to agree with its code.
 */
#include "proppage/AVSrcPropertiesDialog.h"

namespace {

constexpr DWORD kEdit = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP;
// ES_AUTOHSCROLL lets the text grow beyond the width of the box.
constexpr DWORD kNumberEdit = kEdit | ES_RIGHT | ES_AUTOHSCROLL;
// The user can pick but not type, and without CBS_SORT an entry's index is the order in which it
// was added. CAVSrcProperties stores that index as the value.
constexpr DWORD kList = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST;
// As the resource compiler makes them: labels and group boxes start a group.
constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT;
constexpr DWORD kGroup = WS_CHILD | WS_VISIBLE | WS_GROUP | BS_GROUPBOX;
constexpr DWORD kRadio = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTORADIOBUTTON;
constexpr DWORD kCheck = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;

using K = ControlKind;

// Numbers are x, y, width and height in dialog units; the order of the rows is the tab order. Only
// the first radio button carries WS_GROUP and the label after the second starts a new group, so
// the two buttons clear just each other. A drop-down list's height includes its opened part. The
// FEC list sorts, which is harmless only while its texts are added in sorted order, as 1/2 up to
// Auto are.
const DialogControl kControls[] = {
    {K::kGroupBox, IDC_STATIC, "Satellite", 2, 7, 169, 136, kGroup},
    {K::kLabel, IDC_STATIC, "Transponder Frequency:", 9, 18, 85, 9, kLabel},
    {K::kEdit, IDC_FREQUENCY, "", 55, 28, 46, 12, kNumberEdit},
    {K::kLabel, IDC_STATIC, "MHz", 104, 31, 16, 12, kLabel},
    {K::kLabel, IDC_STATIC, "LNB Frequency:", 9, 41, 56, 12, kLabel},
    {K::kEdit, IDC_LNB_FREQUENCY, "", 55, 54, 46, 12, kNumberEdit},
    {K::kLabel, IDC_STATIC, "MHz", 104, 57, 16, 12, kLabel},
    {K::kLabel, IDC_STATIC, "Symbol Rate:", 9, 72, 45, 9, kLabel},
    {K::kEdit, IDC_SYMBOL_RATE, "", 55, 72, 46, 12, kNumberEdit},
    {K::kLabel, IDC_STATIC, "KSym", 103, 75, 22, 12, kLabel},
    {K::kLabel, IDC_STATIC, "Polarity:", 9, 88, 33, 9, kLabel},
    {K::kRadioButton, IDC_POLARITY_HIGH, "&High", 47, 88, 29, 11, kRadio | WS_GROUP},
    {K::kRadioButton, IDC_POLARITY_LOW, "&Low", 83, 88, 29, 11, kRadio},
    {K::kLabel, IDC_STATIC, "DiSEqC", 9, 104, 35, 12, kLabel},
    {K::kDropDownList, IDC_DISEQC, "", 54, 103, 109, 46, kList},
    {K::kGroupBox, IDC_STATIC, "FEC", 127, 12, 38, 51, kGroup},
    {K::kDropDownList, IDC_FEC, "", 130, 22, 31, 37, kList | CBS_SORT},
    {K::kLabel, IDC_STATIC, "LNB KHZ:", 129, 68, 37, 11, kLabel},
    {K::kDropDownList, IDC_LNB_TONE, "", 130, 81, 37, 43, kList},
    {K::kGroupBox, IDC_STATIC, "PIDs", 173, 7, 65, 109, kGroup},
    {K::kLabel, IDC_STATIC, "Video:", 177, 16, 22, 11, kLabel},
    {K::kEdit, IDC_VIDEO_PID, "", 200, 16, 31, 13, kEdit},
    {K::kLabel, IDC_STATIC, "Audio:", 177, 30, 22, 11, kLabel},
    {K::kEdit, IDC_AUDIO_PID, "", 200, 30, 31, 13, kEdit},
    {K::kLabel, IDC_STATIC, "CC:", 177, 43, 22, 11, kLabel},
    {K::kEdit, IDC_CC_PID, "", 200, 43, 31, 13, kEdit},
    {K::kCheckBox, IDC_CLOSED_CAPTION, "CC ?", 185, 57, 41, 11, kCheck},
    {K::kLabel, IDC_STATIC, "ECM:", 177, 71, 19, 11, kLabel},
    {K::kEdit, IDC_ECM_PID, "", 201, 71, 31, 13, kEdit},
    {K::kLabel, IDC_STATIC, "EMM:", 177, 85, 21, 11, kLabel},
    {K::kEdit, IDC_EMM_PID, "", 201, 85, 31, 13, kEdit},
    {K::kLabel, IDC_STATIC, "PCR:", 177, 98, 18, 11, kLabel},
    {K::kEdit, IDC_PCR_PID, "", 201, 98, 31, 13, kEdit},
};

const DialogTemplate* const kDialogs[] = {&kSatelliteInfoDialog};
const StringResource kStrings[] = {{IDS_SATELLITE_INFO_TITLE, "Satellite Info"}};

}  // namespace

// Without WS_VISIBLE the page stays hidden until it is shown explicitly. The font sets the size of
// a dialog unit, so changing it rescales the whole layout.
const DialogTemplate kSatelliteInfoDialog = {IDD_SATELLITE_INFO, 255, 155, WS_CHILD | DS_SETFONT, "MS Sans Serif", 8,
                                             kControls, sizeof kControls / sizeof kControls[0]};

// Both counts are written by hand and must follow kDialogs and kStrings when an entry is added.
const ModuleResources kAVSrcPropertiesResources = {kDialogs, 1, kStrings, 1};
