// The page's resources: dialog 103 with its controls, and the title string 1.
// Immutable tables; any thread.
#pragma once

#include "platform/ui/DialogTemplate.h"

inline constexpr int IDD_SATELLITE_INFO = 103;
inline constexpr int IDS_SATELLITE_INFO_TITLE = 1;

// Control ids of dialog 103.
inline constexpr int IDC_FREQUENCY = 1025;
inline constexpr int IDC_SYMBOL_RATE = 1026;
inline constexpr int IDC_POLARITY_HIGH = 1027;
inline constexpr int IDC_POLARITY_LOW = 1028;
inline constexpr int IDC_LNB_FREQUENCY = 1029;
inline constexpr int IDC_FEC = 1030;
inline constexpr int IDC_VIDEO_PID = 1031;
inline constexpr int IDC_AUDIO_PID = 1032;
inline constexpr int IDC_ECM_PID = 1033;
inline constexpr int IDC_PCR_PID = 1034;
inline constexpr int IDC_EMM_PID = 1035;
inline constexpr int IDC_CC_PID = 1037;
inline constexpr int IDC_CLOSED_CAPTION = 1039;
inline constexpr int IDC_LNB_TONE = 1040;
inline constexpr int IDC_DISEQC = 1041;

extern const DialogTemplate kSatelliteInfoDialog;
extern const ModuleResources kAVSrcPropertiesResources;
