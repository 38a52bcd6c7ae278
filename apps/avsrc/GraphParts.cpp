/*
 * Creates the filter graph and asks it for both driving interfaces; a failure comes back as a
 * result that names the step.
 */
#include "apps/avsrc/GraphParts.h"

#include "platform/com/CoCreate.h"

namespace avsrc {

StepResult CreateFilterGraph(ComRef<IGraphBuilder>* graph, ComRef<IMediaControl>* control,
                             ComRef<IMediaEventEx>* events) {
  const HRESULT hr =
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph->PutVoid());
  if (FAILED(hr)) return StepResult::Check(hr, "creating the filter graph");
  graph->QueryInto(IID_IMediaControl, control);
  graph->QueryInto(IID_IMediaEventEx, events);
  // The two queries' results are not looked at; an empty reference is what marks a missing
  // interface.
  if (!*control || !*events) return StepResult::Check(E_NOINTERFACE, "asking the filter graph for its control");
  return {};
}

}  // namespace avsrc
