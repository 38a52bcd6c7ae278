// What the module registers and creates: the factory templates of the filter
// class, with its setup record (merit, six output pins and their types), and
// of its property page.
// Immutable tables; any thread.
#pragma once

#include "platform/com/ClassFactory.h"

extern const AMOVIESETUP_FILTER kAVSrcFilterSetup;
extern const CFactoryTemplate kAVSrcTemplates[];
extern const int kAVSrcTemplateCount;
