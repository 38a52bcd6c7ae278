// A new filter graph with the two interfaces every avsrc graph drives: its
// media control and its event queue. Main thread.
#pragma once

#include "platform/com/ComRef.h"
#include "apps/avsrc/FailureLine.h"
#include "platform/media/GraphInterfaces.h"

namespace avsrc {

StepResult CreateFilterGraph(ComRef<IGraphBuilder>* graph, ComRef<IMediaControl>* control,
                             ComRef<IMediaEventEx>* events);

}  // namespace avsrc
