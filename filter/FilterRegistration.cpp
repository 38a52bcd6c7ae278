/*
 * Constant tables that drive both registration and object creation. Each pin record points to one
 * of three type pairs, the setup record points to the pin array, and the filter's template points
 * to the setup record, so one template table leads to everything. The property page has a template
 * but no setup record, because it has no pins or merit to register.
 */
#include "filter/FilterRegistration.h"

#include "filter/CAVSrcFilter.h"
#include "include/AVSrcGuids.h"
#include "proppage/CAVSrcProperties.h"

namespace {

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO};
const REGPINTYPES kAudioType = {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO};
const REGPINTYPES kDataType = {&MEDIATYPE_AVSrcData, &MEDIASUBTYPE_MPEG2_TRANSPORT};

// The four flags say, in order, not rendered, an output, never zero instances and never many.
constexpr AMOVIESETUP_PIN OutputPin(LPCWSTR name, const REGPINTYPES* type) {
  return {name, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, type};
}

const AMOVIESETUP_PIN kPins[] = {
    OutputPin(u"Video", &kVideoType),   OutputPin(u"Audio", &kAudioType),   OutputPin(u"Data 0", &kDataType),
    OutputPin(u"Data 1", &kDataType), OutputPin(u"Data 2", &kDataType), OutputPin(u"Data 3", &kDataType),
};

}  // namespace

const AMOVIESETUP_FILTER kAVSrcFilterSetup = {&CLSID_VexlorMPEG2Source, u"Vexlor MPEG-2 Source", MERIT_UNLIKELY,
                                              sizeof kPins / sizeof kPins[0], kPins};

const CFactoryTemplate kAVSrcTemplates[] = {
    {u"Vexlor MPEG-2 Source", &CLSID_VexlorMPEG2Source, &CAVSrcFilter::CreateInstance, nullptr, &kAVSrcFilterSetup},
    {u"Marivo Satellite AV Source Property Page Satellite Info", &CLSID_SatelliteInfoPage,
     &CAVSrcProperties::CreateInstance, nullptr, nullptr},
};
const int kAVSrcTemplateCount = sizeof kAVSrcTemplates / sizeof kAVSrcTemplates[0];
