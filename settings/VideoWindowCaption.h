// Gives the graph's video window the "TvAppName" setting as its caption.
// Called on the application thread that pauses the filter from stopped.
#pragma once

#include "platform/media/GraphInterfaces.h"

// graph is the graph the filter is in, or null. E_FAIL without a graph, the
// graph's answer when it has no video window, put_Caption's result when the
// name fits 31 characters; otherwise the caption stays and S_OK is returned.
HRESULT SetVideoWindowCaption(IFilterGraph* graph);
