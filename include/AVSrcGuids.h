// Class identifiers of the filter and its property page, and the filter's own
// media major type (what a pin offers before a stream is configured on it).
#pragma once

#include "platform/com/Guid.h"

// "Vexlor MPEG-2 Source"
DEFINE_GUID(CLSID_VexlorMPEG2Source, 0xE82536A0, 0x94DA, 0x11D2, 0xA4, 0x63, 0x00, 0xA0, 0xC9, 0x5D, 0x30, 0x8D);
// "Marivo Satellite AV Source Property Page Satellite Info"
DEFINE_GUID(CLSID_SatelliteInfoPage, 0xAA105AE0, 0x54C7, 0x11D3, 0xA4, 0x66, 0x00, 0x02, 0x03, 0x04, 0x05, 0x06);
DEFINE_GUID(MEDIATYPE_AVSrcData, 0xF9D45820, 0x144C, 0x11D4, 0xA4, 0x66, 0x00, 0xD0, 0xD7, 0xE6, 0xF1, 0x71);

// The module that serves these classes.
#define AVSRC_MODULE_NAME "MarivoAVSrc.ax"
